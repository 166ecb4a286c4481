#pragma once

#include "claude/permission_prompts.h"
#include "telegram/types.h"

#include <QString>
#include <QTime>

#include <optional>

// What the chat shows when the CLI asks for permission to use a tool: the question with its
// buttons, the question after it was decided, and the activity lines. Lengths are UTF-16 units.
namespace orva::bot {

// Callback data of the question's buttons: "perm:{key}:{a|d|e|r}".
inline const QString kPermissionDataPrefix = QStringLiteral("perm:");

// What the model is told when the user presses "❌ Deny".
inline const QString kDeclinedOnPhoneMessage = QStringLiteral("The user declined this on the phone.");
// What the model is told when nobody answered in time.
inline const QString kNoAnswerMessage = QStringLiteral("The user did not answer in time, so this was not allowed.");

// Longest preview of new file content or of a command in a question.
inline constexpr qsizetype kPreviewLength = 600;

// alwaysAllow: allowed, and the CLI's suggested rule is stored in the project's local settings.
enum class PermissionChoice { allow, deny, allowEdits, alwaysAllow };

struct PermissionCallback
{
    QString key;
    PermissionChoice choice = PermissionChoice::deny;
};

QString permissionCallbackData(const QString &key, PermissionChoice choice);
// None for data of other buttons and for anything malformed.
std::optional<PermissionCallback> parsePermissionCallback(const QString &data);

// The tools whose requests "Allow edits for this run" answers from then on (inside the project).
bool isFileEditTool(const QString &toolName);

// The file a file edit writes, as the CLI named it (empty for other tools).
QString editTarget(const orva::claude::PermissionRequest &request);

// What the tool acts on, on one line: the cleaned file path (relative to the project folder when
// it lies inside it), the command's first line, the URL, or else the input as compact JSON; format
// characters made visible, cut to fit an activity line.
QString permissionSubject(const orva::claude::PermissionRequest &request, const QString &projectPath);

// The whole of a command, a new content or an input that the question could show only the
// start of, as a text file that goes with it.
struct PermissionAttachment
{
    QString fileName;  // e.g. "command.txt", "Write-app.py.txt"
    QByteArray content;  // UTF-8, format characters made visible as in the question
};

struct PermissionQuestion
{
    QString text;
    // The text's formatting, for a chat that takes formatted answers: paths, one-line commands
    // and addresses as "code", new contents, commands of several lines and tool input as "pre".
    // Offsets in UTF-16 units.
    QList<telegram::MessageEntity> entities;
    telegram::InlineKeyboardMarkup keyboard;
    // Set when the text holds only the start of what runs; the question then says where the
    // whole is, and must not be offered for allowing without it.
    std::optional<PermissionAttachment> attachment;
};

// The question for one request, keyed for its buttons. The third button is offered only when
// the CLI suggests accepting edits. Paths are shown cleaned, relative to the project inside it and
// marked when outside; invisible format characters anywhere are shown as escapes.
PermissionQuestion buildPermissionQuestion(const orva::claude::PermissionRequest &request, const QString &projectPath,
                                           const QString &key);
// The question when its attachment could not be sent: it says so, and only "❌ Deny" is left.
PermissionQuestion withoutAttachment(PermissionQuestion question, const QString &key);

// How a question ended.
enum class PermissionOutcome {
    allowed,
    allowedEdits,  // allowed, and later edits of the run are allowed without asking
    allowedByEarlierChoice,  // answered without asking after "Allow edits for this run"
    denied,
    timedOut,
    runCancelled,  // /cancel ended the run while the question waited
    runEnded,  // the run ended some other way while the question waited
};

// The question as it reads once decided: its text followed by the decision and the time.
QString decidedQuestionText(const QString &questionText, PermissionOutcome outcome, const QTime &at);

// The activity line of a decision ("Allowed Write: src/app.py", "Denied Bash: rm -rf build");
// empty for outcomes that leave none.
QString permissionActivityLine(const orva::claude::PermissionRequest &request, const QString &projectPath,
                               PermissionOutcome outcome);

// The activity line written when a question is sent.
QString permissionAskedActivityLine(const orva::claude::PermissionRequest &request, const QString &projectPath);

// The CLI's refusal, when it runs as root, of the flag that skips its permission prompts.
bool isRootSkipPermissionsRefusal(const QString &errorText);
// Said in the chat and the activity log after that refusal, which on its own does not tell the
// user what to change.
inline const QString kRootSkipPermissionsNote =
    QStringLiteral("The Claude CLI refuses to skip permission prompts when it runs as root. Turn off \"Skip Permission "
                   "Prompts\" to approve each action from the phone instead.");

}  // namespace orva::bot
