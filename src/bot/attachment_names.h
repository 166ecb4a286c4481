#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Names and prompts of downloaded attachments. File names arrive from Telegram, that is from
// whoever sent the file, so everything here treats them as untrusted text.
namespace orva::bot {

// Longest name, in UTF-8 bytes, that safeFileName() keeps. With the time stamp put in front
// the whole name stays well below the 255 bytes most file systems allow per component.
inline constexpr qsizetype kMaxSafeFileNameBytes = 200;

// The text after the last "\" or "/".
QString lastPathComponent(const QString &name);

// Documents the CLI is asked to read: a name whose extension (lowerCaseExtension) is one of PDF,
// DOC, DOCX, RTF, MD, MOV, MP4, M4A, TXT, JSON, IPS or ZIP. A document without a name is not
// supported.
bool isSupportedDocument(const std::optional<QString> &fileName);

// A name that stays inside the download folder and can be written on any desktop: the last path
// component, with control characters and the characters Windows forbids in names replaced by "_",
// trailing dots and spaces removed (Windows drops them, so the path named to the CLI would miss),
// cut to kMaxSafeFileNameBytes keeping the extension, and `fallback` when nothing usable is left.
QString safeFileName(const QString &name, const QString &fallback);

// "photo_{ms}_{index}.jpg".
QString photoFileName(qint64 msecsSinceEpoch, int index);

// "{ms}_{safe name}".
QString documentFileName(qint64 msecsSinceEpoch, const QString &name, const QString &fallback);

// The audio's file name, else its title plus ".m4a", else "audio.m4a".
QString audioFileName(const std::optional<QString> &fileName, const std::optional<QString> &title);

// The text, an empty line, then one "[Image: {path}]" line per file.
QString attachmentPrompt(const QString &text, const QStringList &paths);

}  // namespace orva::bot
