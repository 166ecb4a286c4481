#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace orva::ui {

// A short red notice at the bottom of the window that disappears by itself.
class NoticeBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDefaultDurationMs = 2000;

    explicit NoticeBar(QWidget *parent);

    void showNotice(const QString &text, int durationMs = kDefaultDurationMs);
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _place();

    QLabel *_label;
    QTimer *_timer;
};

}  // namespace orva::ui
