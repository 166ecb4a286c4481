#pragma once

#include "core/result.h"
#include "telegram/types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The allow rules the CLI keeps for a project in <project>/.claude/settings.local.json
// ("permissions": {"allow": [...]}), as /permissions lists them and removes one. Only that list
// is edited; the rest of the file keeps its bytes.
namespace orva::bot {

struct ProjectRules
{
    QString filePath;
    QStringList allow;
    std::optional<QString> error;  // the file exists but could not be read as settings
};

// The most of the rules file that is read; a larger file is refused.
inline constexpr qsizetype kMaxRulesFileBytes = 256 * 1024;

QString projectRulesPath(const QString &projectPath);
// Why the rules file may be neither read nor changed: `.claude` or the file is a link, the file is
// not a regular one (a device, a pipe), leads outside the project or passes the cap. None when it
// is a regular file inside the project, or not there at all. The user's own settings, anywhere a
// link could point, are never read or written through it.
std::optional<QString> rulesFileProblem(const QString &projectPath);
ProjectRules readProjectRules(const QString &projectPath);

// The /permissions answer: a numbered line per rule and a "❌ n" button per rule
// ("rules:drop:{index}:{digest}"); no buttons when there is none.
struct RulesListing
{
    QString text;
    std::optional<telegram::InlineKeyboardMarkup> keyboard;
};
RulesListing rulesListing(const ProjectRules &rules);

// Eight hex digits naming a rule, so that a press never removes a rule that took another's place.
QString ruleDigest(const QString &rule);
struct RuleRemoval
{
    int index = 0;
    QString digest;
};
// "drop:{index}:{digest}"; none for anything else.
std::optional<RuleRemoval> parseRuleRemoval(const QString &action);

// The file's text without the index-th entry of permissions.allow, every other byte kept; none
// when the text holds no such entry where it can be cut out (the caller then rewrites it whole).
std::optional<QByteArray> withoutAllowEntry(const QByteArray &text, int index);

// Removes the rule when it is still the index-th and has the digest; the removed rule, or why not.
core::Result<QString> removeProjectRule(const QString &projectPath, int index, const QString &digest);

}  // namespace orva::bot
