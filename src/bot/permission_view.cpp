/*
 * Turns a permission request from the CLI into the question the bot sends: text with formatting
 * entities, Allow and Deny buttons and, when a command, new content or input is longer than the
 * preview, the whole text as a .txt attachment. The buttons carry "{prefix}{key}:{letter}" data,
 * which parsePermissionCallback reads back into a choice. withoutAttachment turns a question whose
 * attachment could not be sent into a deny-only one, and decidedQuestionText adds how the question
 * ended. permissionSubject feeds the one-line activity texts for asked and answered requests. Each
 * tool's input is read by tool name, and any other tool is shown as a compact JSON dump.
 */
#include "bot/permission_view.h"

#include "bot/path_checks.h"
#include "bot/telegram_format.h"
#include "bot/view_support.h"
#include "core/shown_text.h"
#include "core/utf16_cut.h"

#include <QDir>
#include <QStringList>

namespace orva::bot {

using namespace orva::telegram;

using orva::claude::PermissionRequest;
using orva::core::cutWithEllipsis;
using ojson = nlohmann::ordered_json;

namespace {

// Character limits for the tool name, the shown path, descriptions and the activity subject;
// longer texts end in an ellipsis.
constexpr qsizetype kToolNameLength = 100;
constexpr qsizetype kPathLength = 300;
constexpr qsizetype kDescriptionLength = 200;
constexpr qsizetype kActivitySubjectLength = 100;

QString compactJson(const ojson &value)
{
    // One line with no indent; non-ASCII is kept as it is, and invalid UTF-8 is replaced instead
    // of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

QString filePathOf(const PermissionRequest &request)
{
    // The first non-empty value among these keys wins; if none is set the path is empty.
    for (const char *key : {"file_path", "notebook_path", "path"}) {
        const QString path = stringMember(request.input, key);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// The new text a file edit writes: the whole content, the replacement, or every replacement of
// a multi-edit one after the other.
QString newContentOf(const PermissionRequest &request)
{
    const QString &tool = request.toolName;
    if (tool == u"Write")
        return stringMember(request.input, "content");
    if (tool == u"Edit")
        return stringMember(request.input, "new_string");
    if (tool == u"NotebookEdit")
        return stringMember(request.input, "new_source");
    // Each edit's new_string in order, joined by newlines; edits that are not objects are skipped.
    if (tool == u"MultiEdit") {
        QStringList pieces;
        if (const auto edits = request.input.find("edits"); edits != request.input.end() && edits->is_array()) {
            for (const ojson &edit : *edits) {
                if (edit.is_object())
                    pieces << stringMember(edit, "new_string");
            }
        }
        return pieces.join(QLatin1Char('\n'));
    }
    return {};
}

int multiEditCount(const PermissionRequest &request)
{
    const auto edits = request.input.find("edits");
    // Zero when edits is missing or is not an array.
    return edits != request.input.end() && edits->is_array() ? int(edits->size()) : 0;
}

QString withoutTrailingSpace(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The first lines of a text, at most `limit` units: cut after the last whole line that fits when
// that keeps at least half of the room, else in the line; "…" marks a cut.
QString preview(const QString &text, qsizetype limit)
{
    const QString shown = withoutTrailingSpace(text);
    if (shown.size() <= limit)
        return shown;
    // With a limit of 100 and a 250-unit text, a newline at 70 is at least 50, so the first 70
    // units are shown with "…" on a line of its own. A newline only at 30 gives the text up to the
    // cut point followed by "…".
    const qsizetype cut = orva::core::safeCutPoint(shown, limit);
    // lastIndexOf searches backwards from the cut point, so the newline it finds lies within what
    // fits.
    const qsizetype lineEnd = shown.lastIndexOf(QLatin1Char('\n'), cut);
    if (lineEnd >= limit / 2)
        return shown.left(lineEnd) + QStringLiteral("\n…");
    return shown.left(cut) + QStringLiteral("…");
}

// A name for the attached full text that the phone can show and save: letters, digits, ".",
// "-" and "_" only.
QString attachmentName(const QString &stem)
{
    QString name;
    for (const QChar c : stem) {
        // Only ASCII letters and digits pass along with the three marks, so "Write-notes ü.md"
        // becomes "Write-notes__.md" before the extension.
        const bool plain = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_';
        name += plain ? c : QLatin1Char('_');
    }
    // Leading dots are dropped so the name does not start with a dot. An all-dot or empty stem
    // becomes "input", and the stem is cut to 60 characters before ".txt" is added.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("input");
    return name.left(60) + QStringLiteral(".txt");
}

QString oneLine(const QString &text)
{
    // simplified() folds every run of whitespace, newlines included, into one space and trims both
    // ends.
    return text.simplified();
}

QString toolNameShown(const PermissionRequest &request)
{
    return cutWithEllipsis(request.toolName, kToolNameLength);
}

}  // namespace

QString permissionCallbackData(const QString &key, PermissionChoice choice)
{
    // One letter per choice, with alwaysAllow as the remaining case 'r'; parsePermissionCallback
    // maps the same letters back.
    const char letter = choice == PermissionChoice::allow ? 'a'
        : choice == PermissionChoice::deny                ? 'd'
        : choice == PermissionChoice::allowEdits          ? 'e'
                                                          : 'r';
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
    // Any key that isQuestionKey rejects makes the whole data invalid.
    if (!isQuestionKey(key))
        return std::nullopt;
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
    case 'r':
        callback.choice = PermissionChoice::alwaysAllow;
        break;
    // Any other letter is not a choice, so the data is refused.
    default:
        return std::nullopt;
    }
    return callback;
}

bool isFileEditTool(const QString &toolName)
{
    return toolName == u"Write" || toolName == u"Edit" || toolName == u"MultiEdit" || toolName == u"NotebookEdit";
}

QString editTarget(const PermissionRequest &request)
{
    // Empty for any other tool, including Bash.
    return isFileEditTool(request.toolName) ? filePathOf(request) : QString();
}

QString permissionSubject(const PermissionRequest &request, const QString &projectPath)
{
    QString subject;
    if (isFileEditTool(request.toolName)) {
        // Only the text of shownPath's result is used; whether the path lies outside the project
        // is not part of the subject.
        subject = shownPath(filePathOf(request), projectPath).text;
    } else if (request.toolName == u"Bash") {
        // The first line: a later one could otherwise pass for another activity line.
        const QString command = withoutTrailingSpace(stringMember(request.input, "command")).trimmed();
        const qsizetype lineEnd = command.indexOf(QLatin1Char('\n'));
        subject = lineEnd < 0 ? command : command.left(lineEnd) + QStringLiteral(" …");
    } else if (request.toolName == u"WebFetch") {
        subject = stringMember(request.input, "url");
    } else if (!request.input.empty()) {
        // Any other tool is named by its whole input, compact and on one line; an empty input
        // leaves no subject.
        subject = oneLine(compactJson(request.input));
    }
    // shown() is applied before the cut, so the limit of 100 counts what is displayed.
    return cutWithEllipsis(shown(subject), kActivitySubjectLength);
}

PermissionQuestion buildPermissionQuestion(const PermissionRequest &request, const QString &projectPath,
                                           const QString &key)
{
    // Each part is a line (or several) of the question; paths, commands and addresses are
    // "code", longer texts that run or get written a "pre" block.
    QList<FormattedText> parts{
        plainFormatted(QStringLiteral("🔐 Claude wants to use %1").arg(shown(toolNameShown(request))))};
    // What runs, in full; when the question can show only its start, the whole goes along as a
    // file, so that nothing is allowed that was never shown.
    QString whole;
    QString attachmentStem;
    QString wholeNoun;
    // Adds the prefix and the preview of the text, with the entity over the preview only. When the
    // visible text is longer than kPreviewLength it is also kept whole, with the attachment's stem
    // and the noun that names it. Blank text adds nothing. Each branch below calls this at most
    // once, so a question has at most one attachment.
    auto showWhole = [&](const QString &prefix, const QString &text, const QString &entity, const QString &stem,
                         const QString &noun) {
        const QString visible = withoutTrailingSpace(shown(text));
        if (visible.isEmpty())
            return;
        parts << plainFormatted(prefix) + formattedSpan(preview(visible, kPreviewLength), entity);
        if (visible.size() > kPreviewLength) {
            whole = visible;
            attachmentStem = stem;
            wholeNoun = noun;
        }
    };
    // A command of one line reads as inline code; one of several lines as a block.
    auto commandEntity = [](const QString &command) {
        // Leading and trailing space is ignored, so "ls\n" stays inline code while "cd x\nmake"
        // becomes a block.
        return withoutTrailingSpace(command).trimmed().contains(QLatin1Char('\n')) ? QStringLiteral("pre")
                                                                                   : QStringLiteral("code");
    };

    if (isFileEditTool(request.toolName)) {
        const QString path = filePathOf(request);
        const ShownPath where = shownPath(path, projectPath);
        FormattedText pathLine = plainFormatted(QStringLiteral("📄 "))
            + formattedSpan(shortenPathMiddle(shown(where.text), kPathLength), QStringLiteral("code"));
        // MultiEdit also gives the number of entries in its edits array, "(3 edits)" for three.
        if (request.toolName == u"MultiEdit")
            pathLine = pathLine + plainFormatted(QStringLiteral(" (%1 edits)").arg(multiEditCount(request)));
        parts << pathLine;
        if (where.outside)
            parts << plainFormatted(QStringLiteral("⚠️ outside the project"));
        // The part after the last '/', once native separators are turned into '/', names the
        // attachment: an Edit of src/a.cpp gives Edit-a.cpp.txt.
        const QString fileName = QDir::fromNativeSeparators(path).section(QLatin1Char('/'), -1);
        showWhole(QStringLiteral("\n"), newContentOf(request), QStringLiteral("pre"),
                  request.toolName + QLatin1Char('-') + fileName, QStringLiteral("new content"));
    } else if (request.toolName == u"Bash") {
        const QString description = oneLine(stringMember(request.input, "description"));
        if (!description.isEmpty())
            parts << plainFormatted(cutWithEllipsis(shown(description), kDescriptionLength));
        const QString command = stringMember(request.input, "command");
        // An empty command still shows "$ " on its own, since showWhole adds nothing for empty
        // text.
        if (withoutTrailingSpace(command).isEmpty())
            parts << plainFormatted(QStringLiteral("$ "));
        showWhole(QStringLiteral("$ "), command, commandEntity(command), QStringLiteral("command"),
                  QStringLiteral("command"));
    } else if (request.toolName == u"WebFetch") {
        showWhole(QStringLiteral("🌐 "), stringMember(request.input, "url"), QStringLiteral("code"),
                  QStringLiteral("url"), QStringLiteral("address"));
    } else {
        const QString description = oneLine(request.description);
        // A description that only repeats the tool's name is left out.
        if (!description.isEmpty() && description != request.toolName)
            parts << plainFormatted(cutWithEllipsis(shown(description), kDescriptionLength));
        if (!request.input.empty())
            showWhole(QString(), compactJson(request.input), QStringLiteral("pre"),
                      request.toolName + QStringLiteral("-input"), QStringLiteral("input"));
    }

    PermissionQuestion question;
    // whole is set only when a preview was cut, so the attachment goes only with a shortened
    // preview.
    if (!whole.isEmpty()) {
        PermissionAttachment attachment;
        attachment.fileName = attachmentName(attachmentStem);
        attachment.content = whole.toUtf8();
        // The note begins with "\n" and parts are joined by "\n", so it follows an empty line;
        // withoutAttachment finds it by that "\n\n📎" start.
        parts << plainFormatted(
            QStringLiteral("\n📎 Shortened here: the whole %1 is in %2 above.").arg(wholeNoun, attachment.fileName));
        question.attachment = std::move(attachment);
    }
    FormattedText joined;
    for (qsizetype i = 0; i < parts.size(); ++i)
        joined = i == 0 ? parts.at(i) : joined + plainFormatted(QStringLiteral("\n")) + parts.at(i);
    question.text = std::move(joined.text);
    question.entities = std::move(joined.entities);
    question.keyboard.inlineKeyboard.append(
        {InlineKeyboardButton{QStringLiteral("✅ Allow"), permissionCallbackData(key, PermissionChoice::allow), {}},
         InlineKeyboardButton{QStringLiteral("❌ Deny"), permissionCallbackData(key, PermissionChoice::deny), {}}});
    // The third button, on a row of its own, is offered only when the request suggests accepting
    // edits.
    if (request.suggestsAcceptEdits) {
        question.keyboard.inlineKeyboard.append(
            {InlineKeyboardButton{QStringLiteral("✅ Allow edits for this run"),
                                  permissionCallbackData(key, PermissionChoice::allowEdits),
                                  {}}});
    }
    return question;
}

PermissionQuestion withoutAttachment(PermissionQuestion question, const QString &key)
{
    if (!question.attachment)
        return question;
    // Looks for the attachment note added by buildPermissionQuestion; the text before it is kept.
    const qsizetype at = question.text.lastIndexOf(QStringLiteral("\n\n📎 Shortened here: the whole "));
    if (at >= 0) {
        question.text.truncate(at);
        // Entities that reach past the cut are dropped, so none points beyond the shortened text.
        question.entities.removeIf([at](const MessageEntity &e) { return e.offset + e.length > at; });
    }
    question.text += QStringLiteral("\n⚠️ Shortened here, and the whole text could not be attached, so this cannot "
                                    "be allowed from the phone.");
    question.attachment.reset();
    // Only Deny remains: a request whose whole text cannot be shown is never allowed from here.
    question.keyboard.inlineKeyboard = {
        {InlineKeyboardButton{QStringLiteral("❌ Deny"), permissionCallbackData(key, PermissionChoice::deny), {}}}};
    return question;
}

QString decidedQuestionText(const QString &questionText, PermissionOutcome outcome, const QTime &at)
{
    // Hours and minutes on a 24-hour clock.
    const QString time = at.toString(QStringLiteral("HH:mm"));
    QString decision;
    switch (outcome) {
    case PermissionOutcome::allowed:
        decision = QStringLiteral("✅ Allowed at %1").arg(time);
        break;
    case PermissionOutcome::allowedEdits:
        decision =
            QStringLiteral("✅ Allowed at %1. Later edits inside the project in this run are allowed without asking.")
                .arg(time);
        break;
    case PermissionOutcome::allowedByEarlierChoice:
        decision = QStringLiteral("✅ Allowed at %1 (edits are allowed for this run)").arg(time);
        break;
    case PermissionOutcome::denied:
        decision = QStringLiteral("❌ Denied at %1").arg(time);
        break;
    case PermissionOutcome::timedOut:
        // Only the wording of the outcome is chosen here; no time is measured.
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
        // A cancelled or ended run gives no activity line, which is signalled by an empty string.
        return {};
    }
    const QString subject = permissionSubject(request, projectPath);
    // The tool name stands alone when there is no subject; a timed-out Bash "make" reads "Denied
    // Bash: make (no answer within 10 minutes)".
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
    // The error text must contain both pieces to count as the CLI refusing to skip permissions
    // when run as root.
    return errorText.contains(QStringLiteral("--dangerously-skip-permissions"))
        && errorText.contains(QStringLiteral("root/sudo"));
}

}  // namespace orva::bot
