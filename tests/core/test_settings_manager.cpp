#include "core/log_service.h"
#include "core/settings_manager.h"
#include "core/token_key_store.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <QCoroTask>
#include <QCoroTimer>

#include <sys/stat.h>

using namespace orva::core;
using orva::test::readFile;
using orva::test::TempHome;
using orva::test::writeFile;

namespace {

QString dataDir(const TempHome &home)
{
    return home.path() + QStringLiteral("/.local/share/orva-tesk");
}

QString settingsFile(const TempHome &home)
{
    return dataDir(home) + QStringLiteral("/settings.prod.json");
}

// What a load leaves in use: the settings read, or the defaults it fell back to.
AppSettings loadSettings(SettingsManager &manager)
{
    const Result<AppSettings> loaded = QCoro::waitFor(manager.load());
    return loaded ? *loaded : manager.settings();
}

QStringList names(const AppSettings &settings)
{
    QStringList list;
    for (const ProjectConfig &p : settings.projects())
        list << p.name();
    return list;
}

// A manager with its own log in the temporary home and the system key store
// (which the test environment sends to the key file).
struct Fixture
{
    TempHome home;
    LogService log{home.path()};
    QString logText() const { return QString::fromUtf8(readFile(log.logPath())); }
    std::unique_ptr<SettingsManager> manager(std::unique_ptr<TokenKeyStore> keys = nullptr)
    {
        return std::make_unique<SettingsManager>(log, std::move(keys));
    }
    AppSettings reload() { return loadSettings(*manager()); }
};

// A key store that answers after a trip through the event loop and records
// how many requests were open at once.
class SlowKeyStore final : public TokenKeyStore
{
public:
    TokenKey key{QStringLiteral("slow"), QByteArray(32, 'k')};
    int inFlight = 0;
    int maxInFlight = 0;
    int requests = 0;

    QCoro::Task<QList<TokenKey>> findKeys(QStringList) override { co_return QList<TokenKey>{key}; }
    QCoro::Task<std::optional<TokenKey>> makeKey() override
    {
        ++requests;
        maxInFlight = std::max(maxInFlight, ++inFlight);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --inFlight;
        co_return std::optional<TokenKey>(key);  // a copy: co_return would move from the member
    }
};

// A desktop keyring that can be locked, as the real one behaves: while locked,
// a read answers as if the entry did not exist, and a write fails, unless its
// password prompt is answered, which unlocks the keyring. Its entries outlive
// the stores that use it, like the real keyring outlives a process.
struct Keyring
{
    QHash<QString, QByteArray> entries;
    bool locked = false;
    bool writeUnlocks = false;
    int replaced = 0;  // writes that found the entry already there
};

class LockableKeyring final : public CredentialStore
{
public:
    explicit LockableKeyring(std::shared_ptr<Keyring> keyring) : _keyring(std::move(keyring)) { }
    QCoro::Task<std::optional<QByteArray>> read(QString entry) override
    {
        if (_keyring->locked || !_keyring->entries.contains(entry))
            co_return std::nullopt;
        co_return _keyring->entries.value(entry);
    }
    QCoro::Task<bool> write(QString entry, QByteArray bytes) override
    {
        if (_keyring->locked && !_keyring->writeUnlocks)
            co_return false;
        _keyring->locked = false;
        _keyring->replaced += _keyring->entries.contains(entry) ? 1 : 0;
        _keyring->entries.insert(entry, bytes);
        co_return true;
    }

private:
    std::shared_ptr<Keyring> _keyring;
};

}  // namespace

class TestSettingsManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Never reach a real keyring, also when run outside the test harness.
        qputenv("ORVA_TESK_KEYCHAIN", "off");
    }

    void fileLivesInTheUsersDataFolder()
    {
        TempHome home;
        QCOMPARE(SettingsManager::settingsFilePath(), settingsFile(home));
        QCoreApplication::setApplicationName(QStringLiteral("something-else"));
        QCOMPARE(SettingsManager::settingsFilePath(), settingsFile(home));
        qputenv("XDG_DATA_HOME", (home.path() + "/elsewhere").toUtf8());
        QCOMPARE(SettingsManager::settingsFilePath(), home.path() + "/elsewhere/orva-tesk/settings.prod.json");
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(SettingsManager::settingsFilePath(), settingsFile(home));
    }

    void noFileGivesDefaultsAndWritesNothing()
    {
        Fixture f;
        const AppSettings first = f.reload();
        QVERIFY(first.projects().isEmpty());
        QVERIFY(!first.autoStart());
        QVERIFY(first.startMinimized());
        QVERIFY(first.skipPermissions());
        QVERIFY(first.welcomedUsers().isEmpty());
        QCOMPARE(first.installId().size(), 36);
        QVERIFY(!QFileInfo::exists(settingsFile(f.home)));
        QVERIFY(f.reload().installId() != first.installId());
    }

    void savesCompactOrderedOwnerOnlyFile()
    {
        Fixture f;
        const mode_t usual = ::umask(022);
        auto manager = f.manager();
        loadSettings(*manager);
        QVERIFY(QCoro::waitFor(manager->addProject(ProjectConfig("A", "/a", "", "1"))));

        const QByteArray bytes = readFile(settingsFile(f.home));
        const auto json = OrderedJson::parse(bytes.toStdString());
        QStringList keys;
        for (const auto &item : json.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys,
                 (QStringList{"projects", "activeProjectName", "autoStart", "startMinimized", "skipPermissions",
                              "formattedAnswers", "welcomedUsers", "installId"}));
        QStringList projectKeys;
        for (const auto &item : json["projects"][0].items())
            projectKeys << QString::fromStdString(item.key());
        QCOMPARE(projectKeys, (QStringList{"name", "path", "telegramBotToken", "telegramUserId"}));
        QCOMPARE(bytes, QByteArray::fromStdString(json.dump()));  // compact: no blanks, no line breaks
        QCOMPARE(QFileInfo(settingsFile(f.home)).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(settingsFile(f.home)).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The folder too, by an explicit mode: the umask, which the CLI inherits, is left as it was.
        const QFileInfo folder(QFileInfo(settingsFile(f.home)).absolutePath());
        QCOMPARE(folder.permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(::umask(usual), mode_t(022));

        // The id made at the first load is the one kept.
        QCOMPARE(f.reload().installId(), manager->settings().installId());
    }

    void projectOperations()
    {
        Fixture f;
        auto m = f.manager();
        loadSettings(*m);
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("A", "/a", "", ""))));
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("B", "/b", "", ""))));
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("C", "/c", "", ""))));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("A"));

        // Renaming keeps the place and leaves the active name alone.
        QVERIFY(QCoro::waitFor(m->updateProject("B", ProjectConfig("B2", "/b2", "", "7"))));
        QCOMPARE(names(m->settings()), (QStringList{"A", "B2", "C"}));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("A"));
        QVERIFY(QCoro::waitFor(m->updateProject("A", ProjectConfig("A1", "/a", "", ""))));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("A"));

        // Removing the active project makes the first remaining one active.
        QVERIFY(QCoro::waitFor(m->updateProject("A1", ProjectConfig("A", "/a", "", ""))));
        QVERIFY(QCoro::waitFor(m->removeProject("A")));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("B2"));
        QVERIFY(QCoro::waitFor(m->removeProject("C")));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("B2"));
        QVERIFY(QCoro::waitFor(m->removeProject("B2")));
        QCOMPARE(m->settings().activeProjectName(), std::nullopt);
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("D", "/d", "", ""))));
        QCOMPARE(m->settings().activeProjectName(), std::optional<QString>("D"));

        // Same names: both entries are updated, then both removed; names compare exactly.
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("Twin", "/1", "", ""))));
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("Twin", "/2", "", ""))));
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("twin ", "/3", "", ""))));
        QVERIFY(QCoro::waitFor(m->updateProject("Twin", ProjectConfig("Twin", "/same", "", ""))));
        QCOMPARE(m->settings().projects().at(1).path(), QStringLiteral("/same"));
        QCOMPARE(m->settings().projects().at(2).path(), QStringLiteral("/same"));
        QVERIFY(QCoro::waitFor(m->removeProject("Twin")));
        QCOMPARE(names(m->settings()), (QStringList{"D", "twin "}));

        QVERIFY(QCoro::waitFor(m->updateSkipPermissions(false)));
        const AppSettings reloaded = f.reload();
        QCOMPARE(reloaded, m->settings());
        QVERIFY(!reloaded.skipPermissions());
    }

    void legacyFileIsMigratedAtTheNextSave()
    {
        Fixture f;
        const QByteArray legacy = R"({"projectPath":"/home/me/app","telegramBotToken":"1:old","autoStart":false})";
        QVERIFY(writeFile(settingsFile(f.home), legacy));
        auto m = f.manager();
        const AppSettings loaded = loadSettings(*m);
        QCOMPARE(loaded.projects(), QList<ProjectConfig>{ProjectConfig("Default", "/home/me/app", "", "")});
        QCOMPARE(loaded.activeProjectName(), std::optional<QString>("Default"));
        QCOMPARE(readFile(settingsFile(f.home)), legacy);  // the load writes nothing

        QVERIFY(QCoro::waitFor(m->save()));
        const QByteArray saved = readFile(settingsFile(f.home));
        QVERIFY2(saved.contains(R"("projects":[{"name":"Default","path":"/home/me/app","telegramBotToken":"",)"),
                 saved.constData());
        QVERIFY(!saved.contains("projectPath"));
        QVERIFY(!saved.contains("1:old"));
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("user id as number")
            << QByteArray(R"({"projects":[{"name":"A","telegramBotToken":"99:SECRET","telegramUserId":123}]})");
        QTest::newRow("malformed") << QByteArray(R"({"projects":[{"name":"A","telegramBotToken":"99:SECRET")");
        QTest::newRow("array") << QByteArray(R"(["99:SECRET"])");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"installId\":\"\xff\xfe 99:SECRET\"}");
        QTest::newRow("empty") << QByteArray();
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        Fixture f;
        const QString path = settingsFile(f.home);
        QVERIFY(writeFile(path, content));
        auto m = f.manager();
        const AppSettings loaded = loadSettings(*m);
        QVERIFY(loaded.projects().isEmpty());
        QVERIFY(loaded.skipPermissions());
        QCOMPARE(readFile(path), content);

        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("New", "/new", "", ""))));
        const QStringList kept =
            QDir(dataDir(f.home)).entryList({QStringLiteral("settings.prod.json.unreadable-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = dataDir(f.home) + "/" + kept.first();
        QCOMPARE(readFile(keptPath), content);
        QCOMPARE(names(f.reload()), QStringList{"New"});
        QVERIFY2(f.logText().contains(keptPath), qPrintable(f.logText()));
        QVERIFY(!f.logText().contains("SECRET"));

        // Only the file found at load is kept aside; later saves simply replace.
        QVERIFY(QCoro::waitFor(m->save()));
        QCOMPARE(QDir(dataDir(f.home)).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files).size(), 1);
    }

    void tokensAreProtectedAtRest()
    {
        Fixture f;
        auto m = f.manager();
        loadSettings(*m);
        QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("A", "/a", "123:PLAIN-TOKEN-A", "1"))));
        QVERIFY2(QCoro::waitFor(m->addProject(ProjectConfig("B", "/b", "456:PLAIN-TOKEN-B", "2"))),
                 qPrintable(f.logText()));
        QCOMPARE(m->settings().projects().at(0).telegramBotToken(), QStringLiteral("123:PLAIN-TOKEN-A"));

        const QStringList keyFiles = QDir(dataDir(f.home)).entryList({QStringLiteral("token-*.key")}, QDir::Files);
        QCOMPARE(keyFiles.size(), 1);
        const QByteArray file = readFile(settingsFile(f.home));
        QVERIFY(!file.contains("PLAIN-TOKEN"));
        const auto json = OrderedJson::parse(file.toStdString());
        // Each sealed token names its key: "v2:{id}:" where the key file is "token-{id}.key".
        const std::string named = "v2:" + keyFiles.first().mid(6, 16).toStdString() + ":";
        for (const auto &project : json["projects"])
            QVERIFY(project["telegramBotToken"].get<std::string>().starts_with(named));

        const QString keyFile = dataDir(f.home) + '/' + keyFiles.first();
        QCOMPARE(QFileInfo(keyFile).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(f.logText().count(QStringLiteral("protected with key files")), 1);
        QVERIFY(f.logText().contains(QStringLiteral("ORVA_TESK_KEYCHAIN=off")));

        const AppSettings reloaded = f.reload();
        QCOMPARE(reloaded.projects().at(0).telegramBotToken(), QStringLiteral("123:PLAIN-TOKEN-A"));
        QCOMPARE(reloaded.projects().at(1).telegramBotToken(), QStringLiteral("456:PLAIN-TOKEN-B"));
        QVERIFY(!f.logText().contains(QStringLiteral("PLAIN-TOKEN")));
    }

    // A hand-written file with a plain token, readable by everybody: one load
    // leaves only the sealed form, owner-only.
    void plainTokensAreSealedAtLoad()
    {
        Fixture f;
        const QByteArray plain =
            R"({"projects":[{"name":"Old","path":"/o","telegramBotToken":"777:LEGACY","telegramUserId":"5"}]})";
        QVERIFY(writeFile(settingsFile(f.home), plain));
        QVERIFY(QFile::setPermissions(settingsFile(f.home), QFileDevice::Permissions(0x6644)));
        auto m = f.manager();
        QCOMPARE(loadSettings(*m).projects().at(0).telegramBotToken(), QStringLiteral("777:LEGACY"));

        const QByteArray stored = readFile(settingsFile(f.home));
        QVERIFY(!stored.contains("777:LEGACY"));
        QVERIFY(stored.contains("\"telegramBotToken\":\"v2:"));
        QCOMPARE(QFileInfo(settingsFile(f.home)).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY2(f.logText().contains("was readable by other users"), qPrintable(f.logText()));
        QVERIFY(f.logText().contains("plain bot tokens in " + settingsFile(f.home) + " are now encrypted"));
        QCOMPARE(f.reload().projects().at(0).telegramBotToken(), QStringLiteral("777:LEGACY"));
        QVERIFY(!f.logText().contains(QStringLiteral("777:LEGACY")));

        // A file that holds nothing plain and is private already is left as it is.
        const QDateTime written = QFileInfo(settingsFile(f.home)).lastModified();
        loadSettings(*f.manager());
        QCOMPARE(readFile(settingsFile(f.home)), stored);
        QCOMPARE(QFileInfo(settingsFile(f.home)).lastModified(), written);
        QCOMPARE(f.logText().count("was readable by other users"), 1);
    }

    // The transcription key is a credential like a bot token: a plain one in a hand-written file is
    // sealed at load, a set one is sealed at rest, and neither ever reaches the log.
    void transcriptionKeyIsSealedLikeTokens()
    {
        Fixture f;
        QVERIFY(writeFile(settingsFile(f.home),
                          "{\"voiceTranscription\":{\"baseUrl\":\"http://127.0.0.1:9\","
                          "\"apiKey\":\"sk-PLAIN-VOICE\"}}"));
        auto m = f.manager();
        QCOMPARE(QCoro::waitFor(m->load())->voiceTranscription().apiKey, QStringLiteral("sk-PLAIN-VOICE"));
        QByteArray stored = readFile(settingsFile(f.home));
        QVERIFY2(!stored.contains("sk-PLAIN-VOICE"), stored.constData());
        QVERIFY(stored.contains("\"apiKey\":\"v2:"));
        QCOMPARE(f.reload().voiceTranscription().apiKey, QStringLiteral("sk-PLAIN-VOICE"));

        VoiceTranscription voice = m->settings().voiceTranscription();
        voice.apiKey = QStringLiteral("sk-SECOND-VOICE");
        voice.language = QStringLiteral("de");
        QVERIFY(QCoro::waitFor(m->updateVoiceTranscription(voice)));
        stored = readFile(settingsFile(f.home));
        QVERIFY(!stored.contains("sk-SECOND-VOICE"));
        QCOMPARE(f.reload().voiceTranscription(), voice);
        QVERIFY(!f.logText().contains(QStringLiteral("VOICE")));

        // A key that no longer opens it: empty in memory, its sealed form kept on disk.
        for (const QString &keyFile : QDir(dataDir(f.home)).entryList({QStringLiteral("token-*.key")}, QDir::Files))
            QVERIFY(QFile::remove(dataDir(f.home) + '/' + keyFile));
        auto lost = f.manager();
        QCOMPARE(QCoro::waitFor(lost->load())->voiceTranscription().apiKey, QString());
        QVERIFY(f.logText().contains(QStringLiteral("The API key of voice transcription could not be decrypted")));
        QVERIFY(QCoro::waitFor(lost->updateSkipPermissions(false)));
        QVERIFY(readFile(settingsFile(f.home)).contains(stored.mid(stored.indexOf("\"apiKey\""), 40)));
    }

    void lostKeyEmptiesOnlyThatToken()
    {
        Fixture f;
        {
            auto m = f.manager();
            loadSettings(*m);
            QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("Sealed", "/s", "111:LOST-TOKEN", "11"))));
        }
        // The key goes missing; another project was added by hand with a plain token.
        for (const QString &keyFile : QDir(dataDir(f.home)).entryList({QStringLiteral("token*.key")}, QDir::Files))
            QVERIFY(QFile::remove(dataDir(f.home) + '/' + keyFile));
        auto json = OrderedJson::parse(readFile(settingsFile(f.home)).toStdString());
        const std::string sealed = json["projects"][0]["telegramBotToken"];
        json["projects"].push_back(ProjectConfig("Plain", "/p", "222:KEPT-TOKEN", "22").toJson());
        QVERIFY(writeFile(settingsFile(f.home), QByteArray::fromStdString(json.dump())));

        auto m = f.manager();
        const AppSettings loaded = loadSettings(*m);
        QCOMPARE(loaded.projects(),
                 (QList<ProjectConfig>{ProjectConfig("Sealed", "/s", "", "11"),
                                       ProjectConfig("Plain", "/p", "222:KEPT-TOKEN", "22")}));
        QCOMPARE(loaded.activeProjectName(), std::optional<QString>("Sealed"));
        QVERIFY2(f.logText().contains(QStringLiteral("project \"Sealed\" could not be decrypted")),
                 qPrintable(f.logText()));

        // A later save keeps the unopened form (the key may only be out of
        // reach for now) until the user gives a new token.
        QVERIFY(QCoro::waitFor(m->updateSkipPermissions(false)));
        auto saved = OrderedJson::parse(readFile(settingsFile(f.home)).toStdString());
        QCOMPARE(saved["projects"][0]["telegramBotToken"].get<std::string>(), sealed);
        QVERIFY(QCoro::waitFor(m->updateProject("Sealed", ProjectConfig("Sealed", "/s", "333:NEW-TOKEN", "11"))));
        saved = OrderedJson::parse(readFile(settingsFile(f.home)).toStdString());
        QVERIFY(saved["projects"][0]["telegramBotToken"].get<std::string>() != sealed);
        QCOMPARE(f.reload().projects().at(0).telegramBotToken(), QStringLiteral("333:NEW-TOKEN"));

        for (const char *token : {"LOST-TOKEN", "KEPT-TOKEN", "NEW-TOKEN"}) {
            QVERIFY(!f.logText().contains(QLatin1String(token)));
            QVERIFY(!readFile(settingsFile(f.home)).contains(token));
        }
    }

    // A token sealed with a key that a locked keyring hides survives a save made
    // meanwhile, whether that save's keyring write fails or unlocks the keyring.
    void aLockedKeyringNeverCostsAToken_data()
    {
        QTest::addColumn<bool>("writeUnlocks");
        QTest::newRow("write fails while locked") << false;
        QTest::newRow("write prompt unlocks") << true;
    }

    void aLockedKeyringNeverCostsAToken()
    {
        QFETCH(bool, writeUnlocks);
        Fixture f;
        auto keyring = std::make_shared<Keyring>();
        auto manager = [&] {
            return f.manager(std::make_unique<SystemTokenKeyStore>(dataDir(f.home),
                                                                   std::make_unique<LockableKeyring>(keyring), f.log));
        };
        {
            auto m = manager();
            loadSettings(*m);
            QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("One", "/1", "111:FIRST-TOKEN", "1"))));
        }
        QCOMPARE(keyring->entries.size(), 1);

        keyring->locked = true;
        keyring->writeUnlocks = writeUnlocks;
        {
            auto m = manager();
            QCOMPARE(loadSettings(*m).projects().at(0).telegramBotToken(), QString());
            QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("Two", "/2", "222:SECOND-TOKEN", "2"))));
        }
        QCOMPARE(keyring->replaced, 0);

        keyring->locked = false;
        const AppSettings unlocked = loadSettings(*manager());
        QCOMPARE(unlocked.projects().at(0).telegramBotToken(), QStringLiteral("111:FIRST-TOKEN"));
        QCOMPARE(unlocked.projects().at(1).telegramBotToken(), QStringLiteral("222:SECOND-TOKEN"));
        QCOMPARE(keyring->replaced, 0);
        QVERIFY(!readFile(settingsFile(f.home)).contains("TOKEN"));
    }

    void savesTakeTurnsAndEndWithTheLatestSettings()
    {
        Fixture f;
        auto keys = std::make_unique<SlowKeyStore>();
        SlowKeyStore *store = keys.get();
        auto m = f.manager(std::move(keys));
        loadSettings(*m);

        auto first = m->addProject(ProjectConfig("A", "/a", "1:a", ""));
        auto second = m->addProject(ProjectConfig("B", "/b", "2:b", ""));
        auto third = m->updateSkipPermissions(false);
        QVERIFY(QCoro::waitFor(first));
        QVERIFY(QCoro::waitFor(second));
        QVERIFY(QCoro::waitFor(third));

        QCOMPARE(store->requests, 1);  // made once, by the first save; the others waited their turn
        QCOMPARE(store->maxInFlight, 1);
        auto again = std::make_unique<SlowKeyStore>();
        const AppSettings reloaded = loadSettings(*f.manager(std::move(again)));
        QCOMPARE(reloaded, m->settings());
        QCOMPARE(names(reloaded), (QStringList{"A", "B"}));
        QVERIFY(!reloaded.skipPermissions());
    }

    void saveKilledHalfWayLeavesTheOldFile()
    {
        Fixture f;
        {
            auto m = f.manager();
            loadSettings(*m);
            QVERIFY(QCoro::waitFor(m->addProject(ProjectConfig("A", "/a", "1:a", "1"))));
        }
        const QByteArray before = readFile(settingsFile(f.home));

        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/settings_save_child"), QStringList());
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // killed while writing, not a failed save
        QVERIFY(child.readAllStandardOutput().isEmpty());

        QCOMPARE(readFile(settingsFile(f.home)), before);
        const AppSettings after = f.reload();
        QCOMPARE(after.projects(), QList<ProjectConfig>{ProjectConfig("A", "/a", "1:a", "1")});
    }

    void failedSaveLeavesTheSettingsAsTheFileHasThem()
    {
        Fixture f;
        auto m = f.manager();
        loadSettings(*m);
        // A file where the data folder should be.
        QVERIFY(writeFile(dataDir(f.home), "blocking"));
        const Result<void> added = QCoro::waitFor(m->addProject(ProjectConfig("A", "/a", "", "")));
        QVERIFY(!added);
        QCOMPARE(added.error().kind, ErrorKind::file);
        QVERIFY2(
            added.error().message.startsWith(QStringLiteral("Settings could not be saved to ") + settingsFile(f.home)),
            qPrintable(added.error().message));
        QCOMPARE(names(m->settings()), QStringList{});
        QVERIFY(!QCoro::waitFor(m->updateAutoStart(true)));
        QVERIFY(!m->settings().autoStart());
        const QString entry = f.home.path() + QStringLiteral("/.config/autostart/orva-tesk.desktop");
        QVERIFY(!QFileInfo::exists(entry));  // registration untouched by a failed save

        QVERIFY(QFile::remove(dataDir(f.home)));
        QVERIFY(QCoro::waitFor(m->updateAutoStart(true)));
        QVERIFY(QFileInfo::exists(entry));
        QVERIFY(readFile(entry).contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));
        QCOMPARE(names(f.reload()), QStringList{});
        QVERIFY(QCoro::waitFor(m->updateAutoStart(false)));
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(QCoro::waitFor(m->updateAutoStart(false)));
        QVERIFY(!f.reload().autoStart());
    }
};

QTEST_GUILESS_MAIN(TestSettingsManager)
#include "test_settings_manager.moc"
