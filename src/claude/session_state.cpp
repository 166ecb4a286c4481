#include "claude/session_state.h"

#include "claude/session_files.h"
#include "claude/session_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace orva::claude {

namespace {

QString sessionPath(const QString &folder, const QString &sessionId)
{
    return folder + QLatin1Char('/') + sessionId + QStringLiteral(".jsonl");
}

enum class TailScan { found, notFound, cut };

// Hands the file's lines to onLine from the last towards the first until it returns true (found),
// the file's start is reached (notFound), or `limit` bytes were read (cut; also when the file
// cannot be read).
TailScan scanBackwards(const QString &path, qint64 limit, const std::function<bool(QByteArrayView)> &onLine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TailScan::cut;
    qint64 position = file.size();
    qint64 read = 0;
    QByteArray partial;  // the end of a line whose start lies in the part not read yet
    while (position > 0) {
        if (read >= limit)
            return TailScan::cut;
        const qint64 length = std::min(kSessionReadChunk, position);
        position -= length;
        if (!file.seek(position))
            return TailScan::cut;
        QByteArray chunk = file.read(length);
        if (chunk.size() != length)
            return TailScan::cut;
        read += length;
        chunk += partial;
        qsizetype end = chunk.size();
        while (end > 0) {
            const qsizetype newline = chunk.lastIndexOf('\n', end - 1);
            if (newline < 0)
                break;
            const QByteArrayView line = QByteArrayView(chunk).sliced(newline + 1, end - newline - 1).trimmed();
            if (!line.isEmpty() && onLine(line))
                return TailScan::found;
            end = newline;
        }
        partial = chunk.left(end);
    }
    const QByteArrayView first = QByteArrayView(partial).trimmed();
    return !first.isEmpty() && onLine(first) ? TailScan::found : TailScan::notFound;
}

std::optional<nlohmann::json> objectOf(QByteArrayView line)
{
    nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// When the file's last user or assistant entry was written.
std::optional<QDateTime> lastEntryTime(const QFileInfo &file)
{
    std::optional<QDateTime> when;
    const TailScan scan = scanBackwards(file.filePath(), kSessionTailLimit, [&](QByteArrayView line) {
        // Most lines are neither; only those that may be are parsed.
        if (!line.contains("\"user\"") && !line.contains("\"assistant\""))
            return false;
        const std::optional<nlohmann::json> entry = objectOf(line);
        if (!entry)
            return false;
        const auto type = entry->find("type");
        if (type == entry->end() || !type->is_string() || (*type != "user" && *type != "assistant"))
            return false;
        const auto stamp = entry->find("timestamp");
        if (stamp != entry->end() && stamp->is_string()) {
            const QDateTime parsed =
                QDateTime::fromString(QString::fromStdString(stamp->get<std::string>()), Qt::ISODateWithMs);
            if (parsed.isValid()) {
                when = parsed;
                return true;
            }
        }
        when = file.lastModified();
        return true;
    });
    // A tail too long to read through still belongs to a conversation.
    if (scan == TailScan::cut && !when)
        return file.lastModified();
    return when;
}

}  // namespace

std::optional<QString> newestConversation(const QString &folder)
{
    QList<QFileInfo> files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && entry.isFile() && entry.fileName().endsWith(QStringLiteral(".jsonl")))
            files.append(entry);
    }
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    std::optional<QDateTime> best;
    QString bestId;
    for (const QFileInfo &file : std::as_const(files)) {
        // No entry of a file is newer than the file: the older ones cannot win.
        if (best && file.lastModified() < *best)
            break;
        const std::optional<QDateTime> when = lastEntryTime(file);
        if (when && (!best || *when > *best)) {
            best = when;
            bestId = sessionIdFromFileName(file.fileName());
        }
    }
    if (!best)
        return std::nullopt;
    return bestId;
}

std::optional<SessionFileMark> sessionFileMark(const QString &folder, const QString &sessionId)
{
    if (sessionId.isEmpty())
        return std::nullopt;
    const QFileInfo file(sessionPath(folder, sessionId));
    if (!file.exists())
        return std::nullopt;
    return SessionFileMark{file.size(), file.lastModified()};
}

double lastSessionCost(const QString &folder, const QString &sessionId)
{
    if (sessionId.isEmpty())
        return 0;
    double cost = 0;
    scanBackwards(sessionPath(folder, sessionId), kSessionTailLimit, [&](QByteArrayView line) {
        if (!line.contains("\"cost-state\""))
            return false;
        const std::optional<nlohmann::json> entry = objectOf(line);
        if (!entry)
            return false;
        const auto type = entry->find("type");
        if (type == entry->end() || !type->is_string() || *type != "cost-state")
            return false;
        const auto total = entry->find("totalCostUSD");
        if (total == entry->end() || !total->is_number())
            return false;
        const double value = total->get<double>();
        cost = value > 0 && value < 1e9 ? value : 0;
        return true;
    });
    return cost;
}

}  // namespace orva::claude
