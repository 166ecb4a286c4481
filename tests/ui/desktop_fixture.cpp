#include "desktop_fixture.h"
#include "support/manual_clock.h"

#include "app/bot_manager.h"
#include "core/log_service.h"
#include "core/settings_manager.h"
#include "ui/main_content.h"
#include "ui/root_view.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QtTest>

namespace orva::test {

DesktopFixture::ProcessLog::ProcessLog()
{
    orva::core::LogService::instance().init();
}

DesktopFixture::DesktopFixture(Config config)
{
    // Only the home folder's stand-in may answer the CLI search.
    _savedPath = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("ORVA_TESK_TELEGRAM_API", _api.baseUrl().toUtf8());
    _api.setLongPollCap(std::chrono::milliseconds(200));
    setClaudeInstalled(config.claudeInstalled);

    QJsonArray projects;
    for (const ProjectSpec &described : config.projects) {
        const QString folder =
            described.path.isEmpty() ? _home.filePath(QStringLiteral("projects/") + described.name) : described.path;
        QDir().mkpath(folder);
        _api.addBot(tokenOf(described.name), described.name + QStringLiteral("_bot"));
        projects.append(QJsonObject{{"name", described.name},
                                    {"path", folder},
                                    {"telegramBotToken", tokenOf(described.name)},
                                    {"telegramUserId", "42"}});
        _names << described.name;
    }
    if (!projects.isEmpty()) {
        writeFile(orva::core::SettingsManager::settingsFilePath(),
                  QJsonDocument(QJsonObject{{"projects", projects}, {"skipPermissions", true}})
                      .toJson(QJsonDocument::Compact));
    }

    orva::ui::WidgetShell::Options shellOptions;
    shellOptions.trayAvailable = config.trayAvailable;
    _shell = std::make_unique<orva::ui::WidgetShell>(shellOptions);
    orva::app::OrvaTeskAppState::Options options;
    options.clock = orva::test::ManualClock::at(QTime(9, 30, 0));
    options.console = [this](const QString &line) { console << line; };
    options.assetsDir = qEnvironmentVariable("ORVA_TEST_ASSETS_DIR");
    _app = std::make_unique<orva::app::OrvaTeskAppState>(*_shell, options);
    _shell->attach(*_app);
    if (config.initialise)
        init();
}

DesktopFixture::~DesktopFixture()
{
    _shell->detach();
    _app.reset();
    _shell.reset();
    qputenv("PATH", _savedPath);
}

void DesktopFixture::init()
{
    QCoro::waitFor(_app->initApp());
    flush();
}

void DesktopFixture::flush()
{
    // Redraws and menu rebuilds are posted events; two rounds cover one posting the other.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

bool DesktopFixture::startBot(const QString &name)
{
    auto *manager = _app->botManager(name);
    if (!manager)
        return false;
    const bool started = QCoro::waitFor(manager->start());
    flush();
    return started;
}

void DesktopFixture::stopBot(const QString &name)
{
    if (auto *manager = _app->botManager(name))
        QCoro::waitFor(manager->stop());
    flush();
}

void DesktopFixture::setClaudeInstalled(bool installed)
{
    const QString path = _home.filePath(QStringLiteral(".local/bin/claude"));
    if (!installed) {
        QFile::remove(path);
        return;
    }
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

orva::ui::MainContent *DesktopFixture::main() const
{
    return _shell->root()->mainContent();
}

orva::ui::AppWindow *DesktopFixture::window() const
{
    return _shell->window();
}

QString DesktopFixture::tokenOf(const QString &name) const
{
    // A distinct, well-formed token per project name.
    return QStringLiteral("123456:AAH%1").arg(QString::fromLatin1(name.toUtf8().toHex()));
}

QString DesktopFixture::folderOf(const QString &name) const
{
    return _home.filePath(QStringLiteral("projects/") + name);
}

QStringList describeMenu(const QMenu *menu, const QString &submenuMark)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QString text = action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (action->isCheckable())
            text.prepend(action->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] "));
        if (!action->isEnabled())
            text.prepend(QStringLiteral("(off) "));
        if (action->menu())
            text = QStringLiteral("%1%2 {%3}")
                       .arg(submenuMark, text, describeMenu(action->menu(), submenuMark).join(QStringLiteral(", ")));
        out << text;
    }
    return out;
}

QAction *findMenuAction(const QMenu *menu, const QString &label)
{
    for (QAction *action : menu->actions()) {
        if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == label)
            return action;
    }
    return nullptr;
}

}  // namespace orva::test
