#include "claude/cmd_shim.h"

#include <QtTest>

#include <set>

using namespace orva::claude;

namespace {

// The shim npm writes today (cmd-shim), as found in %APPDATA%\npm\claude.cmd.
const char kModernShim[] = "@ECHO off\r\n"
                           "GOTO start\r\n"
                           ":find_dp0\r\n"
                           "SET dp0=%~dp0\r\n"
                           "EXIT /b\r\n"
                           ":start\r\n"
                           "SETLOCAL\r\n"
                           "CALL :find_dp0\r\n"
                           "\r\n"
                           "IF EXIST \"%dp0%\\node.exe\" (\r\n"
                           "  SET \"_prog=%dp0%\\node.exe\"\r\n"
                           ") ELSE (\r\n"
                           "  SET \"_prog=node\"\r\n"
                           "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
                           ")\r\n"
                           "\r\n"
                           "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  "
                           "\"%dp0%\\node_modules\\@anthropic-ai\\claude-code\\cli.js\" %*\r\n";

// The older layout.
const char kOldShim[] = "@IF EXIST \"%~dp0\\node.exe\" (\r\n"
                        "  \"%~dp0\\node.exe\"  \"%~dp0\\node_modules\\@anthropic-ai\\claude-code\\cli.js\" %*\r\n"
                        ") ELSE (\r\n"
                        "  @SETLOCAL\r\n"
                        "  @SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
                        "  node  \"%~dp0\\node_modules\\@anthropic-ai\\claude-code\\cli.js\" %*\r\n"
                        ")\r\n";

// A shim for a package whose bin is a native executable.
const char kNativeShim[] = "@ECHO off\r\n"
                           "\"%dp0%\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe\"   %*\r\n";

const QString kNpm = QStringLiteral("C:\\Users\\dev\\AppData\\Roaming\\npm");
const QString kCliJs = kNpm + QStringLiteral("\\node_modules\\@anthropic-ai\\claude-code\\cli.js");

}  // namespace

class TestCmdShim final : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("modern cmd-shim") << QString::fromLatin1(kModernShim) << kCliJs;
        QTest::newRow("older layout") << QString::fromLatin1(kOldShim) << kCliJs;
        QTest::newRow("native target") << QString::fromLatin1(
            kNativeShim) << kNpm + QStringLiteral("\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe");
        QTest::newRow("stray quote does not shift later lines")
            << QStringLiteral("echo \"oops\r\n\"%dp0%\\lib\\cli.js\" %*\r\n") << kNpm + QStringLiteral("\\lib\\cli.js");
        QTest::newRow("no script named") << QStringLiteral("@ECHO off\r\nnode \"C:\\x\\cli.js\" %*\r\n") << QString();
        QTest::newRow("only node.exe") << QStringLiteral("\"%dp0%\\node.exe\" %*") << QString();
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(parseCmdShimTarget(text, kNpm).value_or(QString()), expected);
    }

    void plan_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("files");  // files present, the shim among them
        QTest::addColumn<QString>("shimText");
        QTest::addColumn<QString>("nodeOnPath");
        QTest::addColumn<QString>("program");  // "" when the plan fails
        QTest::addColumn<QStringList>("leading");

        const QString shim = kNpm + QStringLiteral("\\claude.cmd");
        const QString modern = QString::fromLatin1(kModernShim);
        QTest::newRow("exe as it is") << "D:\\tools\\claude.exe" << QStringList{} << QString() << QString()
                                      << "D:\\tools\\claude.exe" << QStringList{};
        QTest::newRow("native claude.exe beside the shim wins")
            << shim << QStringList{shim, kNpm + "\\claude.exe"} << modern << "C:\\node\\node.exe"
            << kNpm + "\\claude.exe" << QStringList{};
        QTest::newRow("shim script with the shim folder's node.exe")
            << shim << QStringList{shim, kNpm + "\\node.exe"} << modern << "C:\\node\\node.exe" << kNpm + "\\node.exe"
            << QStringList{kCliJs};
        QTest::newRow("shim script with node from PATH")
            << shim << QStringList{shim} << modern << "C:\\Program Files\\nodejs\\node.exe"
            << "C:\\Program Files\\nodejs\\node.exe" << QStringList{kCliJs};
        QTest::newRow("extensionless npm file uses the shim beside it")
            << kNpm + "\\claude" << QStringList{kNpm + "\\claude", shim} << modern << "C:\\node\\node.exe"
            << "C:\\node\\node.exe" << QStringList{kCliJs};
        QTest::newRow("native target named by the shim")
            << shim << QStringList{shim} << QString::fromLatin1(kNativeShim) << QString()
            << kNpm + "\\node_modules\\@anthropic-ai\\claude-code\\bin\\claude.exe" << QStringList{};
        QTest::newRow("no node anywhere fails")
            << shim << QStringList{shim} << modern << QString() << QString() << QStringList{};
        QTest::newRow("unreadable shim fails")
            << shim << QStringList{} << QString() << "C:\\node\\node.exe" << QString() << QStringList{};
        QTest::newRow("extensionless file without shim fails")
            << kNpm + "\\claude" << QStringList{kNpm + "\\claude"} << QString() << "C:\\node\\node.exe" << QString()
            << QStringList{};
    }

    void plan()
    {
        QFETCH(QString, found);
        QFETCH(QStringList, files);
        QFETCH(QString, shimText);
        QFETCH(QString, nodeOnPath);
        QFETCH(QString, program);
        QFETCH(QStringList, leading);

        const std::set<QString> present(files.begin(), files.end());
        LaunchProbes probes;
        probes.fileExists = [&](const QString &path) { return present.count(path) > 0; };
        probes.readText = [&](const QString &path) -> std::optional<QString> {
            if (!present.count(path) || !path.endsWith(QStringLiteral(".cmd")))
                return std::nullopt;
            return shimText;
        };
        probes.findExecutable = [&](const QString &name) { return name == u"node" ? nodeOnPath : QString(); };

        const auto plan = planWindowsLaunch(found, probes);
        if (program.isEmpty()) {
            QVERIFY(!plan.ok());
            QCOMPARE(plan.error().kind, orva::core::ErrorKind::launch);
            QVERIFY(plan.error().message.startsWith(QStringLiteral("Cannot start the Claude CLI at ") + found));
            return;
        }
        QVERIFY(plan.ok());
        QCOMPARE(plan->program, program);
        QCOMPARE(plan->leadingArguments, leading);
    }
};

QTEST_GUILESS_MAIN(TestCmdShim)
#include "test_cmd_shim.moc"
