#pragma once

#include <QWidget>

class QStackedLayout;

namespace orva::ui {

// The application's one window: small, always on top, without a taskbar button, with a
// translucent background on which a rounded glass panel carries the screens. The close button
// does not close it: the request is reported (closeRequested) and the owner decides. Losing the
// input focus to another application is reported as focusLost; focus moving to one of this
// window's own dialogs is not.
class AppWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit AppWindow(QWidget *parent = nullptr);

    // The screen shown in the panel; the window takes ownership.
    void setContent(QWidget *content);
    QWidget *content() const { return _content; }
    // The glass panel: dialogs are laid over it.
    QWidget *panel() const { return _panel; }

    // With a taskbar button the window stays reachable where the desktop has no tray.
    void setTaskbarButton(bool shown);
    bool hasTaskbarButton() const;

    // Restores from minimised, shows, raises and activates, and takes the input focus.
    void present();

Q_SIGNALS:
    void closeRequested();
    void focusLost();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _checkFocusLost();

    QWidget *_panel;
    QStackedLayout *_stack;
    QWidget *_content = nullptr;
};

}  // namespace orva::ui
