#include "claude/claude_spawner.h"
#include "claude/cli_search.h"

#include <QCoroTask>
#include <QtTest>

#include <map>
#include <set>

using namespace orva::claude;

namespace {

// A made-up machine for the searches: environment, files, folders and where.exe's answer.
struct Machine
{
    std::map<QString, QString> env;
    std::set<QString> files;
    std::set<QString> executables;
    std::map<QString, QStringList> folders;  // listable folders and their entry names
    std::set<QString> unlistable;  // folders that exist but cannot be listed
    std::optional<WhereResult> where;
    int touches = 0;

    SearchProbes probes()
    {
        SearchProbes p;
        p.environment = [this](const QString &name) -> std::optional<QString> {
            ++touches;
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
        };
        p.fileExists = [this](const QString &path) {
            ++touches;
            return files.count(path) > 0 || executables.count(path) > 0;
        };
        p.isExecutableFile = [this](const QString &path) {
            ++touches;
            return executables.count(path) > 0;
        };
        p.folderExists = [this](const QString &path) {
            ++touches;
            return folders.count(path) > 0 || unlistable.count(path) > 0;
        };
        p.listFolder = [this](const QString &path) -> std::optional<QStringList> {
            ++touches;
            const auto it = folders.find(path);
            return it == folders.end() ? std::nullopt : std::optional<QStringList>(it->second);
        };
        p.runWhere = [this]() -> QCoro::Task<std::optional<WhereResult>> {
            ++touches;
            co_return std::optional<WhereResult>(where);  // a copy; QCoro moves from lvalues
        };
        return p;
    }
};

using Env = std::map<QString, QString>;
using Paths = QStringList;
using Folders = std::map<QString, QStringList>;

std::set<QString> toSet(const QStringList &list)
{
    return {list.begin(), list.end()};
}

// The runner's path, or the error's text form when it found none.
QString foundPath(ClaudeSpawner &spawner)
{
    const orva::core::Result<QString> found = QCoro::waitFor(spawner.findClaudePath());
    return found.ok() ? *found : found.error().textForm();
}

}  // namespace

Q_DECLARE_METATYPE(Env)
Q_DECLARE_METATYPE(Folders)
Q_DECLARE_METATYPE(std::optional<WhereResult>)

class TestCliSearch final : public QObject
{
    Q_OBJECT

private slots:
    void windowsSearch_data()
    {
        QTest::addColumn<Env>("env");
        QTest::addColumn<Paths>("files");
        QTest::addColumn<Folders>("folders");
        QTest::addColumn<std::optional<WhereResult>>("where");
        QTest::addColumn<QString>("expected");  // "" = not found

        const Env standard{{"HOME", "C:\\Users\\dev"}, {"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"}};
        const QString npmCmd = "C:\\Users\\dev\\AppData\\Roaming\\npm\\claude.cmd";

        QTest::newRow("where.exe first line")
            << standard << Paths{"D:\\tools\\claude.exe", npmCmd} << Folders{}
            << std::optional<WhereResult>(WhereResult{0, "D:\\tools\\claude.exe\r\nE:\\other\\claude.cmd\r\n"})
            << "D:\\tools\\claude.exe";
        QTest::newRow("where.exe trailing carriage return trimmed")
            << standard << Paths{"D:\\tools\\claude.exe"} << Folders{}
            << std::optional<WhereResult>(WhereResult{0, "  D:\\tools\\claude.exe\r"}) << "D:\\tools\\claude.exe";
        QTest::newRow("where.exe first line missing, second never tried")
            << standard << Paths{"E:\\other\\claude.cmd", npmCmd} << Folders{}
            << std::optional<WhereResult>(WhereResult{0, "D:\\gone\\claude.exe\r\nE:\\other\\claude.cmd\r\n"})
            << npmCmd;
        QTest::newRow("where.exe failing is ignored")
            << standard << Paths{"D:\\tools\\claude.exe", npmCmd} << Folders{}
            << std::optional<WhereResult>(WhereResult{1, "D:\\tools\\claude.exe"}) << npmCmd;
        QTest::newRow("where.exe not runnable")
            << standard << Paths{npmCmd} << Folders{} << std::optional<WhereResult>() << npmCmd;
        QTest::newRow("npm shim before extensionless file and npm-global")
            << standard
            << Paths{"C:\\Users\\dev\\AppData\\Roaming\\npm\\claude", "C:\\Users\\dev\\.npm-global\\claude.cmd", npmCmd}
            << Folders{} << std::optional<WhereResult>() << npmCmd;
        QTest::newRow("npm-global extensionless")
            << standard << Paths{"C:\\Users\\dev\\.npm-global\\claude", "C:\\Program Files\\nodejs\\claude.cmd"}
            << Folders{} << std::optional<WhereResult>() << "C:\\Users\\dev\\.npm-global\\claude";
        QTest::newRow("Program Files nodejs")
            << standard << Paths{"C:\\Program Files\\nodejs\\claude.cmd"} << Folders{} << std::optional<WhereResult>()
            << "C:\\Program Files\\nodejs\\claude.cmd";
        QTest::newRow("APPDATA unset: candidates start with a backslash")
            << Env{{"HOME", "C:\\Users\\dev"}} << Paths{"\\npm\\claude.cmd"} << Folders{}
            << std::optional<WhereResult>() << "\\npm\\claude.cmd";
        QTest::newRow("APPDATA and NVM_HOME unset: nvm folder is \\nvm, 9.1.0 before 20.1.0")
            << Env{{"HOME", "C:\\Users\\dev"}} << Paths{"\\nvm\\9.1.0\\claude.cmd", "\\nvm\\20.1.0\\claude.cmd"}
            << Folders{{"\\nvm", {"20.1.0", "9.1.0"}}} << std::optional<WhereResult>() << "\\nvm\\9.1.0\\claude.cmd";
        QTest::newRow("NVM_HOME entries by full path descending")
            << Env{{"HOME", "C:\\Users\\dev"}, {"NVM_HOME", "C:\\nvm"}}
            << Paths{"C:\\nvm\\18.0.0\\claude.cmd", "C:\\nvm\\20.1.0\\claude.cmd"}
            << Folders{{"C:\\nvm", {"18.0.0", "20.1.0", "9.1.0"}}} << std::optional<WhereResult>()
            << "C:\\nvm\\20.1.0\\claude.cmd";
        QTest::newRow("unlistable nvm folder moves on to Volta")
            << Env{{"HOME", "C:\\Users\\dev"}, {"NVM_HOME", "C:\\nvm"}}
            << Paths{"C:\\Users\\dev\\.volta\\bin\\claude.cmd"} << Folders{} << std::optional<WhereResult>()
            << "C:\\Users\\dev\\.volta\\bin\\claude.cmd";
        QTest::newRow("USERPROFILE when HOME is unset")
            << Env{{"USERPROFILE", "C:\\Users\\pat"}} << Paths{"C:\\Users\\pat\\.npm-global\\claude.cmd"} << Folders{}
            << std::optional<WhereResult>() << "C:\\Users\\pat\\.npm-global\\claude.cmd";
        QTest::newRow("nothing anywhere") << standard << Paths{} << Folders{} << std::optional<WhereResult>() << "";
    }

    void windowsSearch()
    {
        QFETCH(Env, env);
        QFETCH(Paths, files);
        QFETCH(Folders, folders);
        QFETCH(std::optional<WhereResult>, where);
        QFETCH(QString, expected);

        Machine machine;
        machine.env = env;
        machine.files = toSet(files);
        machine.folders = folders;
        if (env.count("NVM_HOME") && !folders.count(env.at("NVM_HOME")))
            machine.unlistable.insert(env.at("NVM_HOME"));
        machine.where = where;
        const std::optional<QString> found = QCoro::waitFor(findClaudePathWindows(machine.probes()));
        QCOMPARE(found.value_or(QString()), expected);
    }

    void unixSearch_data()
    {
        QTest::addColumn<Env>("env");
        QTest::addColumn<Paths>("executables");
        QTest::addColumn<Paths>("plainFiles");
        QTest::addColumn<Folders>("folders");
        QTest::addColumn<QString>("expected");

        const QString home = "/home/me";
        const Env env{{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
        const Folders nvm{{home + "/.nvm/versions/node", {"v9.1.0", "v20.1.0", "v18.0.0"}}};

        QTest::newRow("on PATH") << Env{{"HOME", home}, {"PATH", "/usr/bin:/opt/claude/bin"}}
                                 << Paths{"/opt/claude/bin/claude", home + "/.local/bin/claude"} << Paths{} << Folders{}
                                 << "/opt/claude/bin/claude";
        QTest::newRow("not on PATH: ~/.local/bin before nvm")
            << env << Paths{home + "/.local/bin/claude", home + "/.nvm/versions/node/v20.1.0/bin/claude"} << Paths{}
            << nvm << home + "/.local/bin/claude";
        QTest::newRow("non-executable file skipped")
            << env << Paths{home + "/.claude/local/claude"} << Paths{home + "/.local/bin/claude"} << Folders{}
            << home + "/.claude/local/claude";
        QTest::newRow("npm-global then /usr/local/bin")
            << env << Paths{"/usr/local/bin/claude", home + "/.npm-global/bin/claude"} << Paths{} << Folders{}
            << home + "/.npm-global/bin/claude";
        QTest::newRow("newest nvm version by number")
            << env
            << Paths{home + "/.nvm/versions/node/v9.1.0/bin/claude", home + "/.nvm/versions/node/v20.1.0/bin/claude",
                     home + "/.nvm/versions/node/v18.0.0/bin/claude"}
            << Paths{} << nvm << home + "/.nvm/versions/node/v20.1.0/bin/claude";
        QTest::newRow("newest nvm version without the CLI is passed over")
            << env << Paths{home + "/.nvm/versions/node/v18.0.0/bin/claude"} << Paths{} << nvm
            << home + "/.nvm/versions/node/v18.0.0/bin/claude";
        QTest::newRow("Volta last") << env << Paths{home + "/.volta/bin/claude"} << Paths{} << Folders{}
                                    << home + "/.volta/bin/claude";
        QTest::newRow("relative and empty PATH entries ignored")
            << Env{{"HOME", home}, {"PATH", ":bin:/usr/bin"}} << Paths{"bin/claude", "claude"} << Paths{} << Folders{}
            << "";
        QTest::newRow("nothing") << env << Paths{} << Paths{home + "/.local/bin/claude"} << Folders{} << "";
    }

    void unixSearch()
    {
        QFETCH(Env, env);
        QFETCH(Paths, executables);
        QFETCH(Paths, plainFiles);
        QFETCH(Folders, folders);
        QFETCH(QString, expected);

        Machine machine;
        machine.env = env;
        machine.executables = toSet(executables);
        machine.files = toSet(plainFiles);
        machine.folders = folders;
        QCOMPARE(findClaudePathUnix(machine.probes()).value_or(QString()), expected);
    }

    void spawnerCachesTheFoundPath()
    {
        Machine machine;
        machine.env = {{"HOME", "/home/me"}, {"PATH", "/usr/bin"}};
        machine.executables = {"/home/me/.local/bin/claude"};
        ClaudeSpawner spawner(machine.probes());

        QCOMPARE(foundPath(spawner), QStringLiteral("/home/me/.local/bin/claude"));
        const int touchesAfterFirst = machine.touches;
        QVERIFY(touchesAfterFirst > 0);

        machine.executables.clear();  // removed later: the runner does not notice
        QCOMPARE(foundPath(spawner), QStringLiteral("/home/me/.local/bin/claude"));
        QCOMPARE(machine.touches, touchesAfterFirst);
    }

    void notFoundIsReportedAndSearchedAgain()
    {
        Machine machine;
        machine.env = {{"HOME", "/home/me"}, {"PATH", "/usr/bin"}};
        ClaudeSpawner spawner(machine.probes());

        const orva::core::Result<QString> missing = QCoro::waitFor(spawner.findClaudePath());
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().kind, orva::core::ErrorKind::notFound);
        QCOMPARE(
            missing.error().textForm(),
            QStringLiteral("Exception: Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code"));

        const int touches = machine.touches;
        machine.executables = {"/usr/bin/claude"};
        QCOMPARE(foundPath(spawner), QStringLiteral("/usr/bin/claude"));
        QVERIFY(machine.touches > touches);
    }
};

QTEST_GUILESS_MAIN(TestCliSearch)
#include "test_cli_search.moc"
