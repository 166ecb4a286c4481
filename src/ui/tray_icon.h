#pragma once

#include "app/app_shell.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <optional>

class QSystemTrayIcon;

namespace orva::ui {

// The tray icon and its context menu, drawn from the controller's plain menu model. A press of
// either mouse button opens the menu. A new model replaces the whole menu on the next turn of
// the event loop (never from inside the click that asked for it), and not while the user has
// the old one open: then it waits until that one closes.
class TrayIcon final : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    static bool isSystemTrayAvailable();

    // Shows the icon from the image file (its ".png" sibling where the desktop prefers PNG);
    // an error text when the image cannot be read.
    std::optional<QString> setIcon(const QString &path);
    QString iconPath() const { return _iconPath; }
    void setToolTip(const QString &text);
    void setMenu(orva::app::TrayMenu menu);
    void remove();

    // The menu as last applied.
    QMenu *menu() const { return _menu; }
    QSystemTrayIcon *systemTrayIcon() const { return _tray; }

    // Builds a menu from the model; '&' in labels is shown as itself, not as a shortcut mark.
    static void fillMenu(QMenu *menu, const orva::app::TrayMenu &model);

Q_SIGNALS:
    void menuApplied();

private:
    void _scheduleApply();
    void _applyPending();

    QSystemTrayIcon *_tray;
    QPointer<QMenu> _menu;
    std::optional<orva::app::TrayMenu> _pending;
    bool _applyScheduled = false;
    QString _iconPath;
};

}  // namespace orva::ui
