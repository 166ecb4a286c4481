// The tray menu built from plain state: which entries, their texts, check marks and enabled
// state, and what each entry does when chosen.

#include "app/tray_menu.h"

#include <QTest>

using orva::app::buildTrayMenu;
using orva::app::TrayMenu;
using orva::app::TrayMenuActions;
using orva::app::TrayMenuItem;
using orva::app::TrayMenuState;
using orva::core::ProjectConfig;

namespace {

// One line per entry: "-" for a separator, "(text)" for a disabled one, "[x] " or "[ ] " before a
// check box, and a submenu's entries after " > ", joined by " | ".
QStringList render(const TrayMenu &menu)
{
    QStringList lines;
    for (const TrayMenuItem &item : menu) {
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            lines << QStringLiteral("-");
            break;
        case TrayMenuItem::Kind::checkbox:
            lines << (item.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.label;
            break;
        case TrayMenuItem::Kind::submenu:
            lines << item.label + QStringLiteral(" > ") + render(item.children).join(QStringLiteral(" | "));
            break;
        case TrayMenuItem::Kind::text:
        case TrayMenuItem::Kind::action:
            lines << (item.enabled ? item.label : QStringLiteral("(%1)").arg(item.label));
            break;
        }
    }
    return lines;
}

TrayMenuState::Project project(const QString &name, bool running)
{
    return {ProjectConfig(name, QStringLiteral("/work/") + name, QStringLiteral("123:abc"), QStringLiteral("42")),
            running};
}

const TrayMenuItem *find(const TrayMenu &menu, const QString &label)
{
    for (const TrayMenuItem &item : menu) {
        if (item.label == label)
            return &item;
    }
    return nullptr;
}

}  // namespace

class TestTrayMenu final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesFromState_data();
    void entriesFromState();
    void entriesRunTheirActions_data();
    void entriesRunTheirActions();
    void skipSwitchExplainsItself();
};

void TestTrayMenu::entriesFromState_data()
{
    QTest::addColumn<TrayMenuState>("state");
    QTest::addColumn<QStringList>("lines");

    const QStringList tail{QStringLiteral("Add Project..."),
                           QStringLiteral("-"),
                           QStringLiteral("[ ] Skip Permission Prompts"),
                           QStringLiteral("[x] Formatted answers"),
                           QStringLiteral("[ ] Auto-start on Login"),
                           QStringLiteral("Voice Transcription..."),
                           QStringLiteral("-"),
                           QStringLiteral("Show Window"),
                           QStringLiteral("View Logs"),
                           QStringLiteral("Help & Guides"),
                           QStringLiteral("Quit")};

    QTest::newRow("no projects") << TrayMenuState{}
                                 << QStringList{QStringLiteral("(No bots configured)"), QStringLiteral("-"),
                                                QStringLiteral("(No project configured)")}
            + tail;

    TrayMenuState stopped;
    stopped.projects = {project(QStringLiteral("api"), false), project(QStringLiteral("web"), false)};
    stopped.totalBots = 2;
    QTest::newRow("all stopped") << stopped
                                 << QStringList{QStringLiteral("(All bots stopped)"),
                                                QStringLiteral("Start All"),
                                                QStringLiteral("-"),
                                                QStringLiteral("○ api > Start | Edit..."),
                                                QStringLiteral("○ web > Start | Edit..."),
                                                QStringLiteral("-")}
            + tail;

    TrayMenuState oneOfTwo = stopped;
    oneOfTwo.projects[1].running = true;
    oneOfTwo.runningBots = 1;
    oneOfTwo.skipPermissions = true;
    oneOfTwo.formattedAnswers = false;
    oneOfTwo.windowVisible = true;
    QStringList oneOfTwoTail = tail;
    oneOfTwoTail[2] = QStringLiteral("[x] Skip Permission Prompts");
    oneOfTwoTail[3] = QStringLiteral("[ ] Formatted answers");
    oneOfTwoTail[7] = QStringLiteral("Hide Window");
    QTest::newRow("one of two running, skip on, formatting off, window shown")
        << oneOfTwo
        << QStringList{QStringLiteral("(1/2 bots running)"),
                       QStringLiteral("Stop All"),
                       QStringLiteral("-"),
                       QStringLiteral("○ api > Start | Edit..."),
                       QStringLiteral("● web > Stop | Edit..."),
                       QStringLiteral("-")}
            + oneOfTwoTail;

    TrayMenuState single;
    single.projects = {project(QStringLiteral("R&D"), true)};
    single.totalBots = 1;
    single.runningBots = 1;
    single.autoStart = true;
    QStringList singleTail = tail;
    singleTail[4] = QStringLiteral("[x] Auto-start on Login");
    QTest::newRow("one bot, running: no plural")
        << single
        << QStringList{QStringLiteral("(1/1 bot running)"), QStringLiteral("Stop All"), QStringLiteral("-"),
                       QStringLiteral("● R&D > Stop | Edit..."), QStringLiteral("-")}
            + singleTail;

    // The summary counts bot managers, which exist apart from the stored projects for a moment
    // while a project is saved or removed.
    TrayMenuState managersOnly;
    managersOnly.totalBots = 1;
    QTest::newRow("a manager without a stored project")
        << managersOnly
        << QStringList{QStringLiteral("(All bots stopped)"), QStringLiteral("-"),
                       QStringLiteral("(No project configured)")}
            + tail;
}

void TestTrayMenu::entriesFromState()
{
    QFETCH(TrayMenuState, state);
    QFETCH(QStringList, lines);
    QCOMPARE(render(buildTrayMenu(state, {})), lines);
}

void TestTrayMenu::entriesRunTheirActions_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("subentry");
    QTest::addColumn<QString>("effect");
    QTest::newRow("stop all") << "Stop All" << QString() << "stopAll";
    QTest::newRow("toggle a bot") << "● web"
                                  << "Stop"
                                  << "toggleBot web";
    QTest::newRow("edit a project") << "○ api"
                                    << "Edit..."
                                    << "editProject api /work/api";
    QTest::newRow("add a project") << "Add Project..." << QString() << "addProject";
    QTest::newRow("skip switch turns it off") << "Skip Permission Prompts" << QString() << "setSkipPermissions false";
    QTest::newRow("formatting switch turns it off") << "Formatted answers" << QString() << "setFormattedAnswers false";
    QTest::newRow("auto-start switch turns it on") << "Auto-start on Login" << QString() << "setAutoStart true";
    QTest::newRow("voice settings") << "Voice Transcription..." << QString() << "openVoiceSettings";
    QTest::newRow("window") << "Hide Window" << QString() << "toggleWindow";
    QTest::newRow("logs") << "View Logs" << QString() << "viewLogs";
    QTest::newRow("help") << "Help & Guides" << QString() << "openHelp";
    QTest::newRow("quit") << "Quit" << QString() << "quit";
}

void TestTrayMenu::entriesRunTheirActions()
{
    QFETCH(QString, entry);
    QFETCH(QString, subentry);
    QFETCH(QString, effect);

    QStringList effects;
    const auto record = [&](const char *name) { return [&effects, name] { effects << QString::fromLatin1(name); }; };
    TrayMenuActions actions;
    actions.startAll = record("startAll");
    actions.stopAll = record("stopAll");
    actions.toggleBot = [&](const QString &name) { effects << QStringLiteral("toggleBot ") + name; };
    actions.editProject = [&](const ProjectConfig &p) {
        effects << QStringLiteral("editProject %1 %2").arg(p.name(), p.path());
    };
    actions.addProject = record("addProject");
    actions.openVoiceSettings = record("openVoiceSettings");
    actions.setSkipPermissions = [&](bool value) {
        effects << QStringLiteral("setSkipPermissions %1").arg(value ? "true" : "false");
    };
    actions.setFormattedAnswers = [&](bool value) {
        effects << QStringLiteral("setFormattedAnswers %1").arg(value ? "true" : "false");
    };
    actions.setAutoStart = [&](bool value) {
        effects << QStringLiteral("setAutoStart %1").arg(value ? "true" : "false");
    };
    actions.toggleWindow = record("toggleWindow");
    actions.viewLogs = record("viewLogs");
    actions.openHelp = record("openHelp");
    actions.quit = record("quit");

    TrayMenuState state;
    state.projects = {project(QStringLiteral("api"), false), project(QStringLiteral("web"), true)};
    state.totalBots = 2;
    state.runningBots = 1;
    state.skipPermissions = true;
    state.windowVisible = true;
    const TrayMenu menu = buildTrayMenu(state, actions);

    const TrayMenuItem *item = find(menu, entry);
    QVERIFY(item);
    if (!subentry.isEmpty())
        item = find(item->children, subentry);
    QVERIFY(item);
    QVERIFY(item->enabled);
    QVERIFY(item->onTriggered);
    item->onTriggered();
    QCOMPARE(effects, QStringList{effect});
}

void TestTrayMenu::skipSwitchExplainsItself()
{
    const TrayMenu menu = buildTrayMenu({}, {});
    const TrayMenuItem *skip = find(menu, QStringLiteral("Skip Permission Prompts"));
    QVERIFY(skip);
    QCOMPARE(skip->toolTip, orva::app::kSkipPermissionsToolTip);
    // Entries without an action do nothing rather than fail when chosen.
    QVERIFY(!find(menu, QStringLiteral("Quit"))->onTriggered);
}

QTEST_MAIN(TestTrayMenu)
#include "test_tray_menu.moc"
