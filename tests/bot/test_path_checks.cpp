#include "bot/path_checks.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <unistd.h>

using namespace orva::bot;
using orva::test::writeFile;

namespace {

const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(20, 'x');

}  // namespace

// Real folders in a temporary one: <root>/project, <root>/tmp (the temporary folder) and
// <root>/elsewhere, with links between them.
class TestPathChecks final : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    QString _project;
    QString _temp;
    QString _elsewhere;

    QString at(const QString &relative) const { return _root.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        // The root resolved, so expected paths compare with resolved ones.
        const QString root = QFileInfo(_root.path()).canonicalFilePath();
        _project = root + QStringLiteral("/project");
        _temp = root + QStringLiteral("/tmp");
        _elsewhere = root + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(_project + QStringLiteral("/src")));
        QVERIFY(QDir().mkpath(_temp));
        QVERIFY(QDir().mkpath(_elsewhere + QStringLiteral("/deep")));
        QVERIFY(QFile::link(_elsewhere + QStringLiteral("/deep"), _project + QStringLiteral("/out")));
        QVERIFY(QFile::link(_project + QStringLiteral("/src"), _project + QStringLiteral("/in")));
        QVERIFY(QDir().mkpath(_project + QStringLiteral("-sibling")));

        QVERIFY(writeFile(_project + QStringLiteral("/shot.png"), kPng));
        QVERIFY(writeFile(_temp + QStringLiteral("/shot.png"), kPng));
        QVERIFY(writeFile(_elsewhere + QStringLiteral("/id_rsa.png"), kPng));
        QVERIFY(writeFile(_project + QStringLiteral("/photo.jpg"), QByteArray("\xff\xd8\xff\xe0", 4) + "JFIF"));
        QVERIFY(writeFile(_project + QStringLiteral("/anim.gif"), "GIF89a....."));
        QVERIFY(writeFile(_project + QStringLiteral("/pic.webp"), QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)));
        QVERIFY(writeFile(_project + QStringLiteral("/notes.png"), "just text"));
        QVERIFY(writeFile(_project + QStringLiteral("/empty.png"), ""));
        QVERIFY(writeFile(_project + QStringLiteral("/riff.webp"), QByteArray("RIFF\x10\0\0\0WAVE", 12)));
        QVERIFY(QDir().mkpath(_project + QStringLiteral("/folder.png")));
        QVERIFY(QFile::link(_elsewhere + QStringLiteral("/id_rsa.png"), _project + QStringLiteral("/key.png")));
        QVERIFY(QFile::link(_project + QStringLiteral("/shot.png"), _project + QStringLiteral("/alias.png")));
    }

    void resolvesLikeTheSystem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");  // {p}: project, {e}: elsewhere
        QTest::newRow("relative") << "src/app.py"
                                  << "{p}/src/app.py";
        QTest::newRow("dots") << "./src/../src/./app.py"
                              << "{p}/src/app.py";
        QTest::newRow("absolute inside") << "{p}/src/app.py"
                                         << "{p}/src/app.py";
        QTest::newRow("dots climb out") << "src/../../elsewhere/x"
                                        << "{e}/x";
        QTest::newRow("link out") << "out/new.txt"
                                  << "{e}/deep/new.txt";
        QTest::newRow("dot-dot after a link leaves from its target") << "out/../id_rsa.png"
                                                                     << "{e}/id_rsa.png";
        QTest::newRow("link in") << "in/app.py"
                                 << "{p}/src/app.py";
        QTest::newRow("missing folders") << "new/dir/file"
                                         << "{p}/new/dir/file";
    }

    void resolvesLikeTheSystem()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        path.replace(QStringLiteral("{p}"), _project);
        expected.replace(QStringLiteral("{p}"), _project).replace(QStringLiteral("{e}"), _elsewhere);
        QCOMPARE(resolvedPath(path, _project), expected);
    }

    void insideTheProject_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("file") << "src/app.py" << true;
        QTest::newRow("new file in a new folder") << "a/b/c.txt" << true;
        QTest::newRow("the folder itself") << "." << false;
        QTest::newRow("climbing out") << "../elsewhere/x" << false;
        QTest::newRow("sibling with the same start") << "../project-sibling/x" << false;
        QTest::newRow("through a link out") << "out/x" << false;
        QTest::newRow("through a link in") << "in/x" << true;
        QTest::newRow("absolute outside") << "/etc/passwd" << false;
    }

    void insideTheProject()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(isInsideFolder(path, _project), inside);
    }

    void shownPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("outside");
        QTest::newRow("relative") << "src/app.py"
                                  << "src/app.py" << false;
        QTest::newRow("absolute inside, cleaned") << "{p}/./src//x/../app.py"
                                                  << "src/app.py" << false;
        QTest::newRow("dots leading out") << "{p}/src/../../elsewhere/key"
                                          << "{e}/key" << true;
        QTest::newRow("relative dots leading out") << "../../etc/passwd"
                                                   << "{r}/etc/passwd" << true;
        QTest::newRow("looks inside, its link leads out") << "out/x.txt"
                                                          << "out/x.txt" << true;
        QTest::newRow("elsewhere") << "/etc/hosts"
                                   << "/etc/hosts" << true;
    }

    void shownPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(bool, outside);
        path.replace(QStringLiteral("{p}"), _project);
        text.replace(QStringLiteral("{e}"), _elsewhere)
            .replace(QStringLiteral("{r}"), QDir::cleanPath(_project + QStringLiteral("/../..")));
        const ShownPath shown = shownPath(path, _project);
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.outside, outside);
    }

    void shortensInTheMiddle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "src/app.py" << 10 << "src/app.py";
        QTest::newRow("keeps the file name") << "very/long/folder/names/here/app.py" << 20 << "very/long/…re/app.py";
        QTest::newRow("keeps half the room for the end")
            << "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o.py" << 15 << "a/b/c/d…/n/o.py";
        QTest::newRow("a name longer than the room keeps its end")
            << "src/" + QString(30, 'n') + ".py" << 12 << "…" + QString(8, 'n') + ".py";
    }

    void shortensInTheMiddle()
    {
        QFETCH(QString, path);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString shortened = shortenPathMiddle(path, limit);
        QCOMPARE(shortened, expected);
        QVERIFY(shortened.size() <= limit);
    }

    void imagesLeaveOnlyFromTheProject_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal");  // empty: sent
        QTest::addColumn<QString>("upload");
        QTest::newRow("png in the project") << "{p}/shot.png"
                                            << ""
                                            << "{p}/shot.png";
        QTest::newRow("png in the temporary folder") << "{t}/shot.png"
                                                     << ""
                                                     << "{t}/shot.png";
        QTest::newRow("jpeg") << "{p}/photo.jpg"
                              << ""
                              << "{p}/photo.jpg";
        QTest::newRow("gif") << "{p}/anim.gif"
                             << ""
                             << "{p}/anim.gif";
        QTest::newRow("webp") << "{p}/pic.webp"
                              << ""
                              << "{p}/pic.webp";
        QTest::newRow("link inside to inside sends the target") << "{p}/alias.png"
                                                                << ""
                                                                << "{p}/shot.png";
        QTest::newRow("elsewhere") << "{e}/id_rsa.png"
                                   << "outside the project"
                                   << "";
        QTest::newRow("link inside to elsewhere") << "{p}/key.png"
                                                  << "outside the project"
                                                  << "";
        QTest::newRow("dots leading out") << "{p}/../elsewhere/id_rsa.png"
                                          << "outside the project"
                                          << "";
        QTest::newRow("a folder") << "{p}/folder.png"
                                  << "not a regular file"
                                  << "";
        QTest::newRow("text named png") << "{p}/notes.png"
                                        << "not a PNG, JPEG, GIF or WebP image"
                                        << "";
        QTest::newRow("empty") << "{p}/empty.png"
                               << "not a PNG, JPEG, GIF or WebP image"
                               << "";
        QTest::newRow("RIFF that is no WebP") << "{p}/riff.webp"
                                              << "not a PNG, JPEG, GIF or WebP image"
                                              << "";
    }

    void imagesLeaveOnlyFromTheProject()
    {
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        QFETCH(QString, upload);
        const auto fill = [this](QString text) {
            return text.replace(QStringLiteral("{p}"), _project)
                .replace(QStringLiteral("{t}"), _temp)
                .replace(QStringLiteral("{e}"), _elsewhere);
        };
        const ImageCheck check = checkImageForUpload(fill(path), _project, _temp);
        QCOMPARE(check.refusal.value_or(QString()), refusal);
        QCOMPARE(check.upload, fill(upload));
    }

    void anotherUsersImageInTheTemporaryFolderStays()
    {
        if (::getuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString path = _temp + QStringLiteral("/theirs.png");
        QVERIFY(writeFile(path, kPng));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 12345, 12345), 0);
        QCOMPARE(checkImageForUpload(path, _project, _temp).refusal.value_or(QString()),
                 QStringLiteral("not owned by you"));
    }
};

QTEST_GUILESS_MAIN(TestPathChecks)
#include "test_path_checks.moc"
