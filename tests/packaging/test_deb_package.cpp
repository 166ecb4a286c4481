// The .deb that CPack builds: what it holds and declares, and that the program it installs
// runs from the unpacked tree: --version, the project commands and the headless bridge
// against the fake Bot API. The desktop entry and the AppStream file go through their
// validators.

#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/temp_home.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

using orva::test::FakeBotApi;

namespace {

// The token reaches the program only through standard input of "project add"; the last check of
// the headless test asserts that neither run prints it.
const QString kToken = QStringLiteral("5151:deb-SECRET-token");

// The status stays -1 when the tool timed out or crashed, so a test that compares it with 0 fails
// either way.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Runs a tool to its end; only for tools that need nothing from this process's event loop.
Run tool(const QString &program, const QStringList &args, int timeoutMs = 300000)
{
    // This call blocks without running the event loop, so the fake Bot API in this process could
    // not answer a program started here. On a timeout the process is killed, and whatever it
    // printed is still read, for the failure message. The five-minute default leaves room for
    // CPack.
    QProcess process;
    process.start(program, args);
    Run result;
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    else
        process.kill();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

}  // namespace

// initTestCase builds and unpacks the package once, and every later slot reads the resulting _deb
// and _root, so none of them can run without it.
class TestDebPackage final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _scratch;
    QString _deb;
    QString _root;  // the unpacked package
    // The package names the desktop entry, the metainfo file and both icons after this id.
    QString _id = qEnvironmentVariable("ORVA_DESKTOP_ID");

    QString installed(const QString &relative) const { return _root + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips every test of the class, not only this one.
        for (const char *needed : {"dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(needed)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup-deps --test installs it)")
                                     .arg(QString::fromLatin1(needed))));
        }
        QVERIFY(_scratch.isValid());
        const QString out = _scratch.filePath("out");
        // The package is built into a fresh folder in the scratch directory, so exactly one .deb
        // is expected there; a second generator output would fail the count below.
        const Run packed = tool(qEnvironmentVariable("ORVA_CPACK"),
                                {"-G", "DEB", "-B", out, "--config", qEnvironmentVariable("ORVA_CPACK_CONFIG")});
        QVERIFY2(packed.status == 0, qPrintable(packed.out + packed.err));
        const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        _deb = QDir(out).filePath(debs.first());
        _root = _scratch.filePath("root");
        const Run unpacked = tool("dpkg-deb", {"-x", _deb, _root});
        QVERIFY2(unpacked.status == 0, qPrintable(unpacked.err));
    }

    void holdsTheInstalledLayout()
    {
        const Run listing = tool("dpkg-deb", {"-c", _deb});
        QCOMPARE(listing.status, 0);
        QStringList files;
        // dpkg-deb -c prints a listing like tar's: a permission column that starts with 'd' marks
        // a folder, and the path is the last space-separated field.
        for (const QString &line : listing.out.split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(u'd'))
                files << line.section(u' ', -1);
        }
        const QStringList expected{
            "./usr/bin/orva-tesk",
            "./usr/share/applications/" + _id + ".desktop",
            "./usr/share/metainfo/" + _id + ".metainfo.xml",
            "./usr/share/icons/hicolor/48x48/apps/" + _id + ".png",
            "./usr/share/icons/hicolor/256x256/apps/" + _id + ".png",
            "./usr/share/orva-tesk/assets/tray_icon_running.png",
            "./usr/share/orva-tesk/assets/tray_icon_stopped.ico",
            "./usr/lib/systemd/user/orva-tesk-headless.service",
            "./usr/share/man/man1/orva-tesk.1.gz",
            "./usr/share/doc/orva-tesk/copyright",
            "./usr/share/doc/orva-tesk/changelog.gz",
        };
        for (const QString &file : expected)
            QVERIFY2(files.contains(file), qPrintable(file + " missing from:\n" + files.join(u'\n')));
        // Nothing of the build or test tree comes along.
        for (const QString &file : files)
            QVERIFY2(file.startsWith("./usr/") && !file.contains("test"), qPrintable(file));

        // Library dependencies come from the binary; the CLI is named in the description.
        const Run fields = tool("dpkg-deb", {"-f", _deb, "Package", "Depends", "Description"});
        // Depends is filled in by dpkg-shlibdeps from the binary's linked libraries, which is why
        // that tool is required in initTestCase.
        QVERIFY(fields.out.contains("Package: orva-tesk"));
        QVERIFY2(fields.out.contains("libqt6core6") && fields.out.contains("libsodium"), qPrintable(fields.out));
        QVERIFY(fields.out.contains("npm install -g @anthropic-ai/claude-code"));
    }

    void desktopFilesPassTheirValidators()
    {
        const QString desktop = installed("usr/share/applications/" + _id + ".desktop");
        // Hints pass (two main categories are asked for: Development and Utility).
        const Run entry = tool("desktop-file-validate", {desktop});
        // A status of 0 is not enough: the validator may still print warnings on standard output,
        // and these fail the test too.
        QVERIFY2(entry.status == 0 && !entry.out.contains("error:") && !entry.out.contains("warning:"),
                 qPrintable(entry.out + entry.err));
        const QByteArray text = orva::test::readFile(desktop);
        // Each key is matched between newlines, so only a whole line with exactly this value
        // passes, not a longer value that starts with it.
        QVERIFY(text.contains("\nExec=orva-tesk\n"));
        QVERIFY(text.contains("\nCategories=Development;Utility;\n"));
        QVERIFY(text.contains("\nStartupWMClass=orva-tesk\n"));
        QVERIFY(text.contains("\nIcon=" + _id.toUtf8() + "\n"));

        const QByteArray unit = orva::test::readFile(installed("usr/lib/systemd/user/orva-tesk-headless.service"));
        QVERIFY2(unit.contains("\nExecStart=/usr/bin/orva-tesk --headless\n"), unit.constData());
        QVERIFY(unit.contains("\nRestart=on-failure\n"));
        // A user unit runs as the user who started it, so it names no User=.
        QVERIFY(!unit.contains("User="));

        // This skip comes after the desktop and unit checks, so those checks still count when
        // appstreamcli is absent.
        if (QStandardPaths::findExecutable("appstreamcli").isEmpty())
            QSKIP("appstreamcli is not installed; the AppStream file was not validated");
        const Run meta =
            tool("appstreamcli", {"validate", "--no-net", installed("usr/share/metainfo/" + _id + ".metainfo.xml")});
        QVERIFY2(meta.status == 0, qPrintable(meta.out + meta.err));
    }

    void installedProgramConfiguresAndRunsHeadless()
    {
        const QString binary = installed("usr/bin/orva-tesk");
        // The expected output is exactly the program name, a space, the configured version and a
        // newline.
        const Run version = tool(binary, {"--version"}, 30000);
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, "orva-tesk " + qEnvironmentVariable("ORVA_VERSION") + '\n');

        orva::test::TempHome home;
        orva::test::FakeClaude claude;
        QVERIFY(claude.isValid());
        claude.putOnPath();
        FakeBotApi api;
        api.addBot(kToken, "deb_bot");
        const QString project = home.filePath("shop");
        QDir().mkpath(project);
        // The environment is copied after the fakes are set up, so the child processes see
        // whatever those set-up steps changed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TESK_TELEGRAM_API", api.baseUrl());

        QProcess add;
        add.setProcessEnvironment(env);
        add.start(binary, {"project", "add", "shop", project, "--user", "42"});
        add.write(kToken.toUtf8() + '\n');
        // Closing the write channel gives the program end of input after the one line that holds
        // the token.
        add.closeWriteChannel();
        // QTRY_ polls while running the event loop, which the in-process fake Bot API needs in
        // order to answer the program.
        QTRY_VERIFY_WITH_TIMEOUT(add.state() == QProcess::NotRunning, 60000);
        const QString added = QString::fromUtf8(add.readAllStandardOutput() + add.readAllStandardError());
        QVERIFY2(add.exitCode() == 0 && added.contains("@deb_bot"), qPrintable(added));

        QProcess headless;
        headless.setProcessEnvironment(env);
        headless.start(binary, {"--headless"});
        QString out;
        // readAllStandardOutput drains the buffer, so the lambda appends each read to out and
        // returns the whole output so far.
        const auto readOut = [&] {
            out += QString::fromUtf8(headless.readAllStandardOutput());
            return out;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(readOut().contains("Bot running"),
                                  qPrintable(out + QString::fromUtf8(headless.readAllStandardError())), 60000);
        // A waiting poll shows that the bridge is inside a long poll, so SIGTERM is tested while a
        // request is open.
        QTRY_VERIFY_WITH_TIMEOUT(api.waitingPolls() > 0, 30000);
        ::kill(pid_t(headless.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(headless.state() == QProcess::NotRunning, 60000);
        // This reads whatever was printed between the last poll and the exit, so the token check
        // below sees the full output.
        readOut();
        QCOMPARE(headless.exitStatus(), QProcess::NormalExit);
        QCOMPARE(headless.exitCode(), 0);
        QVERIFY(!out.contains(kToken) && !added.contains(kToken));
    }
};

// A QCoreApplication without a GUI is enough here, and it still provides the event loop that the
// QTRY_ macros and the fake servers need.
QTEST_GUILESS_MAIN(TestDebPackage)
#include "test_deb_package.moc"
