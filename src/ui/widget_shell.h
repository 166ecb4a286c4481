#pragma once

#include "app/app_shell.h"
#include "ui/overlay_dialog.h"
#include "ui/root_view.h"

#include <QObject>
#include <QPointer>

namespace orva::app {
class OrvaTeskAppState;
}

namespace orva::ui {

class AppWindow;
class TrayIcon;

// The desktop around the controller: the window with its screens, the tray icon and menu, the
// two dialogs and the desktop's helpers.
//
// Where the desktop has no system tray the program must stay reachable without one: the window
// is shown at start, keeps a taskbar button, minimises where it would hide, and stays when it
// loses the focus; this is said once in the log.
class WidgetShell final : public QObject, public orva::app::AppShell
{
    Q_OBJECT

public:
    struct Options
    {
        // Whether the desktop has a system tray; asked of the desktop when not given.
        std::optional<bool> trayAvailable;
        RootView::OnboardingFactory onboarding;
    };

    static inline const QString kNoTrayNotice =
        QStringLiteral("No system tray found: the window stays reachable from the taskbar");

    WidgetShell();
    explicit WidgetShell(Options options);
    ~WidgetShell() override;

    // Builds the screens for the controller and routes the window's events to it.
    void attach(orva::app::OrvaTeskAppState &app);
    // Drops the screens before the controller goes away.
    void detach();

    bool hasTray() const { return _trayAvailable; }
    AppWindow *window() const { return _window; }
    TrayIcon *tray() const { return _tray; }
    RootView *root() const { return _root; }
    BotRunningDialog *botRunningDialog() const { return _botRunningDialog; }
    UpdateRequiredDialog *updateRequiredDialog() const { return _updateDialog; }

    void setWindowSize(QSize size) override;
    void moveWindow(QPoint topLeft) override;
    void showWindow() override;
    void hideWindow() override;
    std::optional<QString> setTrayIcon(const QString &assetPath) override;
    void setTrayToolTip(const QString &text) override;
    void setTrayMenu(orva::app::TrayMenu menu) override;
    void removeTrayIcon() override;
    QCoro::Task<bool> openLogFile(const QString &path) override;
    void openUrl(const QUrl &url) override;
    QCoro::Task<bool> askStopRunningBot() override;
    void showUpdateRequired(const orva::update::UpdateCheckResult &result) override;
    void exitApplication(int status) override;

private:
    void _run(QCoro::Task<> task);
    void _updateBlocking();
    void _reportNoTrayOnce();

    Options _options;
    bool _trayAvailable;
    bool _noTrayReported = false;
    QPointer<orva::app::OrvaTeskAppState> _app;
    AppWindow *_window;
    TrayIcon *_tray;
    QPointer<RootView> _root;
    QPointer<BotRunningDialog> _botRunningDialog;
    QPointer<UpdateRequiredDialog> _updateDialog;
};

}  // namespace orva::ui
