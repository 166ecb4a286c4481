#include "bot/ship/ship_texts.h"

#include "bot/path_checks.h"

#include <QRegularExpression>
#include <QUrl>

namespace orva::bot::ship {

namespace {

// Records of a -z output: NUL-separated, the last one possibly without its NUL.
QList<QByteArray> nulRecords(const QByteArray &output)
{
    QList<QByteArray> records = output.split('\0');
    if (!records.isEmpty() && records.last().isEmpty())
        records.removeLast();
    return records;
}

QString pathFromGit(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The part of a record after `fields` space-separated fields; empty when it has fewer.
QByteArray afterFields(const QByteArray &record, int fields)
{
    qsizetype at = 0;
    for (int i = 0; i < fields; ++i) {
        at = record.indexOf(' ', at);
        if (at < 0)
            return {};
        ++at;
    }
    return record.mid(at);
}

constexpr int kBinaryProbeBytes = 8000;

bool looksBinary(const QByteArray &content)
{
    return content.left(kBinaryProbeBytes).contains('\0');
}

}  // namespace

QList<StatusEntry> parseStatus(const QByteArray &output)
{
    QList<StatusEntry> entries;
    const QList<QByteArray> records = nulRecords(output);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArray &record = records.at(i);
        if (record.size() < 2 || record.at(1) != ' ')
            break;
        StatusEntry entry;
        const char type = record.at(0);
        if (type == '#')
            continue;
        if (type == '?' || type == '!') {
            entry.kind = type == '?' ? StatusEntry::Kind::untracked : StatusEntry::Kind::ignored;
            entry.xy = QString::fromLatin1(type == '?' ? "??" : "!!");
            entry.path = pathFromGit(record.mid(2));
        } else if (type == '1' || type == '2' || type == 'u') {
            const int fields = type == '1' ? 8 : type == '2' ? 9 : 10;
            const QByteArray path = afterFields(record, fields);
            if (path.isEmpty() || record.size() < 4)
                break;
            entry.kind = type == '1' ? StatusEntry::Kind::changed
                : type == '2'        ? StatusEntry::Kind::renamed
                                     : StatusEntry::Kind::unmerged;
            entry.xy = QString::fromLatin1(record.mid(2, 2));
            entry.path = pathFromGit(path);
            if (type == '2') {
                if (i + 1 >= records.size())
                    break;
                entry.originalPath = pathFromGit(records.at(++i));
            }
        } else {
            break;
        }
        entries.append(entry);
    }
    return entries;
}

QList<NumstatEntry> parseNumstat(const QByteArray &output)
{
    QList<NumstatEntry> entries;
    const QList<QByteArray> records = nulRecords(output);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QList<QByteArray> fields = records.at(i).split('\t');
        if (fields.size() != 3)
            break;
        NumstatEntry entry;
        bool addedOk = false;
        bool removedOk = false;
        const int added = fields.at(0).toInt(&addedOk);
        const int removed = fields.at(1).toInt(&removedOk);
        if (addedOk && removedOk) {
            entry.added = added;
            entry.removed = removed;
        } else if (fields.at(0) != "-" || fields.at(1) != "-") {
            break;
        }
        if (fields.at(2).isEmpty()) {
            // A rename: the old path and the new one follow as records of their own.
            if (i + 2 >= records.size())
                break;
            i += 2;
            entry.path = pathFromGit(records.at(i));
        } else {
            entry.path = pathFromGit(fields.at(2));
        }
        entries.append(entry);
    }
    return entries;
}

int ChangeSummary::added() const
{
    int total = 0;
    for (const NumstatEntry &file : files)
        total += file.added.value_or(0);
    return total;
}

int ChangeSummary::removed() const
{
    int total = 0;
    for (const NumstatEntry &file : files)
        total += file.removed.value_or(0);
    return total;
}

QString changesCardText(const ChangeSummary &summary, int shown)
{
    const qsizetype count = summary.files.size();
    QStringList lines{QStringLiteral("📝 %1 %2 changed · +%3 −%4")
                          .arg(count)
                          .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                          .arg(summary.added())
                          .arg(summary.removed())};
    for (qsizetype i = 0; i < count && i < shown; ++i) {
        const NumstatEntry &file = summary.files.at(i);
        const QString name = shortenPathMiddle(file.path, 48);
        if (file.binary())
            lines << QStringLiteral("%1 (binary)").arg(name);
        else
            lines << QStringLiteral("%1 +%2 −%3").arg(name).arg(*file.added).arg(*file.removed);
    }
    if (count > shown)
        lines << QStringLiteral("… and %1 more").arg(count - shown);
    return lines.join(QLatin1Char('\n'));
}

std::optional<int> untrackedLineCount(const QByteArray &content)
{
    if (looksBinary(content))
        return std::nullopt;
    int lines = int(content.count('\n'));
    if (!content.isEmpty() && !content.endsWith('\n'))
        ++lines;
    return lines;
}

QString untrackedFileDiff(const QString &path, const QByteArray &content)
{
    QString diff = QStringLiteral("diff --git a/%1 b/%1\nnew file\n").arg(path);
    if (looksBinary(content))
        return diff + QStringLiteral("Binary files /dev/null and b/%1 differ\n").arg(path);
    const std::optional<int> lines = untrackedLineCount(content);
    diff += QStringLiteral("--- /dev/null\n+++ b/%1\n").arg(path);
    if (*lines == 0)
        return diff;
    diff += QStringLiteral("@@ -0,0 +1,%1 @@\n").arg(*lines);
    QStringList body = QString::fromUtf8(content).split(QLatin1Char('\n'));
    if (content.endsWith('\n'))
        body.removeLast();
    for (const QString &line : std::as_const(body))
        diff += QLatin1Char('+') + line + QLatin1Char('\n');
    if (!content.endsWith('\n'))
        diff += QStringLiteral("\\ No newline at end of file\n");
    return diff;
}

QStringList splitDiffByFile(const QString &diff)
{
    QStringList blocks;
    qsizetype start = -1;
    qsizetype at = 0;
    while (at < diff.size()) {
        if (QStringView(diff).mid(at).startsWith(u"diff --git ")) {
            if (start >= 0)
                blocks << diff.mid(start, at - start);
            start = at;
        }
        const qsizetype end = diff.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            break;
        at = end + 1;
    }
    if (start >= 0)
        blocks << diff.mid(start);
    return blocks;
}

QString diffBlockPath(const QString &block)
{
    const QStringList lines = block.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("+++ b/")))
            return line.mid(6);
        if (line.startsWith(QLatin1String("@@")))
            break;
    }
    // "diff --git a/x b/x": the half after " b/" (a deleted or binary file has no "+++ b/").
    const QString header = lines.value(0);
    const qsizetype at = header.lastIndexOf(QLatin1String(" b/"));
    return at < 0 ? header : header.mid(at + 3);
}

bool isBinaryDiffBlock(const QString &block)
{
    for (const QString &line : block.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("@@")))
            return false;
        if (line.startsWith(QLatin1String("Binary files ")) || line == QLatin1String("GIT binary patch"))
            return true;
    }
    return false;
}

FormattedText diffText(const QStringList &blocks)
{
    FormattedText whole;
    for (const QString &block : blocks) {
        if (!whole.text.isEmpty())
            whole = whole + plainFormatted(QStringLiteral("\n\n"));
        if (isBinaryDiffBlock(block)) {
            whole = whole + plainFormatted(QStringLiteral("📎 %1 (binary)").arg(diffBlockPath(block)));
            continue;
        }
        QString text = block;
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        FormattedText code = formattedSpan(text, QStringLiteral("pre"));
        for (telegram::MessageEntity &entity : code.entities)
            entity.language = QStringLiteral("diff");
        whole = whole + code;
    }
    return whole;
}

QList<FormattedText> diffPages(const QStringList &blocks, qsizetype limit)
{
    const FormattedText whole = diffText(blocks);
    if (whole.text.isEmpty())
        return {};
    return splitFormatted(whole, limit);
}

QString withoutCredentials(const QString &text)
{
    // scheme://user[:password]@host: everything between "//" and the last "@" before the path.
    static const QRegularExpression userInfo(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/?#]+@)"));
    QString cleaned = text;
    cleaned.replace(userInfo, QStringLiteral("\\1"));
    while (!cleaned.isEmpty() && cleaned.back().isSpace())
        cleaned.chop(1);
    return cleaned;
}

QString cleanCommitMessage(const QString &answer)
{
    QStringList lines = answer.trimmed().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.first().trimmed().startsWith(QLatin1String("```")))
        lines.removeFirst();
    if (!lines.isEmpty() && lines.last().trimmed().startsWith(QLatin1String("```")))
        lines.removeLast();
    return lines.join(QLatin1Char('\n')).trimmed();
}

std::optional<QString> compareLink(const QString &remoteUrl, const QString &branch)
{
    QString host;
    QString repoPath;
    static const QRegularExpression scpLike(QStringLiteral(R"(^(?:[^@/\s]+@)?([^:/\s]+):(?!//)(.+)$)"));
    if (remoteUrl.contains(QLatin1String("://"))) {
        const QUrl url(remoteUrl);
        if (!url.isValid())
            return std::nullopt;
        host = url.host();
        repoPath = url.path();
    } else if (const QRegularExpressionMatch match = scpLike.match(remoteUrl); match.hasMatch()) {
        host = match.captured(1);
        repoPath = match.captured(2);
    } else {
        return std::nullopt;
    }
    while (repoPath.startsWith(QLatin1Char('/')))
        repoPath.remove(0, 1);
    while (repoPath.endsWith(QLatin1Char('/')))
        repoPath.chop(1);
    if (repoPath.endsWith(QLatin1String(".git")))
        repoPath.chop(4);
    if (repoPath.isEmpty() || host.isEmpty())
        return std::nullopt;
    const QString encodedBranch = QString::fromUtf8(QUrl::toPercentEncoding(branch, "/"));
    host = host.toLower();
    if (host == QLatin1String("github.com"))
        return QStringLiteral("https://github.com/%1/compare/%2?expand=1").arg(repoPath, encodedBranch);
    if (host == QLatin1String("gitlab.com"))
        return QStringLiteral("https://gitlab.com/%1/-/merge_requests/new?merge_request%5Bsource_branch%5D=%2")
            .arg(repoPath, encodedBranch);
    return std::nullopt;
}

QString pushQuestionText(int commits, const QString &target)
{
    return QStringLiteral("Push %1 %2 to %3?")
        .arg(commits)
        .arg(commits == 1 ? QStringLiteral("commit") : QStringLiteral("commits"), target);
}

QList<StashEntry> parseStashList(const QByteArray &output)
{
    QList<StashEntry> entries;
    const QList<QByteArray> records = nulRecords(output);
    for (qsizetype i = 0; i + 2 < records.size(); i += 3) {
        entries.append({QString::fromUtf8(records.at(i)).trimmed(), QString::fromLatin1(records.at(i + 1)),
                        QString::fromUtf8(records.at(i + 2))});
    }
    return entries;
}

}  // namespace orva::bot::ship
