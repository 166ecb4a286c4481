#include "ui/widget_shell.h"

#include "app/app_state.h"
#include "core/detached_task.h"
#include "core/log_service.h"
#include "ui/app_window.h"
#include "ui/overlay_dialog.h"
#include "ui/tray_icon.h"
#include "update/update_service.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QMenu>
#include <QProcess>
#include <QUrl>

namespace orva::ui {

WidgetShell::WidgetShell() : WidgetShell(Options{})
{
}

WidgetShell::WidgetShell(Options options)
    : _options(std::move(options))
    , _trayAvailable(_options.trayAvailable.value_or(TrayIcon::isSystemTrayAvailable()))
    , _window(new AppWindow)
    , _tray(new TrayIcon(this))
{
    _window->resize(orva::app::WindowTray::kWindowSize);
    // Without a tray the taskbar is the only way back to a hidden or minimised window.
    _window->setTaskbarButton(!_trayAvailable);
    connect(_window, &AppWindow::closeRequested, this, [this] {
        if (_app)
            _run(_app->windowTray().onWindowClose());
    });
    if (!_trayAvailable) {
        // The tray menu is the only place for Quit, Add Project and the switches: without a
        // tray it opens from a right click anywhere on the window that has no menu of its own.
        _window->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(_window, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
            if (QMenu *menu = _tray->menu())
                menu->popup(_window->mapToGlobal(pos));
        });
    }
    connect(_window, &AppWindow::focusLost, this, [this] {
        // Without a tray a window that hid itself on every click elsewhere would be lost.
        if (_app && _trayAvailable)
            _app->windowTray().onWindowBlur();
    });
}

WidgetShell::~WidgetShell()
{
    detach();
    delete _window;
}

void WidgetShell::attach(orva::app::OrvaTeskAppState &app)
{
    _app = &app;
    app.updateService().setUrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    _root = new RootView(app, _options.onboarding);
    _window->setContent(_root);
}

void WidgetShell::detach()
{
    if (_root) {
        delete _root;
        _root = nullptr;
    }
    delete _botRunningDialog;
    delete _updateDialog;
    _app = nullptr;
}

void WidgetShell::_run(QCoro::Task<> task)
{
    orva::core::startDetached(std::move(task), this);
}

void WidgetShell::setWindowSize(QSize size)
{
    _window->resize(size);
}

void WidgetShell::moveWindow(QPoint topLeft)
{
    _window->move(topLeft);
}

void WidgetShell::showWindow()
{
    _window->present();
}

void WidgetShell::hideWindow()
{
    if (_trayAvailable)
        _window->hide();
    else
        _window->showMinimized();
}

std::optional<QString> WidgetShell::setTrayIcon(const QString &assetPath)
{
    if (!_trayAvailable) {
        _reportNoTrayOnce();
        return std::nullopt;
    }
    return _tray->setIcon(assetPath);
}

void WidgetShell::_reportNoTrayOnce()
{
    if (_noTrayReported)
        return;
    _noTrayReported = true;
    orva::core::LogService::instance().warn(QStringLiteral("App"), kNoTrayNotice);
    if (_app)
        _app->addLog(kNoTrayNotice);
}

void WidgetShell::setTrayToolTip(const QString &text)
{
    _tray->setToolTip(text);
}

void WidgetShell::setTrayMenu(orva::app::TrayMenu menu)
{
    _tray->setMenu(std::move(menu));
}

void WidgetShell::removeTrayIcon()
{
    _tray->remove();
}

QCoro::Task<bool> WidgetShell::openLogFile(const QString &path)
{
#ifdef Q_OS_WIN
    // Notepad is waited for: the log line follows when the user closes it.
    QProcess notepad;
    notepad.start(QStringLiteral("notepad"), {path});
    if (!co_await qCoro(notepad).waitForStarted())
        co_return false;
    co_await qCoro(notepad).waitForFinished(-1);
    co_return true;
#else
    // Elsewhere the desktop's viewer for the file is launched and runs on its own.
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

void WidgetShell::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

QCoro::Task<bool> WidgetShell::askStopRunningBot()
{
    // One question at a time; a second edit while one is open answers no at once.
    if (!_root || _botRunningDialog)
        co_return false;
    QPointer<WidgetShell> self(this);
    QPointer<BotRunningDialog> dialog = new BotRunningDialog(_window->panel());
    _botRunningDialog = dialog;
    _updateBlocking();
    dialog->open();
    const bool stopBot = co_await qCoro(dialog.data(), &BotRunningDialog::answered);
    if (dialog)
        dialog->close();
    if (self) {
        _botRunningDialog = nullptr;  // closing only schedules its deletion
        _updateBlocking();
    }
    co_return stopBot;
}

void WidgetShell::showUpdateRequired(const orva::update::UpdateCheckResult &result)
{
    if (!_root)
        return;
    const QString notes = result.versionInfo ? result.versionInfo->releaseNotes.value_or(QString()) : QString();
    // At most one such dialog: a later report only refreshes its notes.
    if (!_updateDialog) {
        _updateDialog = new UpdateRequiredDialog(_window->panel());
        connect(_updateDialog, &UpdateRequiredDialog::quitRequested, this, [this] {
            if (_app)
                _run(_app->quit());
        });
        connect(_updateDialog, &UpdateRequiredDialog::downloadRequested, this, [this] {
            if (_app)
                _run(_app->updateService().openDownloadPage());
        });
    }
    _updateDialog->setReleaseNotes(notes);
    _updateDialog->open();
    _updateBlocking();
}

void WidgetShell::_updateBlocking()
{
    // The screen under an open dialog takes no input, not even from the keyboard.
    if (_root)
        _root->setEnabled(!_botRunningDialog && !_updateDialog);
    if (_updateDialog && _botRunningDialog)
        _updateDialog->raise();
}

void WidgetShell::exitApplication(int status)
{
    QCoreApplication::exit(status);
}

}  // namespace orva::ui
