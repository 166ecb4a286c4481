// The HTTP helper against a real server on loopback: the base address from the environment,
// paths joined below it, the time limit, and replies that go away once used.

#include "core/http_client.h"

#include "fake_http_server.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using orva::core::HttpAnswer;
using orva::core::HttpClient;
using namespace orva::test;
using namespace std::chrono_literals;

class TestHttpClient final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void baseFromEnvironment_data();
    void baseFromEnvironment();
    void join_data();
    void join();
    void getAndPostReachTheirPaths();
    void timeLimitEndsASilentExchange();
    void refusedConnectionHasNoStatus();
    void forgottenPostGoesAwayWhenAnswered();

private:
    std::unique_ptr<FakeHttpServer> _server;
    QList<HttpRequest> _requests;
    QList<HttpResponder> _held;
    bool _answer = true;
};

void TestHttpClient::init()
{
    _requests.clear();
    _answer = true;
    _server = std::make_unique<FakeHttpServer>([this](const HttpRequest &request, HttpResponder responder) {
        _requests << request;
        if (_answer)
            responder.respond({201, "text/plain", "answer to " + request.path.toUtf8(), {}});
        else
            _held << responder;
    });
}

void TestHttpClient::cleanup()
{
    _held.clear();
    _server.reset();
}

void TestHttpClient::baseFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QUrl>("base");
    QTest::newRow("set") << QByteArray("http://127.0.0.1:8123") << QUrl("http://127.0.0.1:8123");
    QTest::newRow("blanks around") << QByteArray(" http://127.0.0.1:8123/ ") << QUrl("http://127.0.0.1:8123/");
    QTest::newRow("empty means the build's address") << QByteArray("") << QUrl("https://build.example/api");
    QTest::newRow("blank means the build's address") << QByteArray("  ") << QUrl("https://build.example/api");
}

void TestHttpClient::baseFromEnvironment()
{
    QFETCH(QByteArray, environment);
    QFETCH(QUrl, base);
    qputenv("ORVA_TEST_HTTP_BASE", environment);
    QCOMPARE(HttpClient::baseFromEnvironment("ORVA_TEST_HTTP_BASE", QStringLiteral("https://build.example/api")), base);
    // Read when the client is made, not again for each request.
    const HttpClient client("ORVA_TEST_HTTP_BASE", QStringLiteral("https://build.example/api"));
    qputenv("ORVA_TEST_HTTP_BASE", "http://127.0.0.1:1");
    QCOMPARE(client.base(), base);
    qunsetenv("ORVA_TEST_HTTP_BASE");
}

void TestHttpClient::join_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("joined");
    QTest::newRow("host only") << "http://127.0.0.1:8123"
                               << "http://127.0.0.1:8123/v1/app/version";
    QTest::newRow("trailing slash") << "http://127.0.0.1:8123/"
                                    << "http://127.0.0.1:8123/v1/app/version";
    QTest::newRow("base with a path") << "https://example.org/api"
                                      << "https://example.org/api/v1/app/version";
    QTest::newRow("base with a path and slashes") << "https://example.org/api//"
                                                  << "https://example.org/api/v1/app/version";
}

void TestHttpClient::join()
{
    QFETCH(QString, base);
    QFETCH(QString, joined);
    QCOMPARE(HttpClient::join(QUrl(base), QStringLiteral("/v1/app/version")), QUrl(joined));
}

void TestHttpClient::getAndPostReachTheirPaths()
{
    HttpClient client(QUrl(_server->baseUrl() + QStringLiteral("/api/")));
    const HttpAnswer got = QCoro::waitFor(client.get(QStringLiteral("/v1/app/version"), 10s));
    QCOMPARE(got.status, 201);
    QCOMPARE(got.error, QNetworkReply::NoError);
    QVERIFY(!got.timedOut);
    QCOMPARE(got.body, QByteArray("answer to /api/v1/app/version"));

    const HttpAnswer posted =
        QCoro::waitFor(client.post(QStringLiteral("/v1/events"), "application/json", R"({"event":"started"})", 10s));
    QCOMPARE(posted.status, 201);
    QCOMPARE(_requests.size(), 2);
    QCOMPARE(_requests[0].method, QByteArray("GET"));
    QCOMPARE(_requests[1].method, QByteArray("POST"));
    QCOMPARE(_requests[1].path, QStringLiteral("/api/v1/events"));
    QCOMPARE(_requests[1].header("content-type"), QByteArray("application/json"));
    QCOMPARE(_requests[1].body, QByteArray(R"({"event":"started"})"));
    // Both replies are gone once read.
    QTRY_VERIFY(client.network().findChildren<QNetworkReply *>().isEmpty());
}

void TestHttpClient::timeLimitEndsASilentExchange()
{
    _answer = false;
    HttpClient client(QUrl(_server->baseUrl()));
    const HttpAnswer answer = QCoro::waitFor(client.get(QStringLiteral("/slow"), 200ms));
    QVERIFY(answer.timedOut);
    QCOMPARE(answer.status, 0);
    QCOMPARE(_held.size(), 1);
}

void TestHttpClient::refusedConnectionHasNoStatus()
{
    const QString base = _server->baseUrl();
    _server->close();
    HttpClient client(QUrl{base});
    const HttpAnswer answer = QCoro::waitFor(client.get(QStringLiteral("/gone"), 10s));
    QCOMPARE(answer.status, 0);
    QVERIFY(!answer.timedOut);
    QCOMPARE(answer.error, QNetworkReply::ConnectionRefusedError);
}

void TestHttpClient::forgottenPostGoesAwayWhenAnswered()
{
    QObject owner;
    HttpClient client(QUrl(_server->baseUrl()), &owner);
    client.postAndForget(QStringLiteral("/v1/events/onboarding"), "application/json", "{}", 5s);
    QTRY_COMPARE(_requests.size(), 1);
    QTRY_VERIFY(owner.findChildren<QNetworkReply *>().isEmpty());
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
