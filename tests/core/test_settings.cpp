#include "core/settings.h"

#include <QRegularExpression>
#include <QtTest>

using orva::core::AppSettings;
using orva::core::OrderedJson;
using orva::core::ProjectConfig;

namespace {

std::optional<AppSettings> parse(const char *text, QString *error = nullptr)
{
    return AppSettings::fromJson(orva::core::migrateLegacySettings(OrderedJson::parse(text)), error);
}

const QRegularExpression
    kUuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

}  // namespace

class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    void writesCompactJsonInKeyOrder()
    {
        const AppSettings settings({
            .projects = {ProjectConfig("Alpha", "/home/me/alpha", "123:abc", "42"), ProjectConfig("Beta", "", "", "")},
            .activeProjectName = QStringLiteral("Alpha"),
            .autoStart = true,
            .startMinimized = false,
            .skipPermissions = false,
            .formattedAnswers = false,
            .welcomedUsers = {42, 7},
            .installId = QStringLiteral("0b7e5c1e-8a44-4f6c-9d8e-2f1a3b4c5d6e"),
        });
        QCOMPARE(QString::fromStdString(settings.toJson().dump()),
                 QStringLiteral(
                     R"({"projects":[{"name":"Alpha","path":"/home/me/alpha","telegramBotToken":"123:abc",)"
                     R"("telegramUserId":"42"},{"name":"Beta","path":"","telegramBotToken":"","telegramUserId":""}],)"
                     R"("activeProjectName":"Alpha","autoStart":true,"startMinimized":false,)"
                     R"("skipPermissions":false,"formattedAnswers":false,"welcomedUsers":[42,7],)"
                     R"("installId":"0b7e5c1e-8a44-4f6c-9d8e-2f1a3b4c5d6e"})"));
        QCOMPARE(QString::fromStdString(
                     AppSettings().copyWith({.projects = QList<ProjectConfig>{}}).toJson()["activeProjectName"].dump()),
                 QStringLiteral("null"));
    }

    void roundTrips()
    {
        const AppSettings settings({.projects = {ProjectConfig("Ä \"q\"", "C:\\work", "1:x", "9").withModel("opus")},
                                    .activeProjectName = QStringLiteral("Ä \"q\""),
                                    .welcomedUsers = {9007199254740993}});
        const auto back = AppSettings::fromJson(OrderedJson::parse(settings.toJson().dump()));
        QVERIFY(back);
        QCOMPARE(*back, settings);
    }

    // A project's model and daily budget are written only once set, after the other keys.
    void projectModelAndBudgetAreWrittenWhenSet()
    {
        const ProjectConfig plain("A", "/a", "1:x", "9");
        QVERIFY(!plain.toJson().contains("model"));
        QVERIFY(!plain.toJson().contains("dailyBudget"));
        const ProjectConfig set = plain.withModel("sonnet").withDailyBudget(5.5);
        QCOMPARE(QString::fromStdString(set.toJson().dump()),
                 QStringLiteral(R"({"name":"A","path":"/a","telegramBotToken":"1:x","telegramUserId":"9",)"
                                R"("model":"sonnet","dailyBudget":5.5})"));
        const auto back = ProjectConfig::fromJson(OrderedJson::parse(set.toJson().dump()));
        QVERIFY(back);
        QCOMPARE(*back, set);
    }

    // Transcription is written only once it was set up, so everybody else's file keeps its shape;
    // a blank model stands for the default one.
    void voiceTranscriptionRoundTrips()
    {
        const AppSettings plain;
        QVERIFY(!plain.voiceTranscription().enabled());
        QVERIFY(!plain.toJson().contains("voiceTranscription"));

        const orva::core::VoiceTranscription voice{.baseUrl = QStringLiteral("http://127.0.0.1:8080"),
                                                   .model = QStringLiteral("base.en"),
                                                   .apiKey = QStringLiteral("sk-1"),
                                                   .language = QStringLiteral("en")};
        const AppSettings set = plain.copyWith({.voiceTranscription = voice});
        QCOMPARE(QString::fromStdString(set.toJson()["voiceTranscription"].dump()),
                 QStringLiteral("{\"baseUrl\":\"http://127.0.0.1:8080\",\"model\":\"base.en\",\"apiKey\":\"sk-1\","
                                "\"language\":\"en\"}"));
        const auto back = AppSettings::fromJson(OrderedJson::parse(set.toJson().dump()));
        QVERIFY(back);
        QCOMPARE(back->voiceTranscription(), voice);
        QVERIFY(back->voiceTranscription().enabled());
        // Later changes of other fields carry it over.
        QCOMPARE(set.copyWith({.autoStart = true}).voiceTranscription(), voice);

        const auto partial = parse(R"({"voiceTranscription":{"baseUrl":" ","model":null}})");
        QVERIFY(partial);
        QVERIFY(!partial->voiceTranscription().enabled());
        QCOMPARE(partial->voiceTranscription().model, QStringLiteral("whisper-1"));
        QCOMPARE(orva::core::VoiceTranscription{.model = QStringLiteral("  ")}.modelOrDefault(),
                 QStringLiteral("whisper-1"));
    }

    // The keep-ready settings are written only when they differ from the defaults.
    void keepReadySettingsRoundTrip()
    {
        const AppSettings plain;
        QCOMPARE(plain.keepWarmMinutes(), 10);
        QCOMPARE(plain.startClaudeWithBot(), false);
        QVERIFY(!plain.toJson().contains("keepWarmMinutes"));
        QVERIFY(!plain.toJson().contains("startClaudeWithBot"));
        const AppSettings set = plain.copyWith({.keepWarmMinutes = 0, .startClaudeWithBot = true});
        const auto back = AppSettings::fromJson(OrderedJson::parse(set.toJson().dump()));
        QVERIFY(back);
        QCOMPARE(back->keepWarmMinutes(), 0);
        QCOMPARE(back->startClaudeWithBot(), true);
    }

    void defaultsAndFreshInstallIds()
    {
        const AppSettings a;
        QVERIFY(a.projects().isEmpty());
        QVERIFY(!a.activeProjectName());
        QCOMPARE(a.autoStart(), false);
        QCOMPARE(a.startMinimized(), true);
        QCOMPARE(a.skipPermissions(), true);
        QCOMPARE(a.formattedAnswers(), true);
        QVERIFY(a.welcomedUsers().isEmpty());
        QVERIFY2(kUuidV4.match(a.installId()).hasMatch(), qPrintable(a.installId()));
        QVERIFY(AppSettings().installId() != a.installId());

        // Every key absent or null: the defaults, with a fresh id.
        const auto nulls = parse(
            R"({"projects":null,"activeProjectName":null,"autoStart":null,"startMinimized":null,)"
            R"("skipPermissions":null,"formattedAnswers":null,"welcomedUsers":null,"installId":null,"unknown":[1]})");
        QVERIFY(nulls);
        QCOMPARE(nulls->startMinimized(), true);
        QCOMPARE(nulls->formattedAnswers(), true);
        QCOMPARE(nulls->skipPermissions(), true);
        QVERIFY(kUuidV4.match(nulls->installId()).hasMatch());
        const auto project = parse(R"({"projects":[{"name":"A","path":null}]})");
        QVERIFY(project);
        QCOMPARE(project->projects().value(0), ProjectConfig("A", "", "", ""));
    }

    void rejectsWrongTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reasonMentions");
        QTest::newRow("user id as number")
            << QByteArray(R"({"projects":[{"name":"A","telegramUserId":123}]})") << "telegramUserId";
        QTest::newRow("budget negative") << QByteArray(R"({"projects":[{"name":"A","dailyBudget":-1}]})")
                                         << "dailyBudget";
        QTest::newRow("budget as text") << QByteArray(R"({"projects":[{"name":"A","dailyBudget":"5"}]})")
                                        << "dailyBudget";
        QTest::newRow("model as number") << QByteArray(R"({"projects":[{"name":"A","model":4}]})") << "model";
        QTest::newRow("project not an object") << QByteArray(R"({"projects":["A"]})") << "project";
        QTest::newRow("projects an object") << QByteArray(R"({"projects":{}})") << "projects";
        QTest::newRow("switch as string") << QByteArray(R"({"autoStart":"true"})") << "autoStart";
        QTest::newRow("switch as number") << QByteArray(R"({"skipPermissions":1})") << "skipPermissions";
        QTest::newRow("formatting switch as string")
            << QByteArray(R"({"formattedAnswers":"no"})") << "formattedAnswers";
        QTest::newRow("welcomed user as string") << QByteArray(R"({"welcomedUsers":["1"]})") << "welcomedUsers";
        QTest::newRow("welcomed user fractional") << QByteArray(R"({"welcomedUsers":[1.5]})") << "welcomedUsers";
        QTest::newRow("welcomed user too large")
            << QByteArray(R"({"welcomedUsers":[18446744073709551615]})") << "welcomedUsers";
        QTest::newRow("active name as number") << QByteArray(R"({"activeProjectName":3})") << "activeProjectName";
        QTest::newRow("install id as number") << QByteArray(R"({"installId":3})") << "installId";
        QTest::newRow("transcription not an object")
            << QByteArray("{\"voiceTranscription\":\"http://x\"}") << "voiceTranscription";
        QTest::newRow("transcription model as number")
            << QByteArray(R"({"voiceTranscription":{"model":1}})") << "voiceTranscription: \"model\"";
        QTest::newRow("keep-ready time negative") << QByteArray(R"({"keepWarmMinutes":-1})") << "keepWarmMinutes";
        QTest::newRow("keep-ready time as text") << QByteArray(R"({"keepWarmMinutes":"10"})") << "keepWarmMinutes";
        QTest::newRow("keep-ready time over a day") << QByteArray(R"({"keepWarmMinutes":1441})") << "keepWarmMinutes";
        QTest::newRow("start with bot as text")
            << QByteArray(R"({"startClaudeWithBot":"yes"})") << "startClaudeWithBot";
        QTest::newRow("top level array") << QByteArray(R"([1])") << "top level";
        QTest::newRow("not JSON") << QByteArray("{\"projects\":") << "not valid JSON";
        // A damaged file nested far beyond any stack's depth is turned away like any other, also
        // when the deep part is a member nobody reads (migrating inserts next to it).
        constexpr qsizetype kDepth = 1'000'000;
        const QByteArray deep = QByteArray(kDepth, '[') + QByteArray(kDepth, ']');
        QTest::newRow("nested a million deep") << deep << "nested too deeply";
        QTest::newRow("legacy file with a deep extra member") << R"({"projectPath":"/work/shop","extra":)" + deep + "}"
                                                              << "nested too deeply";
    }

    void rejectsWrongTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reasonMentions);
        QString error;
        QVERIFY(!orva::core::settingsFromFileText(json, &error));
        QVERIFY2(error.contains(reasonMentions), qPrintable(error));
    }

    void sharedBotTokens_data()
    {
        QTest::addColumn<QStringList>("tokens");  // one per project, named p0, p1, ...
        QTest::addColumn<QStringList>("shared");  // the pair found, or empty
        QTest::newRow("all different") << QStringList{"1:a", "2:b", "3:c"} << QStringList{};
        QTest::newRow("two without token") << QStringList{"", "1:a", ""} << QStringList{};
        QTest::newRow("second and third") << QStringList{"1:a", "2:b", "2:b"} << QStringList{"p1", "p2"};
        QTest::newRow("first pair in list order") << QStringList{"1:a", "2:b", "2:b", "1:a"} << QStringList{"p0", "p3"};
    }

    void sharedBotTokens()
    {
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, shared);
        QList<ProjectConfig> projects;
        for (int i = 0; i < tokens.size(); ++i)
            projects << ProjectConfig(QStringLiteral("p%1").arg(i), "/p", tokens[i], "1");
        const auto found = orva::core::findSharedBotToken(projects);
        QCOMPARE(found.has_value(), !shared.isEmpty());
        if (found)
            QCOMPARE((QStringList{found->first, found->second}), shared);
    }

    void keepsWelcomedUsersAsASet()
    {
        const auto settings = parse(R"({"welcomedUsers":[5,3,5,-1,3]})");
        QVERIFY(settings);
        QCOMPARE(settings->welcomedUsers(), (QList<qint64>{5, 3, -1}));
    }

    void migratesLegacyLayout_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("active");
        QTest::newRow("folder") << QByteArray(
            R"({"projectPath":"/home/me/app","telegramBotToken":"1:x","autoStart":true})")
                                << QStringList{"Default"} << "/home/me/app"
                                << "Default";
        QTest::newRow("empty") << QByteArray(R"({"projectPath":""})") << QStringList{} << ""
                               << "";
        QTest::newRow("null") << QByteArray(R"({"projectPath":null})") << QStringList{} << ""
                              << "";
        QTest::newRow("projects win") << QByteArray(
            R"({"projectPath":"/old","projects":[{"name":"New","path":"/new"}]})")
                                      << QStringList{"New"} << "/new"
                                      << "";
    }

    void migratesLegacyLayout()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, names);
        QFETCH(QString, path);
        QFETCH(QString, active);
        const auto settings = parse(json.constData());
        QVERIFY(settings);
        QStringList loaded;
        for (const ProjectConfig &p : settings->projects())
            loaded << p.name();
        QCOMPARE(loaded, names);
        if (!names.isEmpty()) {
            const ProjectConfig &first = settings->projects().first();
            QCOMPARE(first.path(), path);
            if (names.first() == "Default") {
                // Nothing else of the old layout is carried over.
                QCOMPARE(first.telegramBotToken(), QString());
                QCOMPARE(first.telegramUserId(), QString());
            }
        }
        QCOMPARE(settings->activeProjectName().value_or(QString()), active);
        const std::string written = settings->toJson().dump();
        QVERIFY(written.find("projectPath") == std::string::npos);
    }

    void copyWithReplacesOnlyWhatIsGiven()
    {
        const AppSettings base({.projects = {ProjectConfig("A", "/a", "", "")},
                                .activeProjectName = QStringLiteral("A"),
                                .startMinimized = false,
                                .welcomedUsers = {1}});
        const AppSettings same = base.copyWith({});
        QCOMPARE(same, base);

        const AppSettings changed = base.copyWith({.activeProjectName = std::optional<QString>(), .autoStart = true});
        QVERIFY(!changed.activeProjectName());
        QCOMPARE(changed.autoStart(), true);
        QCOMPARE(changed.projects(), base.projects());
        QCOMPARE(changed.startMinimized(), false);
        QCOMPARE(changed.welcomedUsers(), QList<qint64>{1});
        QCOMPARE(changed.installId(), base.installId());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
