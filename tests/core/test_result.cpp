#include "core/result.h"

#include <QtTest>

#include <functional>
#include <optional>

using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

Q_DECLARE_METATYPE(ErrorKind)

namespace {

enum class Made { value, emptyValue, error, unset, voidSuccess, voidError, voidUnset };

// What a result says about itself, read the same way for every kind of result.
struct Reading
{
    bool ok = false;
    ErrorKind kind = ErrorKind::cancelled;
    QString text;  // the value when ok, else the error's text form
};

template <typename T> Reading read(const Result<T> &result, const std::function<QString(const T &)> &show)
{
    if (result.ok())
        return {bool(result), ErrorKind::cancelled, show(*result)};
    return {bool(result), result.error().kind, result.error().textForm()};
}

Reading read(const Result<void> &result)
{
    if (result.ok())
        return {bool(result), ErrorKind::cancelled, QStringLiteral("done")};
    return {bool(result), result.error().kind, result.error().textForm()};
}

Reading make(Made made)
{
    using Found = std::optional<QString>;
    const std::function<QString(const Found &)> show = [](const Found &found) {
        return found.value_or(QStringLiteral("<none>"));
    };
    switch (made) {
    case Made::value:
        return read(Result<Found>(Found(QStringLiteral("/usr/bin/claude"))), show);
    case Made::emptyValue:
        return read(Result<Found>(Found()), show);
    case Made::error:
        return read(Result<Found>(Error{ErrorKind::file, QStringLiteral("Cannot read s.jsonl")}), show);
    case Made::unset:
        return read(Result<Found>(), show);
    case Made::voidSuccess:
        return read(Result<void>::success());
    case Made::voidError:
        return read(Result<void>(Error{ErrorKind::busy, QStringLiteral("Claude is already running")}));
    case Made::voidUnset:
        break;
    }
    return read(Result<void>());
}

}  // namespace

Q_DECLARE_METATYPE(Made)

class TestResult final : public QObject
{
    Q_OBJECT

private slots:
    // A result is a value or an error, never both; an empty optional is a value, not a failure;
    // a result that was never set (a container slot, a wait not yet done) reads as cancelled.
    void resultsReadAsValueOrError_data()
    {
        QTest::addColumn<Made>("made");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("value") << Made::value << true << ErrorKind::cancelled << "/usr/bin/claude";
        QTest::newRow("empty value") << Made::emptyValue << true << ErrorKind::cancelled << "<none>";
        QTest::newRow("error") << Made::error << false << ErrorKind::file << "Exception: Cannot read s.jsonl";
        QTest::newRow("never set") << Made::unset << false << ErrorKind::cancelled << "Exception: No result";
        QTest::newRow("void success") << Made::voidSuccess << true << ErrorKind::cancelled << "done";
        QTest::newRow("void error") << Made::voidError << false << ErrorKind::busy
                                    << "Exception: Claude is already running";
        QTest::newRow("void never set") << Made::voidUnset << false << ErrorKind::cancelled << "Exception: No result";
    }

    void resultsReadAsValueOrError()
    {
        QFETCH(Made, made);
        QFETCH(bool, ok);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, text);
        const Reading reading = make(made);
        QCOMPARE(reading.ok, ok);
        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.text, text);
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "test_result.moc"
