#include "core/log_service.h"
#include "stream_capture.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using orva::core::LogLevel;
using orva::core::LogService;
using orva::test::readFile;
using orva::test::writeFile;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// A local wall-clock time plus extra microseconds, as the system clock would report it.
TimePoint localTime(int year, int month, int day, int h, int m, int s, int ms, int extraMicros)
{
    const QDateTime local(QDate(year, month, day), QTime(h, m, s, ms), Qt::LocalTime);
    return TimePoint(std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + extraMicros));
}

const TimePoint kFixed = localTime(2025, 3, 1, 9, 15, 2, 318, 407);
const QByteArray kStamp = "[2025-03-01T09:15:02.318407]";
const QByteArray kBanner = "\n" + QByteArray(60, '=') + "\n";

// A clock standing still at kFixed.
std::shared_ptr<orva::test::ManualClock> fixedClock()
{
    auto clock = std::make_shared<orva::test::ManualClock>();
    clock->setWallTime(kFixed);
    return clock;
}

QByteArray entry(LogLevel level, const QString &tag, const QString &text)
{
    return LogService::formatEntry(kFixed, level, tag, text).toUtf8();
}

QString platformWord()
{
#if defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("macos");
#endif
}

}  // namespace

class TestLogService final : public QObject
{
    Q_OBJECT

private slots:
    void formatsEntries_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("info") << int(LogLevel::info) << "App"
                              << "Orva Tesk started" << QByteArray(kStamp + " INFO  App          Orva Tesk started\n");
        QTest::newRow("debug fills the level") << int(LogLevel::debug) << "Claude"
                                               << "x" << QByteArray(kStamp + " DEBUG Claude       x\n");
        QTest::newRow("warn") << int(LogLevel::warn) << "Bot"
                              << "w" << QByteArray(kStamp + " WARN  Bot          w\n");
        QTest::newRow("two line breaks, three lines")
            << int(LogLevel::error) << "Bot"
            << "one\ntwo\nthree"
            << QByteArray(kStamp + " ERROR Bot          one\n" + kStamp + QByteArray(20, ' ') + "two\n" + kStamp
                          + QByteArray(20, ' ') + "three\n");
        QTest::newRow("14-character tag, message ending in a line break")
            << int(LogLevel::info) << "TelegramBotSvc"
            << "first\nsecond\n"
            << QByteArray(kStamp + " INFO  TelegramBotSvc first\n" + kStamp + QByteArray(20, ' ') + "second\n" + kStamp
                          + QByteArray(20, ' ') + "\n");
        QTest::newRow("12-character tag fits exactly") << int(LogLevel::info) << "ExactlyTwelv"
                                                       << "t" << QByteArray(kStamp + " INFO  ExactlyTwelv t\n");
        QTest::newRow("empty text") << int(LogLevel::info) << ""
                                    << "" << QByteArray(kStamp + " INFO  " + QByteArray(12, ' ') + " \n");
        QTest::newRow("UTF-8") << int(LogLevel::info) << "App" << QString::fromUtf8("Grüße ✓")
                               << QByteArray(kStamp + " INFO  App          " + QByteArray("Grüße ✓") + "\n");
    }

    void formatsEntries()
    {
        QFETCH(int, level);
        QFETCH(QString, tag);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(entry(LogLevel(level), tag, text), expected);
    }

    void formatsTimestamps_data()
    {
        QTest::addColumn<qint64>("extraMicros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("microseconds present") << qint64(407) << "2025-03-01T09:15:02.318407";
        QTest::newRow("microseconds zero: 23 characters") << qint64(0) << "2025-03-01T09:15:02.318";
        QTest::newRow("one microsecond") << qint64(1) << "2025-03-01T09:15:02.318001";
    }

    void formatsTimestamps()
    {
        QFETCH(qint64, extraMicros);
        QFETCH(QString, expected);
        const TimePoint time = localTime(2025, 3, 1, 9, 15, 2, 318, int(extraMicros));
        QCOMPARE(LogService::formatTimestamp(time), expected);
        QCOMPARE(LogService::formatTimestamp(time).size(), expected.size());
    }

    void initWritesBannerOnceThenEntries()
    {
        orva::test::TempHome home;
        LogService log(home.path(), fixedClock());
        QVERIFY(log.logPath().isEmpty());
        log.init();
        log.init();  // a second caller: no second banner
        log.info(QStringLiteral("Bot"), QStringLiteral("after"));

        const QString path = home.path() + QStringLiteral("/.orva-tesk/logs/orva-tesk.log");
        QCOMPARE(log.logPath(), path);
        const QByteArray expected = kBanner + entry(LogLevel::info, "App", "Orva Tesk started")
            + entry(LogLevel::info, "App", "Platform: " + platformWord())
            + entry(LogLevel::info, "App", "Log file: " + path) + entry(LogLevel::info, "Bot", "after");
        QCOMPARE(readFile(path), expected);

        // A new process (a new service) appends its own session.
        LogService next(home.path(), fixedClock());
        next.log(LogLevel::warn, QStringLiteral("Bot"), QStringLiteral("logged before init"));
        const QByteArray second = readFile(path).mid(expected.size());
        QVERIFY2(second.startsWith(kBanner), second.constData());
        QVERIFY(second.endsWith(entry(LogLevel::warn, "Bot", "logged before init")));
    }

    // Each entry is stamped with the clock's wall time when it is written.
    void entriesCarryTheClocksTime()
    {
        orva::test::TempHome home;
        const auto clock = fixedClock();
        LogService log(home.path(), clock);
        log.init();
        const qint64 before = QFileInfo(log.logPath()).size();
        clock->advance(std::chrono::milliseconds(2'500));
        log.info(QStringLiteral("Bot"), QStringLiteral("later"));
        QCOMPARE(readFile(log.logPath()).mid(before),
                 LogService::formatEntry(kFixed + std::chrono::milliseconds(2'500), LogLevel::info, "Bot", "later")
                     .toUtf8());
        QVERIFY(readFile(log.logPath()).mid(before).startsWith("[2025-03-01T09:15:04.818407]"));
    }

    void exceptionWritesTwoBotErrors()
    {
        orva::test::TempHome home;
        LogService log(home.path(), fixedClock());
        log.init();
        const qint64 before = QFileInfo(log.logPath()).size();
        log.exception(QStringLiteral("boom"), QStringLiteral("#0 main\n#1 start"));
        QCOMPARE(readFile(log.logPath()).mid(before),
                 entry(LogLevel::error, "Bot", "Exception: boom")
                     + entry(LogLevel::error, "Bot", "Stack trace:\n#0 main\n#1 start"));
    }

    // The log holds prompts and CLI errors: a new folder and file are the user's
    // alone, and an older, wider-open folder, file and copies are tightened.
    void logsArePrivate_data()
    {
        QTest::addColumn<bool>("existedWideOpen");
        QTest::newRow("made fresh") << false;
        QTest::newRow("left open before") << true;
    }

    void logsArePrivate()
    {
#if !defined(Q_OS_UNIX)
        QSKIP("only Unix has rights for group and others");
#endif
        QFETCH(bool, existedWideOpen);
        orva::test::TempHome home;
        const QString dir = home.path() + "/.orva-tesk/logs";
        const QString path = dir + "/orva-tesk.log";
        const auto wide = QFileDevice::Permissions(0x7755);
        const auto wideFile = QFileDevice::Permissions(0x6644);
        if (existedWideOpen) {
            QVERIFY(writeFile(path, "old\n"));
            QVERIFY(writeFile(path + ".2", "older\n"));
            QVERIFY(QFile::setPermissions(dir, wide));
            QVERIFY(QFile::setPermissions(path, wideFile));
            QVERIFY(QFile::setPermissions(path + ".2", wideFile));
        }
        LogService log(home.path(), fixedClock());
        log.init();
        const auto others = QFileDevice::Permissions(0x0077);
        QCOMPARE(QFileInfo(dir).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(dir).permissions().testFlag(QFileDevice::ExeOwner));
        if (existedWideOpen)
            QCOMPARE(QFileInfo(path + ".2").permissions() & others, QFileDevice::Permissions());

        // A copy made by rotation keeps the file's rights; the new file starts private.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(LogService::kRotateBytes, 'x'));
        file.close();
        log.info(QStringLiteral("Bot"), QStringLiteral("rotate"));
        QVERIFY(QFileInfo::exists(path + ".1"));
        QCOMPARE(QFileInfo(path + ".1").permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    }

    void rotatesAtOneMebibyte_data()
    {
        QTest::addColumn<qint64>("sizeAfterEntry");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("1,048,575 bytes: kept") << qint64(1048575) << false;
        QTest::newRow("1,048,576 bytes: rotated") << qint64(1048576) << true;
    }

    void rotatesAtOneMebibyte()
    {
        QFETCH(qint64, sizeAfterEntry);
        QFETCH(bool, rotates);
        orva::test::TempHome home;
        LogService log(home.path(), fixedClock());
        log.init();
        const QString path = log.logPath();
        for (int n = 1; n <= 4; ++n)
            QVERIFY(writeFile(path + "." + QString::number(n), "copy " + QByteArray::number(n)));

        // Pad the file so that the next entry ends exactly at the size under test.
        const QByteArray next = entry(LogLevel::info, "Bot", "the entry");
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        const qint64 padding = sizeAfterEntry - file.size() - next.size();
        QVERIFY(padding > 0);
        file.write(QByteArray(padding, 'x'));
        file.close();

        log.info(QStringLiteral("Bot"), QStringLiteral("the entry"));

        if (!rotates) {
            QCOMPARE(QFileInfo(path).size(), sizeAfterEntry);
            QCOMPARE(readFile(path + ".1"), QByteArray("copy 1"));
            QVERIFY(!QFileInfo::exists(path + ".5"));
            return;
        }
        QCOMPARE(QFileInfo(path + ".1").size(), sizeAfterEntry);
        QVERIFY(readFile(path + ".1").endsWith(next));
        QCOMPARE(readFile(path + ".2"), QByteArray("copy 1"));
        QCOMPARE(readFile(path + ".3"), QByteArray("copy 2"));
        QCOMPARE(readFile(path + ".4"), QByteArray("copy 3"));
        QVERIFY(!QFileInfo::exists(path + ".5"));  // the old copy 4 is gone
        QCOMPARE(readFile(path), entry(LogLevel::info, "App", "Log rotated"));

        // Logging goes on in the new file.
        log.info(QStringLiteral("Bot"), QStringLiteral("more"));
        QCOMPARE(readFile(path), entry(LogLevel::info, "App", "Log rotated") + entry(LogLevel::info, "Bot", "more"));
    }

    void rotationSkipsMissingCopies()
    {
        orva::test::TempHome home;
        LogService log(home.path(), fixedClock());
        log.init();
        const QString path = log.logPath();
        QVERIFY(writeFile(path + ".2", "copy 2"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(LogService::kRotateBytes, 'x'));
        file.close();

        log.info(QStringLiteral("Bot"), QStringLiteral("x"));

        QVERIFY(QFileInfo(path + ".1").size() > LogService::kRotateBytes);
        QVERIFY(!QFileInfo::exists(path + ".2"));
        QCOMPARE(readFile(path + ".3"), QByteArray("copy 2"));
        QCOMPARE(readFile(path), entry(LogLevel::info, "App", "Log rotated"));
    }

    void initRotatesAFullFileBeforeTheBanner()
    {
        orva::test::TempHome home;
        const QString path = home.path() + QStringLiteral("/.orva-tesk/logs/orva-tesk.log");
        QVERIFY(writeFile(path, QByteArray(LogService::kRotateBytes, 'x')));
        LogService log(home.path(), fixedClock());
        log.init();
        QCOMPARE(QFileInfo(path + ".1").size(), LogService::kRotateBytes);
        QVERIFY(readFile(path).startsWith(entry(LogLevel::info, "App", "Log rotated") + kBanner));
    }

    void folderThatCannotBeMadeTurnsLoggingOff()
    {
        orva::test::TempHome home;
        // A file where the log folder should go.
        QVERIFY(writeFile(home.path() + QStringLiteral("/.orva-tesk"), "not a folder"));
        LogService log(home.path());
        StreamCapture err(stderr);
        log.init();
        log.error(QStringLiteral("Bot"), QStringLiteral("dropped"));
        log.init();
        const QByteArray printed = err.take();
        QVERIFY(log.isInitialized());
        QVERIFY(!log.isEnabled());
        QCOMPARE(printed.count('\n'), 1);
        QVERIFY2(printed.startsWith("LogService error: cannot create log folder "), printed.constData());
        QVERIFY(printed.contains(".orva-tesk/logs"));
    }

    void writeFailureIsPrintedAndSurvived()
    {
        orva::test::TempHome home;
        LogService log(home.path(), fixedClock());
        log.init();
        // The log file is replaced by a folder: appends fail from now on.
        QVERIFY(QFile::remove(log.logPath()));
        QVERIFY(QDir().mkpath(log.logPath()));
        StreamCapture out(stdout);
        log.info(QStringLiteral("Bot"), QStringLiteral("lost"));
        const QByteArray printed = out.take();
        QVERIFY2(printed.startsWith("LogService error: "), printed.constData());
    }

    void emptyHomeGivesARelativeFolder()
    {
        QTemporaryDir cwd;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        {
            LogService log{QString()};
            log.init();
            QCOMPARE(log.logPath(), QStringLiteral(".orva-tesk/logs/orva-tesk.log"));
            QVERIFY(QFileInfo::exists(cwd.filePath(QStringLiteral(".orva-tesk/logs/orva-tesk.log"))));
        }
        QDir::setCurrent(previous);
    }
};

QTEST_GUILESS_MAIN(TestLogService)
#include "test_log_service.moc"
