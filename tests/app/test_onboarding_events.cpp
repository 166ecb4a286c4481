// The onboarding's two milestone events, against a real HTTP server on loopback: what is posted, where, and
// how often; and that a service that does not answer holds up nothing.

#include "app/onboarding_fakes.h"
#include "fake_http_server.h"

#include "core/detached_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>

#include <memory>

using namespace orva::test;
using orva::app::OnboardingFlow;

namespace {

// Every post the flow started has been answered (and so received by the server): its reply,
// a child of the flow's network access, is gone.
bool postsSettled(const OnboardingFlow &flow)
{
    return QTest::qWaitFor([&] { return flow.findChildren<QNetworkReply *>().isEmpty(); }, 10'000);
}

}  // namespace

class TestOnboardingEvents final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void addressFromEnvironment();
    void startedOnOpenAndCliCompleteOnFirstFind();
    void cliFoundWhileOnWelcomeIsReportedAtOnce();
    void silentServiceDoesNotHoldTheFlow();

private:
    QList<QJsonObject> eventsOfKind(const QString &event) const;

    std::unique_ptr<FakeHttpServer> _service;
    QList<HttpRequest> _requests;
    bool _answer = true;
    QList<HttpResponder> _held;
    QByteArray _savedServiceApi;
};

void TestOnboardingEvents::init()
{
    _requests.clear();
    _held.clear();
    _answer = true;
    _service = std::make_unique<FakeHttpServer>([this](const HttpRequest &request, HttpResponder responder) {
        _requests << request;
        if (_answer)
            responder.respond({200, "application/json", "{}", {}});
        else
            _held << responder;
    });
    _savedServiceApi = qgetenv("ORVA_TESK_SERVICE_API");
    qputenv("ORVA_TESK_SERVICE_API", _service->baseUrl().toUtf8());
}

void TestOnboardingEvents::cleanup()
{
    qputenv("ORVA_TESK_SERVICE_API", _savedServiceApi);
    _held.clear();
    _service.reset();
}

QList<QJsonObject> TestOnboardingEvents::eventsOfKind(const QString &event) const
{
    QList<QJsonObject> found;
    for (const HttpRequest &request : _requests) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (body.value(QStringLiteral("event")).toString() == event)
            found << body;
    }
    return found;
}

void TestOnboardingEvents::addressFromEnvironment()
{
    // Read when the flow is made, with a trailing "/" and blanks around it; the path still
    // lands once below the base.
    qputenv("ORVA_TESK_SERVICE_API", " " + _service->baseUrl().toUtf8() + "/ ");
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    qputenv("ORVA_TESK_SERVICE_API", "http://127.0.0.1:9");
    flow.start();
    QTRY_COMPARE(_requests.size(), 1);
    QCOMPARE(_requests.first().path, QStringLiteral("/v1/events/onboarding"));
}

void TestOnboardingEvents::startedOnOpenAndCliCompleteOnFirstFind()
{
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();

    QTRY_COMPARE(_requests.size(), 1);
    const HttpRequest &started = _requests.first();
    QCOMPARE(started.method, QByteArray("POST"));
    QCOMPARE(started.path, QStringLiteral("/v1/events/onboarding"));
    QCOMPARE(started.header("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(started.body).object();
    QCOMPARE(body,
             (QJsonObject{{QStringLiteral("event"), QStringLiteral("started")},
                          {QStringLiteral("installId"), QStringLiteral("5b0c2a4e-7c41-4a8e-9d1f-0f3c2b6a9e10")}}));

    // A failed check sends nothing; the first find sends "claudecli_complete"; later finds do not.
    QVERIFY(walkTo(flow, harness, 1));
    harness.cliChecks.answerNext(cliMissing());
    QTRY_VERIFY(!flow.state().isCheckingCli);
    QVERIFY(postsSettled(flow));
    QCOMPARE(_requests.size(), 1);
    orva::core::startDetached(flow.checkClaudeCli(), &flow);
    harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
    QTRY_COMPARE(eventsOfKind(QStringLiteral("claudecli_complete")).size(), 1);
    QCOMPARE(eventsOfKind(QStringLiteral("claudecli_complete")).first().value(QStringLiteral("installId")),
             QJsonValue(QStringLiteral("5b0c2a4e-7c41-4a8e-9d1f-0f3c2b6a9e10")));
    orva::core::startDetached(flow.checkClaudeCli(), &flow);
    harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
    QTRY_VERIFY(!flow.state().isCheckingCli);
    QVERIFY(walkTo(flow, harness, 5));
    flow.nextStep();
    QCOMPARE(harness.completed.size(), 1);

    // Any stray post has reached the server once no post is on its way any more.
    QVERIFY(postsSettled(flow));
    QCOMPARE(eventsOfKind(QStringLiteral("started")).size(), 1);
    QCOMPARE(eventsOfKind(QStringLiteral("claudecli_complete")).size(), 1);
    QCOMPARE(_requests.size(), 2);
    QVERIFY(flow.state().startedSent);
    QVERIFY(flow.state().cliEventSent);
}

void TestOnboardingEvents::cliFoundWhileOnWelcomeIsReportedAtOnce()
{
    FlowHarness harness;
    harness.cliChecks.answerAllWith(cliFound(std::nullopt));
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QCOMPARE(flow.state().currentStep, 0);
    QTRY_COMPARE(eventsOfKind(QStringLiteral("claudecli_complete")).size(), 1);
    QCOMPARE(eventsOfKind(QStringLiteral("started")).size(), 1);
}

void TestOnboardingEvents::silentServiceDoesNotHoldTheFlow()
{
    _answer = false;
    FlowHarness harness;
    harness.cliChecks.answerAllWith(cliFound(QStringLiteral("/usr/bin/claude")));
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QTRY_COMPARE(_held.size(), 2);

    // Both posts are still waiting for an answer; the user goes through the whole flow.
    QVERIFY(walkTo(flow, harness, 5));
    flow.nextStep();
    QCOMPARE(harness.completed.size(), 1);
    QCOMPARE(_requests.size(), 2);
}

QTEST_MAIN(TestOnboardingEvents)
#include "test_onboarding_events.moc"
