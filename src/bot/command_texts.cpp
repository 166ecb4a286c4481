#include "bot/command_texts.h"

#include <QStringList>

namespace orva::bot {

namespace {

// The window assumed when the CLI names none.
constexpr qint64 kDefaultContextWindow = 200'000;
constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

QString welcomeText(const QString &helpUrl)
{
    const QStringList lines{
        QStringLiteral("🚀 *Welcome to Orva Tesk!*"),
        QString(),
        QStringLiteral("I'm your personal coding assistant, powered by Claude Code running on your computer."),
        QString(),
        QStringLiteral("*Quick tips to get started:*"),
        QStringLiteral("• Send me any coding task and I'll execute it in your project"),
        QStringLiteral("• Use clear, specific instructions for best results"),
        QStringLiteral("• I work best with version control (git) so you can review changes"),
        QString(),
        QStringLiteral("💡 *Pro tip:* When you code without me in this folder, use `claude -c` in your terminal for "
                       "best continuity. This continues the same session so Claude remembers our previous work."),
        QString(),
        QStringLiteral("*Try something like:*"),
        QStringLiteral("• \"Fix the TypeScript errors in src/\""),
        QStringLiteral("• \"Add input validation to the login form\""),
        QStringLiteral("• \"Run the tests and fix any failures\""),
        QString(),
        QStringLiteral("*To cancel a command:*"),
        QStringLiteral("• \"/cancel\""),
        QString(),
        QStringLiteral("📖 [Help & Guides](") + helpUrl + QLatin1Char(')'),
        QString(),
        QStringLiteral("Happy coding! 💻"),
    };
    return lines.join(QLatin1Char('\n'));
}

QString helpText()
{
    const QStringList lines{
        QStringLiteral("Commands:"),
        QStringLiteral("/start - Welcome message"),
        QStringLiteral("/status - Show bot status"),
        QStringLiteral("/context - Show context size"),
        QStringLiteral("/session - Show current session"),
        QStringLiteral("/session clear - Reset to auto"),
        QStringLiteral("/stub - Strip large attachments from session"),
        QStringLiteral("/cancel - Cancel current operation"),
        QStringLiteral("/help - Show this help"),
    };
    return lines.join(QLatin1Char('\n'));
}

QList<telegram::BotCommand> botCommands()
{
    return {
        {QStringLiteral("start"), QStringLiteral("Welcome message")},
        {QStringLiteral("status"), QStringLiteral("Show bot status")},
        {QStringLiteral("context"), QStringLiteral("Show context size")},
        {QStringLiteral("session"), QStringLiteral("Show current session")},
        {QStringLiteral("stub"), QStringLiteral("Strip large attachments from session")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel current operation")},
        {QStringLiteral("help"), QStringLiteral("Show this help")},
    };
}

QString statusText(bool busy, const QString &projectPath)
{
    return QStringLiteral("Bot Status: Running\nClaude: %1\nProject: %2")
        .arg(busy ? QStringLiteral("Processing") : QStringLiteral("Ready"), projectPath);
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

QString megabytes(qint64 bytes)
{
    return oneDecimal(double(bytes) / kBytesPerMegabyte);
}

QString windowSize(qint64 tokens)
{
    // "200k", "1M", "1.5M": whole thousands or millions where they fit, else one decimal.
    const auto scaled = [](qint64 value, qint64 unit, const char *suffix) {
        const QString number = value % unit == 0 ? QString::number(value / unit) : oneDecimal(double(value) / unit);
        return number + QLatin1String(suffix);
    };
    if (tokens >= 1'000'000)
        return scaled(tokens, 1'000'000, "M");
    if (tokens >= 1'000)
        return scaled(tokens, 1'000, "k");
    return QString::number(tokens);
}

QString contextText(const orva::claude::ContextMeasurement &measure)
{
    const qint64 window = measure.contextWindow.value_or(kDefaultContextWindow);
    const double percent = double(measure.contextTokens) / double(window) * 100.0;
    return QStringLiteral("Context: %1 tokens (%2% of %3)\n├ Cache read: %4\n└ Cache create: %5")
        .arg(QString::number(measure.contextTokens), oneDecimal(percent), windowSize(window),
             QString::number(measure.cacheRead), QString::number(measure.cacheCreation));
}

QString stubText(const orva::claude::StubResult &result)
{
    return QStringLiteral("Done.\nSession: %1...\nStubbed %2 attachment(s)\n%3 MB to %4 MB (saved %5 MB)\n"
                          "Backup saved as .jsonl.bak")
        .arg(result.sessionId.left(8), QString::number(result.stubbed), megabytes(result.bytesBefore),
             megabytes(result.bytesAfter), megabytes(result.bytesBefore - result.bytesAfter));
}

QString sessionArgument(const QString &text)
{
    QStringList pieces = text.split(QLatin1Char(' '));
    pieces.removeFirst();
    return pieces.join(QLatin1Char(' ')).trimmed();
}

QString sessionStatusText(const std::optional<QString> &selectedSession)
{
    if (!selectedSession)
        return QStringLiteral("No session selected. Using most recent session (auto).");
    return QStringLiteral("Current session: %1...\n\nUse /session clear to reset.").arg(selectedSession->left(8));
}

}  // namespace orva::bot
