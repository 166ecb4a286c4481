// Shipping from the chat against a real git: a temporary repository as the project, a local bare
// repository as its origin, and a stand-in gh on PATH that records how it was called.

#include "bot/reply_texts.h"
#include "bot_harness.h"
#include "support/chat_texts.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

using namespace orva::bot;
using orva::test::answering;
using orva::test::BotHarness;
using orva::test::FakeClaudeScript;

namespace {

const QString kShipCleanText = QStringLiteral("No changes: the working tree matches the last commit.");
const QString kShipNoIdentityText =
    QStringLiteral("Commit not made: git has no author for this repository. Set one at the computer:\n"
                   "git config user.name \"Your Name\"\ngit config user.email you@example.com");

struct ShipGitResult
{
    int exitCode = -1;
    QString out;
};

// git in `folder`, waited for: a test's own set-up, never the bot's.
ShipGitResult shipGit(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(60'000);
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed()};
}

void shipWrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray shipRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestShip final : public QObject
{
    Q_OBJECT

    BotHarness _bot;
    std::unique_ptr<QTemporaryDir> _origin;
    std::unique_ptr<QTemporaryDir> _tools;
    QByteArray _path;

    QString project() const { return _bot.project->path(); }
    QString file(const QString &name) const { return QDir(project()).filePath(name); }
    ShipGitResult git(const QStringList &arguments) const { return shipGit(project(), arguments); }

    // The project as a repository with one commit ("hello.txt"), pushed to a bare origin with
    // main tracking it; the author set in the repository's own configuration.
    void makeRepository()
    {
        _bot.project = std::make_unique<QTemporaryDir>();
        _origin = std::make_unique<QTemporaryDir>();
        QCOMPARE(shipGit(_origin->path(), {"init", "-q", "--bare", "-b", "main"}).exitCode, 0);
        QCOMPARE(git({"init", "-q", "-b", "main"}).exitCode, 0);
        QCOMPARE(git({"config", "user.name", "Test Author"}).exitCode, 0);
        QCOMPARE(git({"config", "user.email", "author@example.test"}).exitCode, 0);
        shipWrite(file("hello.txt"), "hello\n");
        QCOMPARE(git({"add", "hello.txt"}).exitCode, 0);
        QCOMPARE(git({"commit", "-q", "-m", "First"}).exitCode, 0);
        QCOMPARE(git({"remote", "add", "origin", _origin->path()}).exitCode, 0);
        QCOMPARE(git({"push", "-q", "-u", "origin", "main"}).exitCode, 0);
    }

    // A gh on PATH that writes its arguments, one to a line and "--" after each call, to
    // gh-calls.txt; `gh auth status` ends with authExit, `gh pr create` prints a link.
    void installGh(int authExit)
    {
        _tools = std::make_unique<QTemporaryDir>();
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '%1'\n"
                                              "echo -- >> '%1'\n"
                                              "if [ \"$1\" = auth ]; then exit %2; fi\n"
                                              "echo 'Creating pull request for feature-x into main'\n"
                                              "echo https://github.com/owner/repo/pull/7\n")
                                   .arg(ghCalls())
                                   .arg(authExit);
        const QString path = QDir(_tools->path()).filePath(QStringLiteral("gh"));
        shipWrite(path, script.toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", _tools->path().toUtf8() + ':' + _path);
    }
    QString ghCalls() const { return QDir(_tools->path()).filePath(QStringLiteral("gh-calls.txt")); }

    QJsonObject waitForMessage(const QString &start)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                found = _bot.sentMessageStartingWith(start);
                return !found.isEmpty();
            },
            BotHarness::kWait);
        return found;
    }

    int messagesStartingWith(const QString &start) const
    {
        const QStringList texts = _bot.chat();
        return int(
            std::count_if(texts.begin(), texts.end(), [&](const QString &text) { return text.startsWith(start); }));
    }

    static QString buttonData(const QJsonObject &message, const QString &label)
    {
        const QJsonArray rows = message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray();
        for (const QJsonValue &row : rows) {
            for (const QJsonValue &button : row.toArray()) {
                if (button[QStringLiteral("text")].toString() == label)
                    return button[QStringLiteral("callback_data")].toString();
            }
        }
        return {};
    }

    void press(const QJsonObject &message, const QString &label)
    {
        const QString data = buttonData(message, label);
        QVERIFY2(!data.isEmpty(), qPrintable(label));
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, message, data);
    }

    // A prompt whose run plays `script` and then answers `answer`, sent and waited for.
    void runAndWait(const QString &prompt, const QString &answer, FakeClaudeScript script = FakeClaudeScript().init())
    {
        _bot.claude->setForPrompt(prompt, script.text(answer).result(answer));
        _bot.send(prompt);
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(answer), BotHarness::kWait);
    }

    FakeClaudeScript writing(const QList<QPair<QString, QByteArray>> &files)
    {
        FakeClaudeScript script;
        script.init();
        for (const auto &[name, content] : files)
            script.writeFile(file(name), content);
        return script;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing of the machine's git configuration reaches the suite (HOME is private already).
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
        _path = qgetenv("PATH");
    }

    void cleanup()
    {
        _bot.stop();
        _origin.reset();
        _tools.reset();
        qputenv("PATH", _path);
    }

    // A run that wrote files is followed by the card; a run that wrote nothing is not, and /changes
    // shows the tree as it is.
    void aRunThatChangedTheTreeGetsTheCard()
    {
        makeRepository();
        QVERIFY(_bot.start());
        runAndWait(QStringLiteral("edit the files"), QStringLiteral("edited"),
                   writing({{"hello.txt", "hello\nworld\n"}, {"new.txt", "a\nb\nc\n"}}));
        const QJsonObject card = waitForMessage(QStringLiteral("📝"));
        QCOMPARE(card[QStringLiteral("text")].toString(),
                 QStringLiteral("📝 2 files changed · +4 −0\nhello.txt +1 −0\nnew.txt +3 −0"));
        const QStringList chat = _bot.chat();
        QCOMPARE(chat.indexOf(card[QStringLiteral("text")].toString()), chat.indexOf(QStringLiteral("edited")) + 1);
        for (const QString &label :
             {QStringLiteral("🔍 Diff"), QStringLiteral("✅ Commit"), QStringLiteral("📦 Put aside")})
            QVERIFY2(!buttonData(card, label).isEmpty(), qPrintable(label));

        // The tree still has those changes, but this run did not make them: no second card. The
        // run after it proves that nothing more came.
        runAndWait(QStringLiteral("just talk"), QStringLiteral("talked"));
        runAndWait(QStringLiteral("after"), QStringLiteral("after done"));
        QCOMPARE(messagesStartingWith(QStringLiteral("📝")), 1);

        // A run that edits a file already changed counts.
        runAndWait(QStringLiteral("edit again"), QStringLiteral("edited again"),
                   writing({{"hello.txt", "hello\nworld\nagain\n"}}));
        QTRY_COMPARE_WITH_TIMEOUT(messagesStartingWith(QStringLiteral("📝 2 files changed · +5 −0")), 1,
                                  BotHarness::kWait);

        _bot.send(QStringLiteral("/changes"));
        QTRY_COMPARE_WITH_TIMEOUT(messagesStartingWith(QStringLiteral("📝 2 files changed · +5 −0")), 2,
                                  BotHarness::kWait);
        QCOMPARE(git({"checkout", "-q", "--", "hello.txt"}).exitCode, 0);
        QVERIFY(QFile::remove(file("new.txt")));
        _bot.send(QStringLiteral("/changes"));
        QVERIFY(!waitForMessage(kShipCleanText).isEmpty());
    }

    void noCardOutsideGit()
    {
        QVERIFY(_bot.start());
        runAndWait(QStringLiteral("write"), QStringLiteral("written"), writing({{"new.txt", "x\n"}}));
        runAndWait(QStringLiteral("after"), QStringLiteral("after done"));
        QCOMPARE(messagesStartingWith(QStringLiteral("📝")), 0);
        _bot.send(QStringLiteral("/changes"));
        QVERIFY(!waitForMessage(QStringLiteral("This project is not a git repository.")).isEmpty());
    }

    // The diff comes file by file as code blocks of language "diff", a binary file named only;
    // /diff with a path shows that path; a diff too long for a few messages comes as a document.
    void diffPagedAndAsADocument()
    {
        makeRepository();
        QVERIFY(_bot.start());
        runAndWait(QStringLiteral("edit"), QStringLiteral("edited"),
                   writing({{"hello.txt", "hello\nworld\n"}, {"pic.bin", QByteArray("\x89PNG\0\0\1", 7)}}));
        const QJsonObject card = waitForMessage(QStringLiteral("📝"));
        press(card, QStringLiteral("🔍 Diff"));
        const QJsonObject diff = waitForMessage(QStringLiteral("diff --git a/hello.txt"));
        QVERIFY(diff[QStringLiteral("text")].toString().contains(QStringLiteral("\n+world")));
        QVERIFY(diff[QStringLiteral("text")].toString().endsWith(QStringLiteral("📎 pic.bin (binary)")));
        const QJsonArray entities = diff[QStringLiteral("entities")].toArray();
        QCOMPARE(entities.size(), 1);
        QCOMPARE(entities.first()[QStringLiteral("type")].toString(), QStringLiteral("pre"));
        QCOMPARE(entities.first()[QStringLiteral("language")].toString(), QStringLiteral("diff"));

        _bot.send(QStringLiteral("/diff pic.bin"));
        QVERIFY(!waitForMessage(QStringLiteral("📎 pic.bin (binary)")).isEmpty());
        _bot.send(QStringLiteral("/diff ../elsewhere"));
        QVERIFY(!waitForMessage(QStringLiteral("Not shown: ../elsewhere is outside the project.")).isEmpty());

        // About three pages of changes still come as messages, each a diff block within the limit.
        QByteArray medium;
        for (int i = 0; i < 300; ++i)
            medium += "a medium line of text number " + QByteArray::number(i) + "\n";
        shipWrite(file("medium.txt"), medium);
        const int before = int(_bot.chat().size());
        _bot.send(QStringLiteral("/diff medium.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().last().endsWith(QStringLiteral("+a medium line of text number 299")),
                                 BotHarness::kWait);
        const QList<QJsonObject> sent = _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat);
        QVERIFY(sent.size() - before >= 3);
        for (qsizetype i = before; i < sent.size(); ++i) {
            QCOMPARE(sent.at(i)[QStringLiteral("entities")].toArray().first()[QStringLiteral("language")].toString(),
                     QStringLiteral("diff"));
        }

        QByteArray big;
        for (int i = 0; i < 3000; ++i)
            big += "line " + QByteArray::number(i) + " of a change far too long to read in messages\n";
        shipWrite(file("big.txt"), big);
        _bot.send(QStringLiteral("/diff"));
        QVERIFY(_bot.api->waitForCall(QStringLiteral("sendDocument"), 1, std::chrono::milliseconds(BotHarness::kWait)));
        const orva::test::RecordedCall document = _bot.api->lastCall(QStringLiteral("sendDocument"));
        QCOMPARE(document.files.first().fileName, QStringLiteral("changes.diff"));
        const QByteArray content = document.files.first().data;
        QVERIFY(content.contains("+line 2999 of a change"));
        QVERIFY(content.contains("diff --git a/hello.txt b/hello.txt"));
        QVERIFY(content.contains("Binary files /dev/null and b/pic.bin differ"));
    }

    // /commit with a message commits every change of the project folder under the repository's
    // own author; without an author the chat is told how to set one.
    void commitWithATypedMessage()
    {
        makeRepository();
        QVERIFY(_bot.start());
        shipWrite(file("hello.txt"), "hello\nworld\n");
        shipWrite(file("new.txt"), "new\n");
        _bot.send(QStringLiteral("/commit Add the world\n\nAnd a new file."));
        const QJsonObject done = waitForMessage(QStringLiteral("✅ Committed "));
        const QString head = git({"rev-parse", "--short=7", "HEAD"}).out;
        QCOMPARE(done[QStringLiteral("text")].toString(),
                 QStringLiteral("✅ Committed %1 on main: Add the world").arg(head));
        QVERIFY(!buttonData(done, QStringLiteral("⬆️ Push")).isEmpty());
        QCOMPARE(git({"log", "-1", "--format=%an <%ae>|%s|%b"}).out,
                 QStringLiteral("Test Author <author@example.test>|Add the world|And a new file."));
        QCOMPARE(git({"status", "--porcelain"}).out, QString());

        QCOMPARE(git({"config", "--unset", "user.name"}).exitCode, 0);
        QCOMPARE(git({"config", "--unset", "user.email"}).exitCode, 0);
        shipWrite(file("hello.txt"), "changed again\n");
        _bot.send(QStringLiteral("/commit Nobody wrote this"));
        QVERIFY(!waitForMessage(kShipNoIdentityText).isEmpty());
        QCOMPARE(git({"log", "-1", "--format=%s"}).out, QStringLiteral("Add the world"));
    }

    // Without a message Claude drafts one in a read-only run; the chat commits it, edits it by a
    // reply, or cancels it, after which its buttons are spent.
    void commitWithADraftedMessage()
    {
        makeRepository();
        QVERIFY(_bot.start());
        _bot.claude->setStream(answering(QStringLiteral("```\nAdd the world\n\nSays more than hello.\n```")));
        runAndWait(QStringLiteral("edit"), QStringLiteral("edited"), writing({{"hello.txt", "hello\nworld\n"}}));
        press(waitForMessage(QStringLiteral("📝")), QStringLiteral("✅ Commit"));
        const QJsonObject draft = waitForMessage(QStringLiteral("Commit message:"));
        QCOMPARE(draft[QStringLiteral("text")].toString(),
                 QStringLiteral("Commit message:\n\nAdd the world\n\nSays more than hello."));
        const auto invocations = _bot.claude->invocations();
        const QStringList arguments = invocations.last().arguments;
        QCOMPARE(arguments.value(arguments.indexOf(QStringLiteral("--permission-mode")) + 1), QStringLiteral("plan"));
        QVERIFY(!arguments.contains(QStringLiteral("--dangerously-skip-permissions")));
        QVERIFY(!arguments.contains(QStringLiteral("-c")));
        QVERIFY(invocations.last().inputPrompt->contains(QStringLiteral("+world")));
        QCOMPARE(git({"status", "--porcelain"}).out, QStringLiteral("M hello.txt"));

        press(draft, QStringLiteral("✅ Commit"));
        waitForMessage(QStringLiteral("✅ Committed "));
        QCOMPARE(git({"log", "-1", "--format=%s|%b"}).out, QStringLiteral("Add the world|Says more than hello."));
        // Spent: a second press commits nothing.
        press(draft, QStringLiteral("✅ Commit"));
        QTRY_COMPARE_WITH_TIMEOUT(
            _bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
            orva::bot::kExpiredButtonText, BotHarness::kWait);

        // ✏️ Edit: the reply is the message.
        shipWrite(file("hello.txt"), "hello\nthere\n");
        _bot.send(QStringLiteral("/commit"));
        QTRY_COMPARE_WITH_TIMEOUT(messagesStartingWith(QStringLiteral("Commit message:")), 2, BotHarness::kWait);
        const QJsonObject second = _bot.sentMessageStartingWith(QStringLiteral("Commit message:"));
        press(second, QStringLiteral("✏️ Edit"));
        const QJsonObject ask = waitForMessage(QStringLiteral("✏️ Reply to this message"));
        _bot.api->pushReply(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, QStringLiteral("Greet them"),
                            ask);
        QTRY_COMPARE_WITH_TIMEOUT(git({"log", "-1", "--format=%s"}).out, QStringLiteral("Greet them"),
                                  BotHarness::kWait);

        // ❌ Cancel leaves the tree as it was.
        shipWrite(file("hello.txt"), "bye\n");
        _bot.send(QStringLiteral("/commit"));
        QTRY_COMPARE_WITH_TIMEOUT(messagesStartingWith(QStringLiteral("Commit message:")), 3, BotHarness::kWait);
        press(_bot.sentMessageStartingWith(QStringLiteral("Commit message:")), QStringLiteral("❌ Cancel"));
        waitForMessage(QStringLiteral("❌ Commit cancelled."));
        QCOMPARE(git({"status", "--porcelain"}).out, QStringLiteral("M hello.txt"));
    }

    // A branch's first push sets its upstream and lands in the bare origin; a later one counts
    // the commits ahead; a push the remote refuses is shown as refused. Nothing is forced.
    void pushLandsInOriginAndRefusalIsShown()
    {
        makeRepository();
        QVERIFY(_bot.start());
        QCOMPARE(git({"checkout", "-q", "-b", "feature-x"}).exitCode, 0);
        shipWrite(file("hello.txt"), "hello\nfeature\n");
        _bot.send(QStringLiteral("/commit Feature work"));
        press(waitForMessage(QStringLiteral("✅ Committed ")), QStringLiteral("⬆️ Push"));
        const QJsonObject question = waitForMessage(QStringLiteral("Push "));
        QCOMPARE(question[QStringLiteral("text")].toString(), QStringLiteral("Push 1 commit to origin/feature-x?"));
        press(question, QStringLiteral("⬆️ Push"));
        QVERIFY(!waitForMessage(QStringLiteral("⬆️ Pushed 1 commit to origin/feature-x.")).isEmpty());
        QCOMPARE(shipGit(_origin->path(), {"rev-parse", "feature-x"}).out, git({"rev-parse", "HEAD"}).out);
        QCOMPARE(git({"rev-parse", "--abbrev-ref", "@{upstream}"}).out, QStringLiteral("origin/feature-x"));

        for (const char *text : {"two\n", "three\n"}) {
            shipWrite(file("hello.txt"), text);
            QCOMPARE(git({"commit", "-q", "-am", QString::fromLatin1(text).trimmed()}).exitCode, 0);
        }
        _bot.send(QStringLiteral("/push"));
        const QJsonObject two = waitForMessage(QStringLiteral("Push 2 commits to origin/feature-x?"));
        press(two, QStringLiteral("❌ Cancel"));
        QVERIFY(!waitForMessage(QStringLiteral("❌ Push cancelled.")).isEmpty());
        QVERIFY(shipGit(_origin->path(), {"rev-parse", "feature-x"}).out != git({"rev-parse", "HEAD"}).out);

        // Someone else moved main on; the local main is behind and refused.
        QTemporaryDir other;
        QCOMPARE(shipGit(other.path(), {"clone", "-q", _origin->path(), "."}).exitCode, 0);
        shipWrite(QDir(other.path()).filePath(QStringLiteral("theirs.txt")), "theirs\n");
        QCOMPARE(shipGit(other.path(), {"add", "theirs.txt"}).exitCode, 0);
        QCOMPARE(shipGit(other.path(), {"-c", "user.name=O", "-c", "user.email=o@x", "commit", "-q", "-m", "Theirs"})
                     .exitCode,
                 0);
        QCOMPARE(shipGit(other.path(), {"push", "-q", "origin", "main"}).exitCode, 0);
        const QString theirs = shipGit(_origin->path(), {"rev-parse", "main"}).out;
        QCOMPARE(git({"checkout", "-q", "main"}).exitCode, 0);
        shipWrite(file("mine.txt"), "mine\n");
        _bot.send(QStringLiteral("/commit Mine"));
        QTRY_COMPARE_WITH_TIMEOUT(messagesStartingWith(QStringLiteral("✅ Committed ")), 2, BotHarness::kWait);
        _bot.send(QStringLiteral("/push"));
        const QJsonObject mainQuestion = waitForMessage(QStringLiteral("Push 1 commit to origin/main?"));
        press(mainQuestion, QStringLiteral("⬆️ Push"));
        const QString refused =
            waitForMessage(QStringLiteral("⛔ Push refused by origin/main:"))[QStringLiteral("text")].toString();
        QVERIFY2(refused.contains(QStringLiteral("rejected")), qPrintable(refused));
        QCOMPARE(shipGit(_origin->path(), {"rev-parse", "main"}).out, theirs);
    }

    // A remote that cannot be reached is git's error in the chat, at once (nothing waits for a
    // password), with the address's user name and password left out.
    void pushToAnUnreachableRemoteShowsGitsWords()
    {
        makeRepository();
        QVERIFY(_bot.start());
        QCOMPARE(git({"remote", "add", "mirror", "http://me:hunter2@127.0.0.1:9/repo.git"}).exitCode, 0);
        QCOMPARE(git({"checkout", "-q", "-b", "feature-x"}).exitCode, 0);
        QCOMPARE(git({"config", "branch.feature-x.remote", "mirror"}).exitCode, 0);
        QCOMPARE(git({"config", "branch.feature-x.merge", "refs/heads/feature-x"}).exitCode, 0);
        QCOMPARE(git({"update-ref", "refs/remotes/mirror/feature-x", "HEAD"}).exitCode, 0);
        shipWrite(file("hello.txt"), "hello\nfeature\n");
        QCOMPARE(git({"commit", "-q", "-am", "Feature work"}).exitCode, 0);
        _bot.send(QStringLiteral("/push"));
        press(waitForMessage(QStringLiteral("Push 1 commit to mirror/feature-x?")), QStringLiteral("⬆️ Push"));
        const QString failed =
            waitForMessage(QStringLiteral("Push failed to mirror/feature-x:"))[QStringLiteral("text")].toString();
        QVERIFY2(failed.contains(QStringLiteral("http://127.0.0.1:9/repo.git")), qPrintable(failed));
        QVERIFY(!failed.contains(QStringLiteral("hunter2")));
        QVERIFY(!failed.contains(QStringLiteral("me:")));
    }

    // After a push: gh signed in opens the pull request with the commit's title and body; gh not
    // signed in gets the way to enable it and, for a GitHub remote, the compare link.
    void pullRequestThroughGh()
    {
        makeRepository();
        installGh(0);
        QVERIFY(_bot.start());
        QCOMPARE(git({"checkout", "-q", "-b", "feature-x"}).exitCode, 0);
        shipWrite(file("hello.txt"), "hello\nfeature\n");
        QCOMPARE(git({"commit", "-q", "-am", "Feature work\n\nWhy it matters."}).exitCode, 0);
        _bot.send(QStringLiteral("/push"));
        press(waitForMessage(QStringLiteral("Push 1 commit")), QStringLiteral("⬆️ Push"));
        press(waitForMessage(QStringLiteral("⬆️ Pushed")), QStringLiteral("🔀 Open pull request"));
        QVERIFY(
            !waitForMessage(QStringLiteral("🔀 Pull request opened: https://github.com/owner/repo/pull/7")).isEmpty());
        QCOMPARE(QString::fromUtf8(shipRead(ghCalls())),
                 QStringLiteral("auth\nstatus\n--\npr\ncreate\n--title\nFeature work\n--body\nWhy it matters.\n--head\n"
                                "feature-x\n--\n"));
    }

    void pullRequestWithoutGhSignedIn()
    {
        makeRepository();
        installGh(1);
        QVERIFY(_bot.start());
        QCOMPARE(git({"checkout", "-q", "-b", "feature-x"}).exitCode, 0);
        shipWrite(file("hello.txt"), "hello\nfeature\n");
        QCOMPARE(git({"commit", "-q", "-am", "Feature work"}).exitCode, 0);
        _bot.send(QStringLiteral("/push"));
        press(waitForMessage(QStringLiteral("Push 1 commit")), QStringLiteral("⬆️ Push"));
        const QJsonObject pushed = waitForMessage(QStringLiteral("⬆️ Pushed"));
        QCOMPARE(git({"remote", "set-url", "origin", "git@github.com:owner/repo.git"}).exitCode, 0);
        press(pushed, QStringLiteral("🔀 Open pull request"));
        const QString text = waitForMessage(QStringLiteral("To open pull requests"))[QStringLiteral("text")].toString();
        QCOMPARE(text,
                 QStringLiteral("To open pull requests from the chat, install GitHub's gh on the computer and sign "
                                "in with \"gh auth login\".\n\nOr open it in the browser: "
                                "https://github.com/owner/repo/compare/feature-x?expand=1"));
        QVERIFY(!QString::fromUtf8(shipRead(ghCalls())).contains(QStringLiteral("create")));
    }

    // Put aside takes every change (new files too) into a stash named by the time; /stash brings
    // it back and keeps it listed.
    void putAsideAndBringBack()
    {
        makeRepository();
        _bot.startWallTime = QDateTime(QDate(2026, 3, 14), QTime(15, 9));
        QVERIFY(_bot.start());
        runAndWait(QStringLiteral("edit"), QStringLiteral("edited"),
                   writing({{"hello.txt", "hello\nworld\n"}, {"new.txt", "new\n"}}));
        press(waitForMessage(QStringLiteral("📝")), QStringLiteral("📦 Put aside"));
        QVERIFY(!waitForMessage(QStringLiteral("📦 Put aside from the chat at 2026-03-14 15:09. /stash brings it back."))
                     .isEmpty());
        QCOMPARE(git({"status", "--porcelain"}).out, QString());
        QVERIFY(!QFile::exists(file("new.txt")));

        _bot.send(QStringLiteral("/stash"));
        const QJsonObject listing = waitForMessage(QStringLiteral("📦 Put aside (1):"));
        QVERIFY(listing[QStringLiteral("text")].toString().contains(
            QStringLiteral("1. On main: Put aside from the chat at 2026-03-14 15:09")));
        press(listing, QStringLiteral("↩️ 1"));
        QVERIFY(!waitForMessage(QStringLiteral("↩️ Brought back: On main: Put aside from the chat")).isEmpty());
        QCOMPARE(shipRead(file("hello.txt")), QByteArray("hello\nworld\n"));
        QCOMPARE(shipRead(file("new.txt")), QByteArray("new\n"));
        QCOMPARE(git({"stash", "list"}).out.count(QLatin1Char('\n')), 0);
        QVERIFY(!git({"stash", "list"}).out.isEmpty());
    }

    // /file sends a regular file of the project; a path (or a link) leading out, a folder and a
    // missing file get a clear word instead.
    void fileFromTheProject()
    {
        _bot.project = std::make_unique<QTemporaryDir>();
        QTemporaryDir outside;
        shipWrite(QDir(outside.path()).filePath(QStringLiteral("secret.txt")), "secret\n");
        shipWrite(file("notes.md"), "# Notes\n");
        QVERIFY(QDir(project()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(QDir(outside.path()).filePath(QStringLiteral("secret.txt")), file("link.txt")));
        QVERIFY(_bot.start());

        _bot.send(QStringLiteral("/file notes.md"));
        QVERIFY(_bot.api->waitForCall(QStringLiteral("sendDocument"), 1, std::chrono::milliseconds(BotHarness::kWait)));
        const orva::test::RecordedCall sent = _bot.api->lastCall(QStringLiteral("sendDocument"));
        QCOMPARE(sent.files.first().fileName, QStringLiteral("notes.md"));
        QCOMPARE(sent.files.first().data, QByteArray("# Notes\n"));

        const QList<QPair<QString, QString>> refused{
            {QStringLiteral("../secret.txt"), QStringLiteral("Not sent: ../secret.txt is outside the project.")},
            {QStringLiteral("link.txt"), QStringLiteral("Not sent: link.txt is outside the project.")},
            {QStringLiteral("sub"), QStringLiteral("Not sent: sub is not a regular file.")},
            {QStringLiteral("missing.txt"), QStringLiteral("Not sent: missing.txt does not exist.")},
        };
        for (const auto &[path, answer] : refused) {
            _bot.send(QStringLiteral("/file ") + path);
            QVERIFY2(!waitForMessage(answer).isEmpty(), qPrintable(answer));
        }
        QCOMPARE(_bot.api->callCount(QStringLiteral("sendDocument")), 1);
    }

    // A card's button counts only on the card's own message.
    void buttonsAreBoundToTheirCard()
    {
        makeRepository();
        QVERIFY(_bot.start());
        shipWrite(file("hello.txt"), "changed\n");
        _bot.send(QStringLiteral("/changes"));
        const QJsonObject card = waitForMessage(QStringLiteral("📝"));
        const QJsonObject other = _bot.sentMessageStartingWith(QStringLiteral("📝"));
        QJsonObject elsewhere = other;
        elsewhere[QStringLiteral("message_id")] = other[QStringLiteral("message_id")].toInteger() + 100;
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, elsewhere,
                                    buttonData(card, QStringLiteral("📦 Put aside")));
        QTRY_COMPARE_WITH_TIMEOUT(
            _bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
            orva::bot::kExpiredButtonText, BotHarness::kWait);
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kStranger, card,
                                    buttonData(card, QStringLiteral("📦 Put aside")));
        QTRY_COMPARE_WITH_TIMEOUT(_bot.api->callCount(QStringLiteral("answerCallbackQuery")), 2, BotHarness::kWait);
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 orva::bot::kNotAuthorizedButtonText);
        QCOMPARE(git({"stash", "list"}).out, QString());
    }
};

QTEST_MAIN(TestShip)
#include "test_ship.moc"
