#pragma once

#include "app/app_shell.h"
#include "update/update_service.h"

#include <QStringList>

namespace orva::test {

// Records what the controller asks of the desktop; dialogs answer as the test sets them.
class FakeShell final : public orva::app::AppShell
{
public:
    QSize windowSize{360, 520};
    QPoint windowPosition;
    bool windowVisible = false;
    QString trayIcon;
    QString trayToolTip;
    orva::app::TrayMenu trayMenu;
    bool trayRemoved = false;
    QStringList openedLogs;
    QList<QUrl> openedUrls;
    bool stopBotAnswer = false;
    int stopBotQuestions = 0;
    int updateDialogs = 0;
    std::optional<int> exitStatus;
    std::optional<QString> trayError;

    void setWindowSize(QSize size) override { windowSize = size; }
    void moveWindow(QPoint topLeft) override { windowPosition = topLeft; }
    void showWindow() override { windowVisible = true; }
    void hideWindow() override { windowVisible = false; }
    std::optional<QString> setTrayIcon(const QString &path) override
    {
        trayIcon = path;
        return trayError;
    }
    void setTrayToolTip(const QString &text) override { trayToolTip = text; }
    void setTrayMenu(orva::app::TrayMenu menu) override { trayMenu = std::move(menu); }
    void removeTrayIcon() override { trayRemoved = true; }
    QCoro::Task<bool> openLogFile(const QString &path) override
    {
        openedLogs << path;
        co_return true;
    }
    void openUrl(const QUrl &url) override { openedUrls << url; }
    QCoro::Task<bool> askStopRunningBot() override
    {
        ++stopBotQuestions;
        co_return stopBotAnswer;
    }
    void showUpdateRequired(const orva::update::UpdateCheckResult &) override { ++updateDialogs; }
    void exitApplication(int status) override { exitStatus = status; }

    // The labels of the menu's top level, separators as "-".
    QStringList menuLabels() const
    {
        QStringList out;
        for (const auto &item : trayMenu)
            out << (item.kind == orva::app::TrayMenuItem::Kind::separator ? QStringLiteral("-") : item.label);
        return out;
    }
    const orva::app::TrayMenuItem *menuItem(const QString &label) const
    {
        for (const auto &item : trayMenu)
            if (item.label == label)
                return &item;
        return nullptr;
    }
};

}  // namespace orva::test
