#include "bot/question_view.h"

#include "bot/view_support.h"

#include "core/shown_text.h"
#include "core/utf16_cut.h"

#include <QStringList>

namespace orva::bot {

using namespace orva::telegram;
using ojson = nlohmann::ordered_json;

namespace {

constexpr qsizetype kLabelLength = 60;
constexpr int kMaxItems = 20;
constexpr int kMaxOptions = 30;

// A small non-negative number written in decimal; -1 otherwise.
int indexOf(QStringView text)
{
    if (text.isEmpty() || text.size() > 3)
        return -1;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 0 && text.at(0).isDigit() ? value : -1;
}

}  // namespace

QString askOptionData(const QString &key, int item, int option)
{
    return kAskDataPrefix + key + QStringLiteral(":%1:%2").arg(item).arg(option);
}

QString askDoneData(const QString &key, int item)
{
    return kAskDataPrefix + key + QStringLiteral(":%1:d").arg(item);
}

QString askSkipData(const QString &key)
{
    return kAskDataPrefix + key + QStringLiteral(":s");
}

std::optional<AskCallback> parseAskCallback(const QString &data)
{
    if (!data.startsWith(kAskDataPrefix))
        return std::nullopt;
    const QList<QStringView> parts = QStringView(data).mid(kAskDataPrefix.size()).split(QLatin1Char(':'));
    if (parts.isEmpty() || !isQuestionKey(parts.first()))
        return std::nullopt;
    AskCallback callback;
    callback.key = parts.first().toString();
    if (parts.size() == 2 && parts.at(1) == u"s") {
        callback.action = AskCallback::Action::skip;
        return callback;
    }
    if (parts.size() != 3)
        return std::nullopt;
    callback.item = indexOf(parts.at(1));
    if (callback.item < 0)
        return std::nullopt;
    if (parts.at(2) == u"d") {
        callback.action = AskCallback::Action::done;
        return callback;
    }
    callback.option = indexOf(parts.at(2));
    if (callback.option < 0)
        return std::nullopt;
    callback.action = AskCallback::Action::option;
    return callback;
}

QString planCallbackData(const QString &key, PlanChoice choice)
{
    char letter = 'k';
    if (choice == PlanChoice::approve)
        letter = 'a';
    else if (choice == PlanChoice::approveWithEdits)
        letter = 'e';
    else if (choice == PlanChoice::deny)
        letter = 'd';
    return kPlanDataPrefix + key + QLatin1Char(':') + QLatin1Char(letter);
}

std::optional<PlanCallback> parsePlanCallback(const QString &data)
{
    if (!data.startsWith(kPlanDataPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(data).mid(kPlanDataPrefix.size());
    if (rest.size() < 3 || rest.at(rest.size() - 2) != QLatin1Char(':') || !isQuestionKey(rest.left(rest.size() - 2)))
        return std::nullopt;
    PlanCallback callback;
    callback.key = rest.left(rest.size() - 2).toString();
    switch (rest.back().unicode()) {
    case 'a':
        callback.choice = PlanChoice::approve;
        break;
    case 'e':
        callback.choice = PlanChoice::approveWithEdits;
        break;
    case 'k':
        callback.choice = PlanChoice::keepPlanning;
        break;
    case 'd':
        callback.choice = PlanChoice::deny;
        break;
    default:
        return std::nullopt;
    }
    return callback;
}

QList<PendingApprovals::AskItem> askItems(const ojson &input)
{
    QList<PendingApprovals::AskItem> items;
    const auto questions = input.find("questions");
    if (questions == input.end() || !questions->is_array())
        return items;
    for (const ojson &question : *questions) {
        if (!question.is_object() || items.size() >= kMaxItems)
            continue;
        PendingApprovals::AskItem item;
        item.question = stringMember(question, "question");
        item.header = stringMember(question, "header");
        if (const auto multi = question.find("multiSelect"); multi != question.end() && multi->is_boolean())
            item.multiSelect = multi->get<bool>();
        if (const auto options = question.find("options"); options != question.end() && options->is_array()) {
            for (const ojson &option : *options) {
                if (!option.is_object() || item.options.size() >= kMaxOptions)
                    continue;
                const QString label = stringMember(option, "label");
                if (!label.isEmpty())
                    item.options.append({label, stringMember(option, "description")});
            }
        }
        if (!item.question.isEmpty() && !item.options.isEmpty())
            items.append(std::move(item));
    }
    return items;
}

FormattedText askItemText(const PendingApprovals::AskItem &item, int index, int count)
{
    QString header = shown(item.header.trimmed());
    if (count > 1)
        header = header.isEmpty() ? QStringLiteral("(%1/%2)").arg(index + 1).arg(count)
                                  : QStringLiteral("%1 (%2/%3)").arg(header).arg(index + 1).arg(count);
    FormattedText text = plainFormatted(QStringLiteral("❓ "));
    if (!header.isEmpty())
        text = text + formattedSpan(header, QStringLiteral("bold")) + plainFormatted(QStringLiteral("\n"));
    QStringList lines{shown(item.question)};
    lines << QString();
    for (const auto &[label, description] : item.options) {
        const QString about = description.trimmed().isEmpty() ? QString() : QStringLiteral(" — ") + shown(description);
        lines << QStringLiteral("• ") + shown(label) + about;
    }
    lines << QString();
    lines << (item.multiSelect ? QStringLiteral("Choose any, then press Done, or reply to this message to answer in "
                                                "your own words.")
                               : QStringLiteral("Choose one, or reply to this message to answer in your own words."));
    return text + plainFormatted(lines.join(QLatin1Char('\n')));
}

InlineKeyboardMarkup askItemKeyboard(const PendingApprovals::AskItem &item, const QString &key, int index)
{
    InlineKeyboardMarkup keyboard;
    for (int i = 0; i < item.options.size(); ++i) {
        QString label = orva::core::cutWithEllipsis(shown(item.options.at(i).first), kLabelLength);
        if (item.multiSelect && item.chosen.contains(i))
            label = QStringLiteral("✅ ") + label;
        keyboard.inlineKeyboard.append({InlineKeyboardButton{label, askOptionData(key, index, i), {}}});
    }
    QList<InlineKeyboardButton> last;
    if (item.multiSelect)
        last.append(InlineKeyboardButton{QStringLiteral("Done"), askDoneData(key, index), {}});
    last.append(InlineKeyboardButton{QStringLiteral("Skip"), askSkipData(key), {}});
    keyboard.inlineKeyboard.append(last);
    return keyboard;
}

QString chosenLabels(const PendingApprovals::AskItem &item)
{
    QStringList labels;
    for (int i = 0; i < item.options.size(); ++i) {
        if (item.chosen.contains(i))
            labels << item.options.at(i).first;
    }
    return labels.join(QStringLiteral(", "));
}

ojson answeredInput(const ojson &input, const QList<PendingApprovals::AskItem> &items)
{
    ojson answered = input.is_object() ? input : ojson::object();
    ojson answers = ojson::object();
    for (const PendingApprovals::AskItem &item : items)
        answers[item.question.toStdString()] = item.answer.value_or(QString()).toStdString();
    answered["answers"] = std::move(answers);
    return answered;
}

InlineKeyboardMarkup planKeyboard(const QString &key, bool planShownWhole)
{
    InlineKeyboardMarkup keyboard;
    if (!planShownWhole) {
        keyboard.inlineKeyboard.append({InlineKeyboardButton{
            QStringLiteral("✏️ Keep planning"), planCallbackData(key, PlanChoice::keepPlanning), {}}});
        keyboard.inlineKeyboard.append(
            {InlineKeyboardButton{QStringLiteral("❌ Deny"), planCallbackData(key, PlanChoice::deny), {}}});
        return keyboard;
    }
    keyboard.inlineKeyboard.append(
        {InlineKeyboardButton{QStringLiteral("✅ Approve"), planCallbackData(key, PlanChoice::approve), {}}});
    keyboard.inlineKeyboard.append({InlineKeyboardButton{
        QStringLiteral("✅ Approve, allow edits"), planCallbackData(key, PlanChoice::approveWithEdits), {}}});
    keyboard.inlineKeyboard.append({InlineKeyboardButton{
        QStringLiteral("✏️ Keep planning"), planCallbackData(key, PlanChoice::keepPlanning), {}}});
    return keyboard;
}

QString planOf(const ojson &input)
{
    return stringMember(input, "plan");
}

ojson acceptEditsUpdate()
{
    return ojson::array({ojson{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}});
}

}  // namespace orva::bot
