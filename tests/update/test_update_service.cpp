/*
 * Checks the update service: parsing version strings, comparing them with the installed version,
 * fetching and validating the version JSON from a local fake HTTP server, timing out, scheduling
 * periodic checks on a manual clock, and choosing which download page to open. VersionEndpoint
 * wraps FakeHttpServer with a status and body that tests may change between checks, and records
 * each request's method and path so requests can be counted. Each service is pointed at the server
 * with setServiceApi; a check's result both returns from checkForUpdates and reaches
 * onCheckResult, and tests check the two agree.
 */
#include "update/update_service.h"

#include "build_config.h"
#include "fake_http_server.h"
#include "support/manual_clock.h"

#include <QCoroTask>
#include <QtTest>

#include <memory>

using namespace orva::update;
using orva::test::FakeHttpServer;
using orva::test::HttpRequest;
using orva::test::HttpResponder;
using orva::test::HttpResponse;
using namespace std::chrono_literals;

// UpdateStatus is a QTest data column type, so it needs a registered metatype.
Q_DECLARE_METATYPE(orva::update::UpdateStatus)

namespace {

// The version endpoint: answers with `status` and `body`, or never when `silent`.
struct VersionEndpoint
{
    // The default body reports 1.3.0 with minimum 1.0.0, which reads as updateAvailable for an
    // installed 1.2.0.
    int status = 200;
    QByteArray body = "{\"version\":\"1.3.0\",\"minVersion\":\"1.0.0\",\"downloadUrl\":\"https://example.org/get\"}";
    // When set, requests are recorded but never answered.
    bool silent = false;
    // Each entry is "METHOD path", appended before any answer, so silent requests are counted too.
    QList<QString> paths;

    std::unique_ptr<FakeHttpServer> start()
    {
        // The handler captures this, so the endpoint must outlive the server; tests declare the
        // server after the endpoint so it is destroyed first.
        return std::make_unique<FakeHttpServer>([this](const HttpRequest &request, HttpResponder responder) {
            paths.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
            // The responder is dropped unanswered, so the client waits until its own timeout.
            if (silent)
                return;  // keep the connection open without a word
            HttpResponse response;
            response.status = status;
            response.body = body;
            responder.respond(response);
        });
    }
};

}  // namespace

class TestUpdateService final : public QObject
{
    Q_OBJECT

private slots:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minVersion");
        QTest::addColumn<UpdateStatus>("expected");
        QTest::newRow("newer exists") << "1.2.0"
                                      << "1.3.0"
                                      << "1.0.0" << UpdateStatus::updateAvailable;
        // Being below the minimum wins over a newer version existing: 1.2.0 < 1.2.1 gives
        // updateRequired.
        QTest::newRow("below minimum") << "1.2.0"
                                       << "1.3.0"
                                       << "1.2.1" << UpdateStatus::updateRequired;
        QTest::newRow("missing third number is 0") << "1.2"
                                                   << "1.2.0"
                                                   << "1.2.0" << UpdateStatus::upToDate;
        QTest::newRow("fourth number ignored") << "1.2.3.9"
                                               << "1.2.3"
                                               << "1.0.0" << UpdateStatus::upToDate;
        QTest::newRow("fourth number ignored upward") << "1.2.3"
                                                      << "1.2.3.9"
                                                      << "1.0.0" << UpdateStatus::upToDate;
        // "2.0.0-beta" parses as 2.0.0 (see parseVersion's "beta" row), equal to the installed
        // version.
        QTest::newRow("pre-release suffix reads as 0") << "2.0.0"
                                                       << "2.0.0-beta"
                                                       << "1.0.0" << UpdateStatus::upToDate;
        QTest::newRow("suffix below a real number") << "1.9.9"
                                                    << "2.0.0-beta"
                                                    << "1.0.0" << UpdateStatus::updateAvailable;
        // Pieces compare as integers: 10 > 9, though "1.10.0" sorts before "1.9.0" as text.
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.0"
                                           << "1.0.0" << UpdateStatus::upToDate;
        QTest::newRow("installed newer than server") << "3.0.0"
                                                     << "2.5.0"
                                                     << "2.0.0" << UpdateStatus::upToDate;
        QTest::newRow("equal") << "1.0.0"
                               << "1.0.0"
                               << "1.0.0" << UpdateStatus::upToDate;
        // "x" and "abc" both parse to {0}, so installed 0.0.1 is above both.
        QTest::newRow("garbage minimum is 0.0.0") << "0.0.1"
                                                  << "x"
                                                  << "abc" << UpdateStatus::upToDate;
    }
    void compareVersions()
    {
        QFETCH(QString, installed);
        QFETCH(QString, version);
        QFETCH(QString, minVersion);
        QFETCH(UpdateStatus, expected);
        UpdateService service;
        service.currentVersion = installed;
        // compareVersions reads the installed version from currentVersion; the download URL plays
        // no part in the outcome.
        QCOMPARE(service.compareVersions(VersionInfo{version, minVersion, QStringLiteral("https://x"), {}}), expected);
    }

    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("numbers");
        // A string splits on '.' into as many numbers as there are pieces, including empty
        // trailing ones.
        QTest::newRow("plain") << "1.2.3" << QList<qint64>{1, 2, 3};
        QTest::newRow("beta") << "2.0.0-beta" << QList<qint64>{2, 0, 0};
        // A piece that is not purely ASCII digits becomes 0 as a whole: "3+4" gives 0, not 3.
        QTest::newRow("sign inside") << "1.3+4.2" << QList<qint64>{1, 0, 2};
        QTest::newRow("leading sign") << "-1.2" << QList<qint64>{0, 2};
        QTest::newRow("empty pieces") << "1..2." << QList<qint64>{1, 0, 2, 0};
        QTest::newRow("blank") << " 1.2" << QList<qint64>{0, 2};
        // An empty string is one empty piece, so one 0.
        QTest::newRow("empty") << "" << QList<qint64>{0};
        // A digit run too large for qint64 becomes 0 rather than overflowing.
        QTest::newRow("too large") << "99999999999999999999.1" << QList<qint64>{0, 1};
        QTest::newRow("non-ASCII digits") << "١.2" << QList<qint64>{0, 2};
    }
    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, numbers);
        QCOMPARE(orva::update::parseVersion(text), numbers);
    }

    void initTakesTheApplicationVersion()
    {
        UpdateService service;
        // Construction gives "1.0.0"; only init() replaces it with the build's version.
        QCOMPARE(service.currentVersion, QStringLiteral("1.0.0"));
        service.currentVersion = QStringLiteral("0.0.0");
        QCoro::waitFor(service.init());
        QCOMPARE(service.currentVersion, QString::fromLatin1(orva::build::kVersion));
    }

    void serviceAddressFromEnvironment()
    {
        qunsetenv("ORVA_TESK_SERVICE_API");
        // With the variable unset, the address falls back to the build constant.
        QCOMPARE(UpdateService::serviceApiFromEnvironment(), QUrl(QString::fromLatin1(orva::build::kServiceApi)));
        qputenv("ORVA_TESK_SERVICE_API", "http://127.0.0.1:9/api/");
        // The variable is read when the service is constructed, so this fresh instance sees the
        // new value.
        QCOMPARE(UpdateService().serviceApi(), QUrl(QStringLiteral("http://127.0.0.1:9/api/")));
        // Unset again so later tests get the build default.
        qunsetenv("ORVA_TESK_SERVICE_API");
    }

    void checkOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateStatus>("expected");
        // releaseNotes is optional, so "-" stands for absent and is compared through value_or.
        QTest::addColumn<QString>("releaseNotes");  // "-" for none
        const QByteArray base =
            "\"version\":\"1.3.0\",\"minVersion\":\"1.0.0\",\"downloadUrl\":\"https://example.org/get\"";
        QTest::newRow("update available")
            << 200 << QByteArray("{" + base + "}") << UpdateStatus::updateAvailable << "-";
        // Unknown keys such as "channel" are ignored, not rejected.
        QTest::newRow("release notes and extra keys")
            << 200 << QByteArray("{" + base + ",\"releaseNotes\":\"Faster\",\"channel\":\"stable\"}")
            << UpdateStatus::updateAvailable << "Faster";
        // A null releaseNotes counts as absent, whereas a number below fails the whole check.
        QTest::newRow("release notes null")
            << 200 << QByteArray("{" + base + ",\"releaseNotes\":null}") << UpdateStatus::updateAvailable << "-";
        QTest::newRow("required")
            << 200
            << QByteArray(
                   "{\"version\":\"9.0.0\",\"minVersion\":\"9.0.0\",\"downloadUrl\":\"https://example.org/get\"}")
            << UpdateStatus::updateRequired << "-";
        QTest::newRow("503") << 503 << QByteArray("{" + base + "}") << UpdateStatus::checkFailed << "-";
        // Each of version, minVersion and downloadUrl is needed as a string; a missing or mistyped
        // one makes the check fail.
        QTest::newRow("no minVersion") << 200
                                       << QByteArray(
                                              "{\"version\":\"1.3.0\",\"downloadUrl\":\"https://example.org/get\"}")
                                       << UpdateStatus::checkFailed << "-";
        QTest::newRow("version not a string")
            << 200
            << QByteArray("{\"version\":13,\"minVersion\":\"1.0.0\",\"downloadUrl\":\"https://example.org/get\"}")
            << UpdateStatus::checkFailed << "-";
        QTest::newRow("release notes a number")
            << 200 << QByteArray("{" + base + ",\"releaseNotes\":5}") << UpdateStatus::checkFailed << "-";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << UpdateStatus::checkFailed << "-";
        // Valid JSON that is not an object also fails.
        QTest::newRow("JSON array") << 200 << QByteArray("[]") << UpdateStatus::checkFailed << "-";
    }
    void checkOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(UpdateStatus, expected);
        QFETCH(QString, releaseNotes);
        VersionEndpoint endpoint;
        endpoint.status = status;
        endpoint.body = body;
        auto server = endpoint.start();

        UpdateService service;
        service.currentVersion = QStringLiteral("1.2.0");
        // The trailing slash matters: the request path below shows "v1/app/version" appended
        // beneath "/api/".
        service.setServiceApi(QUrl(server->baseUrl() + QStringLiteral("/api/")));
        QList<UpdateCheckResult> reported;
        service.onCheckResult = [&](const UpdateCheckResult &result) { reported.append(result); };

        const UpdateCheckResult result = QCoro::waitFor(service.checkForUpdates());
        QCOMPARE(endpoint.paths, QList<QString>{QStringLiteral("GET /api/v1/app/version")});
        QCOMPARE(result.status, expected);
        // versionInfo is present exactly when the check did not fail.
        QCOMPARE(bool(result.versionInfo), expected != UpdateStatus::checkFailed);
        if (result.versionInfo) {
            QCOMPARE(result.versionInfo->downloadUrl, QStringLiteral("https://example.org/get"));
            QCOMPARE(result.versionInfo->releaseNotes.value_or(QStringLiteral("-")), releaseNotes);
        }
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported[0].status, expected);
        // lastResult keeps the most recent outcome after the callback has run.
        QCOMPARE(service.lastResult()->status, expected);
    }

    void slowOrMissingEndpointFails()
    {
        VersionEndpoint endpoint;
        endpoint.silent = true;
        auto server = endpoint.start();
        UpdateService service;
        service.setServiceApi(QUrl(server->baseUrl()));
        // With a 300 ms timeout the check should fail no sooner than that; 250 ms allows for timer
        // slack.
        service.setRequestTimeout(300ms);
        int reported = 0;
        service.onCheckResult = [&](const UpdateCheckResult &result) {
            ++reported;
            QCOMPARE(result.status, UpdateStatus::checkFailed);
        };
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(service.checkForUpdates()).status, UpdateStatus::checkFailed);
        QVERIFY(clock.elapsed() >= 250);
        QCOMPARE(reported, 1);

        // With the server closed the connection is refused, and the callback still fires once for
        // the failed check.
        server->close();
        QCOMPARE(QCoro::waitFor(service.checkForUpdates()).status, UpdateStatus::checkFailed);
        QCOMPARE(reported, 2);
    }

    // A check at once, then one a day on the service's clock, never sooner; a new interval
    // counts from when it is set; none once stopped.
    void periodicChecks()
    {
        VersionEndpoint endpoint;
        auto server = endpoint.start();
        // The manual clock moves only on advance(), and timers due by then fire during that call.
        const auto clock = std::make_shared<orva::test::ManualClock>();
        UpdateService service(clock);
        service.setServiceApi(QUrl(server->baseUrl()));
        QCOMPARE(service.checkInterval(), std::chrono::milliseconds(24h));
        int reported = 0;
        service.onCheckResult = [&](const UpdateCheckResult &) { ++reported; };

        service.currentVersion = QStringLiteral("0.0.1");
        // startPeriodicChecks runs init() first, replacing currentVersion, then makes the first
        // check at once.
        QCoro::waitFor(service.startPeriodicChecks());
        QCOMPARE(service.currentVersion, QString::fromLatin1(orva::build::kVersion));  // init ran first
        QVERIFY(service.periodicChecksActive());
        QTRY_COMPARE(reported, 1);  // the first check

        const int woken = clock->timeoutsRun();
        // One millisecond short of a day fires nothing and sends no request.
        clock->advance(24h - 1ms);
        QCOMPARE(clock->timeoutsRun(), woken);
        QCOMPARE(endpoint.paths.size(), 1);
        clock->advance(1ms);
        QTRY_COMPARE(reported, 2);
        // Advancing 48 h passes two due times, so two more checks bring the count from 2 to 4.
        clock->advance(48h);
        QTRY_COMPARE(reported, 4);

        clock->advance(12h);
        // Set 12 h into a day: the 1 h interval counts from now, so the next check comes after 1
        // h, not at the old 24 h mark.
        service.setCheckInterval(1h);
        clock->advance(1h);
        QTRY_COMPARE(reported, 5);

        service.stopPeriodicChecks();
        QVERIFY(!service.periodicChecksActive());
        // Stopping waits for any check already in flight to finish.
        QTRY_VERIFY(!service.isChecking());
        // Only a running timer starts a check.
        QCOMPARE(clock->activeTimers(), 0);
        const int wokenBefore = clock->timeoutsRun();
        // Three days with no active timer send nothing; the endpoint still saw five requests.
        clock->advance(72h);
        QCOMPARE(clock->timeoutsRun(), wokenBefore);
        QCOMPARE(reported, 5);
        QCOMPARE(endpoint.paths.size(), 5);
    }

    void openDownloadPage()
    {
        VersionEndpoint endpoint;
        auto server = endpoint.start();
        UpdateService service;
        service.setServiceApi(QUrl(server->baseUrl()));
        QList<QUrl> opened;
        service.setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            // Returning true reports the page as opened.
            return true;
        });

        // Before any answer: the default download page.
        QCoro::waitFor(service.openDownloadPage());
        // After an answer: its address.
        QVERIFY(QCoro::waitFor(service.checkForUpdates()).versionInfo);
        QCoro::waitFor(service.openDownloadPage());
        // A failed check drops the answer's address again.
        endpoint.status = 500;
        QCoro::waitFor(service.checkForUpdates());
        QCoro::waitFor(service.openDownloadPage());
        // An answer naming something other than a web page is not opened.
        endpoint.status = 200;
        // A file URL is refused as a download page and the default is opened instead.
        endpoint.body = "{\"version\":\"1.3.0\",\"minVersion\":\"1.0.0\",\"downloadUrl\":\"file:///bin/sh\"}";
        QVERIFY(QCoro::waitFor(service.checkForUpdates()).versionInfo);
        QCoro::waitFor(service.openDownloadPage());

        const QUrl fallback(QString::fromLatin1(orva::build::kDownloadUrl));
        // Four opens in order: default, the answer's address, default after failure, default after
        // the refused file URL.
        QCOMPARE(opened, (QList<QUrl>{fallback, QUrl(QStringLiteral("https://example.org/get")), fallback, fallback}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "test_update_service.moc"
