#include "bot/reply_texts.h"

#include "bot/text_helpers.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace orva::bot {

const QString kNotAuthorizedText = QStringLiteral("You are not authorized to use this bot.");
const QString kNotAuthorizedButtonText = QStringLiteral("Not authorized");
const QString kRunAnywayButton = QStringLiteral("▶️ Run anyway");

QString budgetDollars(double usd)
{
    return QLatin1Char('$') + QString::number(usd, 'f', 2);
}

double raisedBudget(double usd)
{
    return usd * 2;
}

QString budgetUsedText(double budget, double spent)
{
    return QStringLiteral("💰 Today's budget of %1 is used (%2). Messages wait until tomorrow.")
        .arg(budgetDollars(budget), budgetDollars(spent));
}

QString budgetNearlyUsedText(double budget, double spent)
{
    return QStringLiteral("💰 %1 % of today's budget of %2 is used (%3).")
        .arg(int(std::floor(spent / budget * 100 + 1e-6)))
        .arg(budgetDollars(budget), budgetDollars(spent));
}

QString raiseBudgetButton(double budget)
{
    const double raised = raisedBudget(budget);
    // Whole dollars without cents: "$10".
    const QString amount =
        raised == double(qint64(raised)) ? QStringLiteral("$%1").arg(qint64(raised)) : budgetDollars(raised);
    return QStringLiteral("➕ Raise to ") + amount;
}

const QString kExpiredButtonText = QStringLiteral("This request has expired");
const QString kBusyText =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
const QString kSomethingWentWrongText = QStringLiteral("Something went wrong. Please try again.");
const QString kHeldWhileStoppingText =
    QStringLiteral("⏸️ The bot is stopping on the computer; this message runs when it starts again.");
const QString kHeldWhileStoppingActivity = QStringLiteral("Message kept for the next start: the bot is stopping");
const QString kTellClaudeNowButton = QStringLiteral("➕ Tell Claude now");
const QString kSentToRunningText = QStringLiteral("Sent to the running task.");
const QString kQueueFullText = QStringLiteral(
    "⛔ Not queued: 20 messages are already waiting. Send /queue to see them, or \"/cancel all\" to clear them.");
const QString kReactionAccepted = QStringLiteral("👀");
const QString kReactionDone = QStringLiteral("👍");
const QString kReactionFailed = QStringLiteral("👎");
const QString kUnsupportedMessageText =
    QStringLiteral("I can work with text, photos, documents and audio — add a caption to send this one.");
const QString kBotNotRunningError = QStringLiteral("Bot is not running");

const QString kSignedOutText = QStringLiteral(
    "🔑 Claude Code on the computer is not signed in, or its sign-in has expired. On the computer, run "
    "\"claude\" once in a terminal and sign in (on a machine without a browser: \"claude setup-token\"), then send "
    "your message again.");
const QString kSignedOutActivity =
    QStringLiteral("Claude is not signed in on this computer: run claude once to sign in");

bool isSignedOutText(const QString &text)
{
    return text.contains(QStringLiteral("Please run /login")) || text.startsWith(QStringLiteral("Not logged in"));
}

QString queuedText(int ahead)
{
    return QStringLiteral("⏳ Queued — runs after the current one (%1 ahead).").arg(ahead);
}

QString queuedTogetherText(int count, int ahead)
{
    if (count <= 1)
        return queuedText(ahead);
    return QStringLiteral("⏳ Queued — %1 messages, run after the current one (%2 ahead).").arg(count).arg(ahead);
}

QString quotedPrompt(const QString &prompt)
{
    const QString firstLine = prompt.trimmed().section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("“%1”").arg(truncateText(firstLine, 60));
}

QString replayedAfterRestartText(const QString &prompt)
{
    return QStringLiteral("▶️ Running your message from before the restart: %1").arg(quotedPrompt(prompt));
}

QString tooOldAfterRestartText(const QString &prompt)
{
    return QStringLiteral("⚠️ Not run, older than an hour: %1").arg(quotedPrompt(prompt));
}

QString interruptedByRestartText(const QString &prompt)
{
    return QStringLiteral("⚠️ The run of %1 was interrupted by a restart; send it again to retry.")
        .arg(quotedPrompt(prompt));
}

QString stoppedUnexpectedlyText(int exitCode)
{
    return QStringLiteral("⚠️ Claude stopped unexpectedly (exit %1).").arg(exitCode);
}

QString stoppedUnexpectedlyActivity(int exitCode)
{
    return QStringLiteral("Claude stopped unexpectedly (exit %1)").arg(exitCode);
}

namespace {

// A usage-limit notice is one line or two; an answer about limits is longer.
constexpr qsizetype kUsageLimitNoticeLength = 400;

}  // namespace

bool isUsageLimitText(const QString &text)
{
    if (text.size() > kUsageLimitNoticeLength)
        return false;
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("usage limit")) || lower.contains(QLatin1String("limit reached"))
        || lower.contains(QLatin1String("hit your limit"));
}

std::optional<QDateTime> usageLimitResetTime(const QString &text, const QDateTime &now)
{
    static const QRegularExpression epoch(QStringLiteral("\\|\\s*(\\d{9,13})\\b"));
    if (const QRegularExpressionMatch m = epoch.match(text); m.hasMatch()) {
        qint64 value = m.captured(1).toLongLong();
        if (value > 100'000'000'000LL)
            value /= 1000;  // milliseconds
        return QDateTime::fromSecsSinceEpoch(value, now.timeZone());
    }
    static const QRegularExpression clock(
        QStringLiteral("\\bresets?\\s+(?:at\\s+)?(\\d{1,2})(?::(\\d{2}))?\\s*([ap]\\.?m\\.?)?(?:\\s*\\(([^)]+)\\))?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = clock.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int hour = m.captured(1).toInt();
    const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    const QString half = m.captured(3).toLower();
    if (!half.isEmpty()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (half.startsWith(QLatin1Char('p')) ? 12 : 0);
    }
    if (hour > 23 || minute > 59)
        return std::nullopt;
    QTimeZone zone = now.timeZone();
    if (const QString named = m.captured(4).trimmed(); !named.isEmpty()) {
        const QTimeZone given(named.toUtf8());
        if (given.isValid())
            zone = given;
    }
    const QDateTime there = now.toTimeZone(zone);
    QDateTime reset(there.date(), QTime(hour, minute), zone);
    if (reset <= there)
        reset = QDateTime(there.date().addDays(1), QTime(hour, minute), zone);
    return reset.toTimeZone(now.timeZone());
}

QString usageLimitText(const std::optional<QDateTime> &resetsAt, const QDateTime &now)
{
    const QString start = QStringLiteral("⏳ Claude's usage limit is reached. ");
    if (!resetsAt || !resetsAt->isValid())
        return start + QStringLiteral("Please try again later.");
    const QDateTime at = resetsAt->toTimeZone(now.timeZone());
    // The zone is named: the phone may be in another one than the computer.
    QString time = at.toString(QStringLiteral("HH:mm"));
    if (const QString zone = at.timeZoneAbbreviation(); !zone.isEmpty())
        time += QStringLiteral(" (%1)").arg(zone);
    const qint64 days = now.date().daysTo(at.date());
    if (days <= 0)
        return start + QStringLiteral("It resets at %1.").arg(time);
    if (days == 1)
        return start + QStringLiteral("It resets tomorrow at %1.").arg(time);
    return start
        + QStringLiteral("It resets on %1 at %2.")
              .arg(QLocale::c().toString(at.date(), QStringLiteral("ddd d MMM")), time);
}

}  // namespace orva::bot
