#include "bot/command_texts.h"

#include "bot/session_picker_view.h"
#include "bot/text_helpers.h"
#include "bot/usage_tally.h"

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
        QStringLiteral("/queue - Show waiting messages"),
        QStringLiteral("/usage - Show tokens and cost"),
        QStringLiteral("/plan - Plan a task first and approve the plan"),
        QStringLiteral("/model - Choose the model"),
        QStringLiteral("/permissions - Show and remove lasting permissions"),
        QStringLiteral("/changes - Show what changed in the project"),
        QStringLiteral("/diff - Show the diff (of one path: /diff path)"),
        QStringLiteral("/commit - Commit the changes (message drafted, or /commit message)"),
        QStringLiteral("/push - Push the branch to its upstream"),
        QStringLiteral("/stash - Show changes put aside and bring one back"),
        QStringLiteral("/file - Send a project file: /file path"),
        QStringLiteral("/cancel - Cancel current operation"),
        QStringLiteral("/cancel all - Also clear waiting messages"),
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
        {QStringLiteral("queue"), QStringLiteral("Show waiting messages")},
        {QStringLiteral("usage"), QStringLiteral("Show tokens and cost")},
        {QStringLiteral("plan"), QStringLiteral("Plan a task first and approve the plan")},
        {QStringLiteral("model"), QStringLiteral("Choose the model")},
        {QStringLiteral("permissions"), QStringLiteral("Show and remove lasting permissions")},
        {QStringLiteral("changes"), QStringLiteral("Show what changed in the project")},
        {QStringLiteral("diff"), QStringLiteral("Show the diff (of one path: /diff path)")},
        {QStringLiteral("commit"), QStringLiteral("Commit the changes (message drafted, or /commit message)")},
        {QStringLiteral("push"), QStringLiteral("Push the branch to its upstream")},
        {QStringLiteral("stash"), QStringLiteral("Show changes put aside and bring one back")},
        {QStringLiteral("file"), QStringLiteral("Send a project file: /file path")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel current operation")},
        {QStringLiteral("help"), QStringLiteral("Show this help")},
    };
}

QString statusText(bool busy, int waiting, const QString &projectPath, const QString &model)
{
    return QStringLiteral("Bot Status: Running\nClaude: %1\nQueue: %2 waiting\nProject: %3\nModel: %4")
        .arg(busy ? QStringLiteral("Processing") : QStringLiteral("Ready"))
        .arg(waiting)
        .arg(projectPath, modelName(model));
}

QString modelName(const QString &model)
{
    return model.isEmpty() ? QStringLiteral("Default") : model;
}

ModelChoice modelChoice(const QString &model, const QString &key)
{
    const auto button = [&](const QString &label, const QString &choice, bool current) {
        telegram::InlineKeyboardButton pressed;
        pressed.text = current ? QStringLiteral("✅ ") + label : label;
        pressed.callbackData = QStringLiteral("model:%1:%2").arg(key, choice);
        return pressed;
    };
    QList<telegram::InlineKeyboardButton> aliases;
    for (const QString &alias : kModelAliases)
        aliases.append(button(alias, alias, model == alias));
    telegram::InlineKeyboardMarkup keyboard;
    keyboard.inlineKeyboard = {aliases,
                               {button(QStringLiteral("Default"), QStringLiteral("default"), model.isEmpty())}};
    return {QStringLiteral("Model: %1\nThe next message runs with the model chosen here.").arg(modelName(model)),
            std::move(keyboard)};
}

QueueListing queueListing(const QList<WaitingPromptLine> &waiting, const QDateTime &now)
{
    if (waiting.isEmpty())
        return {QStringLiteral("Nothing is waiting."), std::nullopt};
    QStringList lines{QStringLiteral("Waiting (%1):").arg(waiting.size())};
    telegram::InlineKeyboardMarkup keyboard;
    QList<telegram::InlineKeyboardButton> row;
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        const WaitingPromptLine &line = waiting.at(i);
        const QString first = line.prompt.trimmed().section(QLatin1Char('\n'), 0, 0);
        lines << QStringLiteral("%1. %2 — %3").arg(i + 1).arg(truncateText(first, 60), formatAge(line.acceptedAt, now));
        row << telegram::InlineKeyboardButton{QStringLiteral("❌ %1").arg(i + 1),
                                              QStringLiteral("queue:drop:%1").arg(line.key), std::nullopt};
        // Five to a row: twenty buttons stay readable on a phone.
        if (row.size() == 5) {
            keyboard.inlineKeyboard << row;
            row.clear();
        }
    }
    if (!row.isEmpty())
        keyboard.inlineKeyboard << row;
    keyboard.inlineKeyboard << QList<telegram::InlineKeyboardButton>{
        {QStringLiteral("Clear all"), QStringLiteral("queue:clear"), std::nullopt}};
    return {lines.join(QLatin1Char('\n')), keyboard};
}

QString cancelText(bool runEnded, int stillWaiting, int cleared)
{
    QString text = runEnded ? QStringLiteral("Cancelled current operation.") : QStringLiteral("Nothing to cancel.");
    if (cleared > 0) {
        text = runEnded ? QStringLiteral("Cancelled current operation and cleared %1 waiting message(s).").arg(cleared)
                        : QStringLiteral("Cleared %1 waiting message(s).").arg(cleared);
    } else if (stillWaiting > 0) {
        text += QStringLiteral("\n%1 message(s) still waiting: /queue shows them, \"/cancel all\" clears them.")
                    .arg(stillWaiting);
    }
    return text;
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

QString tokenCount(qint64 tokens)
{
    if (tokens < 1000)
        return QString::number(tokens);
    if (tokens < 1'000'000)
        return oneDecimal(double(tokens) / 1000.0) + QLatin1Char('k');
    return oneDecimal(double(tokens) / 1'000'000.0) + QLatin1Char('M');
}

QString dollars(double usd)
{
    return QLatin1Char('$') + QString::number(usd, 'f', usd < 1.0 ? 4 : 2);
}

QString usageFiguresLine(const QString &label, const UsageFigures &figures)
{
    return QStringLiteral("%1: %2 run%3 · %4 in · %5 out · %6")
        .arg(label, QString::number(figures.runs), figures.runs == 1 ? QString() : QStringLiteral("s"),
             tokenCount(figures.inputTokens), tokenCount(figures.outputTokens), dollars(figures.costUsd));
}

QString usageText(const UsageTally &tally, const QDateTime &now, const QString &model, double dailyBudget)
{
    const QDate today = now.date();
    QStringList lines{
        QStringLiteral("📊 Usage of this project"),
        usageFiguresLine(QStringLiteral("Today"), tally.day(today)),
        usageFiguresLine(QStringLiteral("Last 7 days"), tally.days(today, 7)),
    };
    if (const std::optional<LastRunUsage> &last = tally.lastRun()) {
        const orva::claude::RunUsage &u = last->usage;
        const QString when = last->at.date() == today ? last->at.toString(QStringLiteral("HH:mm"))
                                                      : last->at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QString line = QStringLiteral("Last run (%1): %2 in (%3 from the cache) · %4 out · %5")
                           .arg(when, tokenCount(u.allInputTokens()), tokenCount(u.cacheReadTokens),
                                tokenCount(u.outputTokens), dollars(u.costUsd));
        if (!u.models.isEmpty())
            line += QStringLiteral(" · ") + u.models.join(QStringLiteral(", "));
        lines.append(line);
    } else {
        lines.append(QStringLiteral("No run counted yet."));
    }
    if (dailyBudget > 0)
        lines.append(QStringLiteral("Daily budget: $%1").arg(QString::number(dailyBudget, 'f', 2)));
    lines.append(QStringLiteral("Model: %1").arg(modelName(model)));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orva::bot
