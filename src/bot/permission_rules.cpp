/*
 * Reads, lists and edits the allow list in a project's .claude/settings.local.json. Every read
 * first passes rulesFileProblem, then readRulesFile opens the file without following a link and
 * checks that it is still a regular file under the size cap. readProjectRules turns the bytes into
 * a ProjectRules, rulesListing turns that into numbered text with "rules:drop:{index}:{digest}"
 * buttons, and parseRuleRemoval reads such a press back. removeProjectRule checks the index and
 * digest against a fresh read. It then writes either a byte-level cut made by withoutAllowEntry
 * with the Spans walker or, when that cut does not parse to the expected settings, the whole
 * settings serialised again.
 */
#include "bot/permission_rules.h"

#include "bot/path_checks.h"
#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/utf16_cut.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using ojson = nlohmann::ordered_json;

namespace {

// Used only in messages; projectRulesPath spells out the same relative path itself.
const QString kRulesFileName = QStringLiteral(".claude/settings.local.json");
// Each rule in the listing is cut to this many characters, with an ellipsis, so one long rule
// cannot crowd out the rest of the message.
constexpr qsizetype kShownRuleLength = 200;

// A forward walk over JSON text that knows where each value starts and ends.
class Spans
{
public:
    // Holds a reference, not a copy, so the QByteArray must outlive the walker.
    explicit Spans(const QByteArray &text) : _t(text) { }

    // Byte offset of the next unread character; callers read it to note where an entry starts and
    // ends.
    qsizetype pos = 0;

    void skipSpace()
    {
        while (pos < _t.size() && (_t[pos] == ' ' || _t[pos] == '\t' || _t[pos] == '\n' || _t[pos] == '\r'))
            ++pos;
    }
    char peek()
    {
        skipSpace();
        // Gives '\0' at the end of the text, so a caller comparing it with a bracket or quote
        // simply fails.
        return pos < _t.size() ? _t[pos] : '\0';
    }
    bool expect(char c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    // The decoded string at pos.
    std::optional<std::string> string()
    {
        if (peek() != '"')
            return std::nullopt;
        const qsizetype start = pos;
        ++pos;
        while (pos < _t.size() && _t[pos] != '"')
            pos += _t[pos] == '\\' ? 2 : 1;
        if (pos >= _t.size())
            return std::nullopt;
        ++pos;
        // The quoted slice, quotes included, goes to nlohmann's parser with exceptions off, which
        // undoes the escapes; a bad escape gives a discarded value and so none.
        const ojson decoded = ojson::parse(_t.begin() + start, _t.begin() + pos, nullptr, false);
        if (!decoded.is_string())
            return std::nullopt;
        return decoded.get<std::string>();
    }
    // Moves pos past one value. Strings go through string(). Objects and arrays are scanned by
    // bracket depth, with each string inside skipped whole so that brackets in it do not count.
    // Anything else (numbers, true, false, null) runs up to the next delimiter and is not checked
    // further.
    bool skipValue()
    {
        const char c = peek();
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            int depth = 0;
            while (pos < _t.size()) {
                const char d = _t[pos];
                if (d == '"') {
                    if (!string())
                        return false;
                    continue;
                }
                if (d == '{' || d == '[')
                    ++depth;
                else if (d == '}' || d == ']')
                    --depth;
                ++pos;
                // Depth is 1 after the opening bracket and returns to 0 right after the matching
                // close: for [1,[2]] pos ends just past the final ']'.
                if (depth == 0)
                    return true;
            }
            return false;
        }
        const qsizetype start = pos;
        while (pos < _t.size() && std::string_view(",}] \t\r\n").find(_t[pos]) == std::string_view::npos)
            ++pos;
        // An empty scalar, as at ',' or '}', means no value stands where one was expected.
        return pos > start;
    }
    // Inside an object ('{' consumed): moves to the value of the member named key.
    bool findMember(const std::string &key)
    {
        if (peek() == '}')
            return false;
        // Members are taken in order. A name that is not key has its value skipped, and a ',' must
        // follow it, so reaching the closing '}' without finding the key fails expect(',') and
        // returns false. Members of the same name in nested objects never match, because those
        // objects are skipped whole.
        for (;;) {
            const std::optional<std::string> name = string();
            if (!name || !expect(':'))
                return false;
            if (*name == key) {
                // Leaves pos on the first byte of the value, where callers then expect '{' or '['.
                skipSpace();
                return true;
            }
            if (!skipValue())
                return false;
            if (!expect(','))
                return false;
        }
    }

private:
    const QByteArray &_t;
};

}  // namespace

QString projectRulesPath(const QString &projectPath)
{
    return QDir(projectPath).filePath(QStringLiteral(".claude/settings.local.json"));
}

std::optional<QString> rulesFileProblem(const QString &projectPath)
{
    // The checks run from the folder to the file, so a linked .claude is refused before anything
    // under it is looked at. A missing file is no problem, but a file that exists must be regular,
    // inside the project and no larger than kMaxRulesFileBytes.
    const QString folder = QDir(projectPath).filePath(QStringLiteral(".claude"));
    const QString path = projectRulesPath(projectPath);
    const QFileInfo folderInfo(folder);
    if (folderInfo.isSymLink())
        return QStringLiteral(".claude is a link; only a folder inside the project is used");
    if (folderInfo.exists() && !folderInfo.isDir())
        return QStringLiteral(".claude is not a folder");
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("%1 is a link; only a regular file inside the project is used").arg(kRulesFileName);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(kRulesFileName);
    if (!isInsideFolder(path, projectPath))
        return QStringLiteral("%1 leads outside the project").arg(kRulesFileName);
    if (info.size() > kMaxRulesFileBytes)
        return QStringLiteral("%1 is larger than %2 KiB").arg(kRulesFileName).arg(kMaxRulesFileBytes / 1024);
    return std::nullopt;
}

namespace {

// The rules file's bytes, read only when it is still a regular file when opened (a link or a
// device put in its place since the check is refused) and only up to the cap.
core::Result<QByteArray> readRulesFile(const QString &projectPath)
{
    if (const std::optional<QString> problem = rulesFileProblem(projectPath))
        return Error{ErrorKind::file, *problem};
    const QString path = projectRulesPath(projectPath);
    QFile file;
#if defined(Q_OS_UNIX)
    // O_NOFOLLOW refuses a link put in place after rulesFileProblem ran, O_NONBLOCK stops the open
    // of a pipe from hanging, and fstat on the descriptor checks the very file that will be read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return Error{ErrorKind::file, QStringLiteral("%1 is not a regular file").arg(kRulesFileName)};
    }
    // On success QFile takes over the descriptor and closes it itself; on failure it is closed
    // here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Error{ErrorKind::file, QStringLiteral("could not read %1").arg(kRulesFileName)};
    }
#else
    // Without the POSIX calls the file is opened by its path, after the check above.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{ErrorKind::file, QStringLiteral("could not read %1").arg(kRulesFileName)};
#endif
    // One byte past the cap is read, so a file that has grown beyond the cap since the check can
    // be told apart from one exactly at the cap.
    const QByteArray text = file.read(kMaxRulesFileBytes + 1);
    if (text.size() > kMaxRulesFileBytes)
        return Error{ErrorKind::file,
                     QStringLiteral("%1 is larger than %2 KiB").arg(kRulesFileName).arg(kMaxRulesFileBytes / 1024)};
    return text;
}

}  // namespace

ProjectRules readProjectRules(const QString &projectPath)
{
    ProjectRules rules;
    rules.filePath = projectRulesPath(projectPath);
    // A missing file gives an empty list and no error. A file that exists but is refused,
    // unreadable, not JSON or not an object sets error. A missing or mistyped permissions or allow
    // counts as no rules.
    if (const std::optional<QString> problem = rulesFileProblem(projectPath)) {
        rules.error = *problem;
        return rules;
    }
    if (!QFileInfo::exists(rules.filePath))
        return rules;
    const core::Result<QByteArray> read = readRulesFile(projectPath);
    if (!read.ok()) {
        rules.error = read.error().message;
        return rules;
    }
    const QByteArray &text = *read;
    const ojson settings = ojson::parse(text.begin(), text.end(), nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) {
        rules.error = QStringLiteral("%1 is not valid JSON").arg(kRulesFileName);
        return rules;
    }
    const auto permissions = settings.find("permissions");
    if (permissions == settings.end() || !permissions->is_object())
        return rules;
    const auto allow = permissions->find("allow");
    if (allow == permissions->end() || !allow->is_array())
        return rules;
    for (const ojson &rule : *allow)
        rules.allow << (rule.is_string() ? QString::fromStdString(rule.get<std::string>())
                                         : QString::fromStdString(rule.dump()));
    return rules;
}

QString ruleDigest(const QString &rule)
{
    // The first eight hex digits of the SHA-1 of the rule's UTF-8.
    return QString::fromLatin1(QCryptographicHash::hash(rule.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

RulesListing rulesListing(const ProjectRules &rules)
{
    RulesListing listing;
    if (rules.error) {
        listing.text = QStringLiteral("The project's permission rules cannot be read: %1").arg(*rules.error);
        return listing;
    }
    if (rules.allow.isEmpty()) {
        listing.text = QStringLiteral("No lasting permission rules in this project (.claude/settings.local.json).");
        return listing;
    }
    QStringList lines{QStringLiteral("Allowed without asking in this project (.claude/settings.local.json):")};
    InlineKeyboardMarkup keyboard;
    QList<InlineKeyboardButton> row;
    // Lines are numbered from 1, but the callback carries the zero-based index and the digest; for
    // the third rule the data starts "rules:drop:2:".
    for (int i = 0; i < rules.allow.size(); ++i) {
        lines << QStringLiteral("%1. %2").arg(i + 1).arg(
            orva::core::cutWithEllipsis(orva::core::withVisibleFormatCharacters(rules.allow.at(i)), kShownRuleLength));
        row.append(InlineKeyboardButton{QStringLiteral("❌ %1").arg(i + 1),
                                        QStringLiteral("rules:drop:%1:%2").arg(i).arg(ruleDigest(rules.allow.at(i))),
                                        {}});
        // Buttons go five to a row: seven rules give a row of five and a row of two.
        if (row.size() == 5) {
            keyboard.inlineKeyboard.append(row);
            row.clear();
        }
    }
    if (!row.isEmpty())
        keyboard.inlineKeyboard.append(row);
    lines << QString() << QStringLiteral("Press ❌ and the number to remove a rule.");
    listing.text = lines.join(QLatin1Char('\n'));
    listing.keyboard = std::move(keyboard);
    return listing;
}

std::optional<RuleRemoval> parseRuleRemoval(const QString &action)
{
    // Takes the data without its "rules:" prefix: "drop:2:1a2b3c4d" gives index 2 and that digest.
    // Only the digest's length is checked here; removeProjectRule compares it with the rule.
    const QStringList parts = action.split(QLatin1Char(':'));
    if (parts.size() != 3 || parts.at(0) != u"drop" || parts.at(2).size() != 8)
        return std::nullopt;
    bool ok = false;
    const int index = parts.at(1).toInt(&ok);
    if (!ok || index < 0 || index > 9999)
        return std::nullopt;
    return RuleRemoval{index, parts.at(2)};
}

std::optional<QByteArray> withoutAllowEntry(const QByteArray &text, int index)
{
    Spans walk(text);
    // Walks only to the top-level permissions object and then to its allow member; any other
    // layout gives none.
    if (!walk.expect('{') || !walk.findMember("permissions") || !walk.expect('{') || !walk.findMember("allow"))
        return std::nullopt;
    if (!walk.expect('['))
        return std::nullopt;
    // Just past '['; used to empty the whole array when its only entry goes.
    const qsizetype inside = walk.pos;
    std::vector<std::pair<qsizetype, qsizetype>> entries;
    if (walk.peek() != ']') {
        for (;;) {
            walk.skipSpace();
            const qsizetype start = walk.pos;
            if (!walk.skipValue())
                return std::nullopt;
            // Each span runs from the entry's first byte to just past its last, leaving out the
            // comma and the whitespace around it.
            entries.emplace_back(start, walk.pos);
            if (walk.peek() == ']')
                break;
            if (!walk.expect(','))
                return std::nullopt;
        }
    }
    if (!walk.expect(']') || index < 0 || index >= int(entries.size()))
        return std::nullopt;
    QByteArray edited = text;
    const qsizetype closing = walk.pos - 1;
    // For ["a", "b", "c"], removing "b" cuts from its start to the start of "c", taking `"b", `
    // with it. Removing the last one cuts from the end of "b" to the end of "c", taking `, "c"`.
    // Either way the commas stay balanced and every other byte is kept.
    if (entries.size() == 1)
        edited.remove(inside, closing - inside);  // "[ ... ]" becomes "[]"
    else if (index + 1 < int(entries.size()))
        edited.remove(entries[index].first, entries[index + 1].first - entries[index].first);
    else
        edited.remove(entries[index - 1].second, entries[index].second - entries[index - 1].second);
    return edited;
}

core::Result<QString> removeProjectRule(const QString &projectPath, int index, const QString &digest)
{
    const QString path = projectRulesPath(projectPath);
    // The index and digest are checked against the rules as they are now, so a press on an older
    // listing cannot remove a rule that has moved into that place.
    const ProjectRules rules = readProjectRules(projectPath);
    if (rules.error)
        return Error{ErrorKind::file, *rules.error};
    if (index < 0 || index >= rules.allow.size() || ruleDigest(rules.allow.at(index)) != digest)
        return Error{ErrorKind::file, QStringLiteral("That rule is no longer in the list.")};
    // The bytes are read again for the edit, because readProjectRules keeps only the rule strings.
    const core::Result<QByteArray> read = readRulesFile(projectPath);
    if (!read.ok())
        return read.error();
    const QByteArray text = *read;
    // The parsed settings minus the entry are what the cut text must parse to.
    ojson expected = ojson::parse(text.begin(), text.end(), nullptr, false);
    expected["permissions"]["allow"].erase(size_t(index));
    QByteArray edited;
    const std::optional<QByteArray> cut = withoutAllowEntry(text, index);
    // The cut must mean exactly the one entry less; otherwise the file is written anew.
    if (cut && ojson::parse(cut->begin(), cut->end(), nullptr, false) == expected) {
        edited = *cut;
    } else {
        // The fallback writes the whole settings as JSON indented by two spaces, with a final
        // newline, and loses the file's own layout.
        const std::string whole = expected.dump(2) + "\n";
        edited = QByteArray(whole.data(), qsizetype(whole.size()));
    }
    QString error;
    // The permission bits are read before the write and passed on, so the new file keeps them.
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    // Checked again right before the write: only the regular file inside the project is replaced.
    if (const std::optional<QString> problem = rulesFileProblem(projectPath))
        return Error{ErrorKind::file, *problem};
    if (!orva::core::writeFileAtomically(path, edited, permissions, &error))
        return Error{ErrorKind::file, error};
    // The removed rule's text, as it was listed.
    return rules.allow.at(index);
}

}  // namespace orva::bot
