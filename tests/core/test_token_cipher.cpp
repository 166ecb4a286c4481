#include "core/token_cipher.h"

#include <QtTest>

using namespace orva::core;

class TestTokenCipher final : public QObject
{
    Q_OBJECT

private slots:
    void sealsAndOpens()
    {
        const QByteArray key = newTokenKey();
        QCOMPARE(key.size(), tokenKeySize());
        const QString token = QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
        const QString sealed = sealToken(key, token);
        QVERIFY(isSealedToken(sealed));
        QVERIFY(!sealed.contains(token));
        QVERIFY(!sealed.contains(QStringLiteral("AAHdq")));
        QCOMPARE(openToken(key, sealed), std::optional<QString>(token));
        // A fresh nonce every time.
        QVERIFY(sealToken(key, token) != sealed);
        QCOMPARE(sealToken(key, QString()), QString());
    }

    void sealedTokensNameTheirKey_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<QString>>("keyId");
        const QByteArray key = QByteArray(32, 'k');
        QTest::newRow("unnamed key") << sealToken(key, QStringLiteral("1:secret")) << std::optional<QString>(QString());
        QTest::newRow("named key") << sealToken(key, QStringLiteral("1:secret"), QStringLiteral("0123abcd"))
                                   << std::optional<QString>(QStringLiteral("0123abcd"));
        QTest::newRow("plain") << QStringLiteral("1:secret") << std::optional<QString>();
        QTest::newRow("no name") << QStringLiteral("v2::AAAA") << std::optional<QString>();
        QTest::newRow("name not closed") << QStringLiteral("v2:abc") << std::optional<QString>();
        QTest::newRow("odd name") << QStringLiteral("v2:a/b:AAAA") << std::optional<QString>();
    }

    void sealedTokensNameTheirKey()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<QString>, keyId);
        QCOMPARE(sealedTokenKeyId(stored), keyId);
        QCOMPARE(isSealedToken(stored), keyId.has_value());
        if (keyId)
            QCOMPARE(openToken(QByteArray(32, 'k'), stored), std::optional<QString>(QStringLiteral("1:secret")));
    }

    void keyNames()
    {
        const QString id = newTokenKeyId();
        QCOMPARE(id.size(), 16);
        QVERIFY(isValidTokenKeyId(id));
        QVERIFY(newTokenKeyId() != id);
        QVERIFY(sealToken(QByteArray(32, 'k'), QStringLiteral("1:secret"), QStringLiteral("a:b")).isEmpty());
    }

    void refusesWhatItCannotOpen_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("otherKey");
        const QByteArray key = QByteArray(32, 'k');
        const QString sealed = sealToken(key, QStringLiteral("1:secret"));
        QTest::newRow("plain token") << QStringLiteral("1:secret") << false;
        QTest::newRow("other key") << sealed << true;
        QString flipped = sealed;
        flipped[flipped.size() - 3] =
            flipped[flipped.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("changed byte") << flipped << false;
        QTest::newRow("too short") << QStringLiteral("v1:AAAA") << false;
        QTest::newRow("not base64") << QStringLiteral("v1:***") << false;
    }

    void refusesWhatItCannotOpen()
    {
        QFETCH(QString, stored);
        QFETCH(bool, otherKey);
        const QByteArray key = otherKey ? QByteArray(32, 'o') : QByteArray(32, 'k');
        QVERIFY(!openToken(key, stored));
    }
};

QTEST_GUILESS_MAIN(TestTokenCipher)
#include "test_token_cipher.moc"
