#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/onboarding/steps/step_controls.h"

namespace orva::test {

// Whether a label with exactly this text is shown inside root (all its ancestors up to root visible).
inline bool showsText(const QWidget *root, const QString &text)
{
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    }
    for (const auto *label : root->findChildren<orva::ui::onboarding::ElidedLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    }
    return false;
}

template <typename T = QWidget> T *child(const QWidget *root, const char *objectName)
{
    return root->findChild<T *>(QString::fromLatin1(objectName));
}

inline bool shown(const QWidget *root, const char *objectName)
{
    const QWidget *widget = child(root, objectName);
    return widget && widget->isVisibleTo(root);
}

}  // namespace orva::test
