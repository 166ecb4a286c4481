#include "bot/permission_view.h"

#include "core/utf16_cut.h"

#include <QDir>
#include <QStringList>

namespace orva::bot {

using namespace orva::telegram;

using orva::claude::PermissionRequest;
using orva::core::cutWithEllipsis;
using ojson = nlohmann::ordered_json;

namespace {

constexpr qsizetype kKeyMaxLength = 32;
constexpr qsizetype kToolNameLength = 100;
constexpr qsizetype kPathLength = 300;
constexpr qsizetype kDescriptionLength = 200;
constexpr qsizetype kActivitySubjectLength = 100;

QString stringOf(const ojson &input, const char *key)
{
    const auto it = input.find(key);
    if (it == input.end() || !it->is_string())
        return {};
    const auto &value = it->get_ref<const std::string &>();
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QString compactJson(const ojson &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

QString filePathOf(const PermissionRequest &request)
{
    for (const char *key : {"file_path", "notebook_path", "path"}) {
        const QString path = stringOf(request.input, key);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// A path inside the project is shown from the project folder on: the phone's screen is narrow
// and the folder is known.
QString displayPath(const QString &path, const QString &projectPath)
{
    if (projectPath.isEmpty())
        return path;
    const QString file = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(projectPath));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (file.startsWith(folder) && file.size() > folder.size())
        return file.mid(folder.size());
    return path;
}

// The new text a file edit writes: the whole content, the replacement, or every replacement of
// a multi-edit one after the other.
QString newContentOf(const PermissionRequest &request)
{
    const QString &tool = request.toolName;
    if (tool == u"Write")
        return stringOf(request.input, "content");
    if (tool == u"Edit")
        return stringOf(request.input, "new_string");
    if (tool == u"NotebookEdit")
        return stringOf(request.input, "new_source");
    if (tool == u"MultiEdit") {
        QStringList pieces;
        if (const auto edits = request.input.find("edits"); edits != request.input.end() && edits->is_array()) {
            for (const ojson &edit : *edits) {
                if (edit.is_object())
                    pieces << stringOf(edit, "new_string");
            }
        }
        return pieces.join(QLatin1Char('\n'));
    }
    return {};
}

int multiEditCount(const PermissionRequest &request)
{
    const auto edits = request.input.find("edits");
    return edits != request.input.end() && edits->is_array() ? int(edits->size()) : 0;
}

// The first lines of a text, at most `limit` units: cut after the last whole line that fits when
// that keeps at least half of the room, else in the line; "…" marks a cut.
QString preview(const QString &text, qsizetype limit)
{
    QString shown = text;
    while (!shown.isEmpty() && shown.back().isSpace())
        shown.chop(1);
    if (shown.size() <= limit)
        return shown;
    const qsizetype cut = orva::core::safeCutPoint(shown, limit);
    const qsizetype lineEnd = shown.lastIndexOf(QLatin1Char('\n'), cut);
    if (lineEnd >= limit / 2)
        return shown.left(lineEnd) + QStringLiteral("\n…");
    return shown.left(cut) + QStringLiteral("…");
}

QString oneLine(const QString &text)
{
    return text.simplified();
}

QString toolNameShown(const PermissionRequest &request)
{
    return cutWithEllipsis(request.toolName, kToolNameLength);
}

}  // namespace

QString permissionCallbackData(const QString &key, PermissionChoice choice)
{
    const char letter = choice == PermissionChoice::allow ? 'a' : choice == PermissionChoice::deny ? 'd' : 'e';
    return kPermissionDataPrefix + key + QLatin1Char(':') + QLatin1Char(letter);
}

std::optional<PermissionCallback> parsePermissionCallback(const QString &data)
{
    if (!data.startsWith(kPermissionDataPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(data).mid(kPermissionDataPrefix.size());
    // "{key}:{letter}": the key is never empty and holds letters and digits only.
    if (rest.size() < 3 || rest.at(rest.size() - 2) != QLatin1Char(':'))
        return std::nullopt;
    const QStringView key = rest.left(rest.size() - 2);
    if (key.size() > kKeyMaxLength)
        return std::nullopt;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z')))
            return std::nullopt;
    }
    PermissionCallback callback;
    callback.key = key.toString();
    switch (rest.back().unicode()) {
    case 'a':
        callback.choice = PermissionChoice::allow;
        break;
    case 'd':
        callback.choice = PermissionChoice::deny;
        break;
    case 'e':
        callback.choice = PermissionChoice::allowEdits;
        break;
    default:
        return std::nullopt;
    }
    return callback;
}

bool isFileEditTool(const QString &toolName)
{
    return toolName == u"Write" || toolName == u"Edit" || toolName == u"MultiEdit" || toolName == u"NotebookEdit";
}

QString permissionSubject(const PermissionRequest &request, const QString &projectPath)
{
    QString subject;
    if (isFileEditTool(request.toolName))
        subject = displayPath(filePathOf(request), projectPath);
    else if (request.toolName == u"Bash")
        subject = stringOf(request.input, "command");
    else if (request.toolName == u"WebFetch")
        subject = stringOf(request.input, "url");
    else if (!request.input.empty())
        subject = compactJson(request.input);
    return cutWithEllipsis(oneLine(subject), kActivitySubjectLength);
}

PermissionQuestion buildPermissionQuestion(const PermissionRequest &request, const QString &projectPath,
                                           const QString &key)
{
    QStringList parts{QStringLiteral("🔐 Claude wants to use %1").arg(toolNameShown(request))};
    if (isFileEditTool(request.toolName)) {
        QString pathLine =
            QStringLiteral("📄 ") + cutWithEllipsis(displayPath(filePathOf(request), projectPath), kPathLength);
        if (request.toolName == u"MultiEdit")
            pathLine += QStringLiteral(" (%1 edits)").arg(multiEditCount(request));
        parts << pathLine;
        const QString content = preview(newContentOf(request), kPreviewLength);
        if (!content.isEmpty())
            parts << QStringLiteral("\n") + content;
    } else if (request.toolName == u"Bash") {
        const QString description = oneLine(stringOf(request.input, "description"));
        if (!description.isEmpty())
            parts << cutWithEllipsis(description, kDescriptionLength);
        parts << QStringLiteral("$ ") + preview(stringOf(request.input, "command"), kPreviewLength);
    } else if (request.toolName == u"WebFetch") {
        parts << QStringLiteral("🌐 ") + cutWithEllipsis(stringOf(request.input, "url"), kPreviewLength);
    } else {
        const QString description = oneLine(request.description);
        if (!description.isEmpty() && description != request.toolName)
            parts << cutWithEllipsis(description, kDescriptionLength);
        if (!request.input.empty())
            parts << cutWithEllipsis(compactJson(request.input), kPreviewLength);
    }

    PermissionQuestion question;
    question.text = parts.join(QLatin1Char('\n'));
    question.keyboard.inlineKeyboard.append(
        {InlineKeyboardButton{QStringLiteral("✅ Allow"), permissionCallbackData(key, PermissionChoice::allow), {}},
         InlineKeyboardButton{QStringLiteral("❌ Deny"), permissionCallbackData(key, PermissionChoice::deny), {}}});
    if (request.suggestsAcceptEdits) {
        question.keyboard.inlineKeyboard.append(
            {InlineKeyboardButton{QStringLiteral("✅ Allow edits for this run"),
                                  permissionCallbackData(key, PermissionChoice::allowEdits),
                                  {}}});
    }
    return question;
}

QString decidedQuestionText(const QString &questionText, PermissionOutcome outcome, const QTime &at)
{
    const QString time = at.toString(QStringLiteral("HH:mm"));
    QString decision;
    switch (outcome) {
    case PermissionOutcome::allowed:
        decision = QStringLiteral("✅ Allowed at %1").arg(time);
        break;
    case PermissionOutcome::allowedEdits:
        decision = QStringLiteral("✅ Allowed at %1. Later edits in this run are allowed without asking.").arg(time);
        break;
    case PermissionOutcome::allowedByEarlierChoice:
        decision = QStringLiteral("✅ Allowed at %1 (edits are allowed for this run)").arg(time);
        break;
    case PermissionOutcome::denied:
        decision = QStringLiteral("❌ Denied at %1").arg(time);
        break;
    case PermissionOutcome::timedOut:
        decision = QStringLiteral("⌛ No answer within 10 minutes: denied at %1").arg(time);
        break;
    case PermissionOutcome::runCancelled:
        decision = QStringLiteral("🛑 The run was cancelled at %1; nothing was allowed.").arg(time);
        break;
    case PermissionOutcome::runEnded:
        decision = QStringLiteral("This request has expired: the run ended at %1.").arg(time);
        break;
    }
    return questionText + QStringLiteral("\n\n") + decision;
}

QString permissionActivityLine(const PermissionRequest &request, const QString &projectPath, PermissionOutcome outcome)
{
    QString verb;
    QString note;
    switch (outcome) {
    case PermissionOutcome::allowed:
    case PermissionOutcome::allowedEdits:
        verb = QStringLiteral("Allowed");
        break;
    case PermissionOutcome::allowedByEarlierChoice:
        verb = QStringLiteral("Allowed");
        note = QStringLiteral(" (edits allowed for this run)");
        break;
    case PermissionOutcome::denied:
        verb = QStringLiteral("Denied");
        break;
    case PermissionOutcome::timedOut:
        verb = QStringLiteral("Denied");
        note = QStringLiteral(" (no answer within 10 minutes)");
        break;
    case PermissionOutcome::runCancelled:
    case PermissionOutcome::runEnded:
        return {};
    }
    const QString subject = permissionSubject(request, projectPath);
    const QString what =
        subject.isEmpty() ? toolNameShown(request) : toolNameShown(request) + QStringLiteral(": ") + subject;
    return verb + QLatin1Char(' ') + what + note;
}

QString permissionAskedActivityLine(const PermissionRequest &request, const QString &projectPath)
{
    const QString subject = permissionSubject(request, projectPath);
    return QStringLiteral("Asking on the phone: ") + toolNameShown(request)
        + (subject.isEmpty() ? QString() : QStringLiteral(": ") + subject);
}

bool isRootSkipPermissionsRefusal(const QString &errorText)
{
    return errorText.contains(QStringLiteral("--dangerously-skip-permissions"))
        && errorText.contains(QStringLiteral("root/sudo"));
}

}  // namespace orva::bot
