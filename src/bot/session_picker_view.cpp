#include "bot/session_picker_view.h"

#include <algorithm>

namespace orva::bot {

using namespace orva::telegram;

namespace {

constexpr qsizetype kShownPromptLength = 50;

}  // namespace

QString formatAge(const QDateTime &time, const QDateTime &now)
{
    // A file stamped a little in the future (clock changes) counts as just written.
    const qint64 minutes = std::max<qint64>(0, time.msecsTo(now) / 60'000);
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1h ago").arg(hours);
    return QStringLiteral("%1d ago").arg(hours / 24);
}

QString keycap(int digit)
{
    return QString::number(digit) + QChar(0xfe0f) + QChar(0x20e3);
}

qint64 sizeInKilobytes(qint64 bytes)
{
    return (bytes + 512) / 1024;
}

QString shownPrompt(const QString &firstPrompt)
{
    QString shown = firstPrompt;
    if (shown.size() > kShownPromptLength) {
        qsizetype cut = kShownPromptLength;
        // Half of a surrogate pair would reach Telegram as a broken character.
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown = shown.left(cut) + QStringLiteral("...");
    }
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

bool fitsCallbackData(const QString &data)
{
    return data.toUtf8().size() <= kMaxCallbackDataBytes;
}

SessionPicker buildSessionPicker(const QList<orva::claude::SessionSummary> &sessions, const QDateTime &now)
{
    SessionPicker picker;
    QStringList lines{QStringLiteral("⚠️ Context is full. Choose a session:\n"),
                      QStringLiteral("🆕 Start Fresh - Begin new conversation")};
    picker.keyboard.inlineKeyboard.append({InlineKeyboardButton{QStringLiteral("🆕 Start Fresh"), kNewSessionData, {}}});

    int shown = 0;
    for (const orva::claude::SessionSummary &session : sessions) {
        if (shown == kMaxPickerSessions)
            break;
        const QString data = kSessionDataPrefix + session.id;
        // An id that begins with "-" would reach the CLI's command line as an option of its own.
        if (!fitsCallbackData(data) || session.id.startsWith(QLatin1Char('-'))) {
            picker.leftOut << session.id;
            continue;
        }
        ++shown;
        const QString age = formatAge(session.modified, now);
        lines << QStringLiteral("\n%1 %2 • %3KB\n└ \"%4\"")
                     .arg(keycap(shown), age, QString::number(sizeInKilobytes(session.sizeBytes)),
                          shownPrompt(session.firstPrompt));
        picker.keyboard.inlineKeyboard.append(
            {InlineKeyboardButton{QStringLiteral("%1 Resume (%2)").arg(keycap(shown), age), data, {}}});
    }
    picker.text = lines.join(QLatin1Char('\n'));
    return picker;
}

}  // namespace orva::bot
