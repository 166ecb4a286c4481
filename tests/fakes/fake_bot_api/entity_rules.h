#pragma once

#include <QJsonArray>
#include <QString>

#include <optional>

namespace orva::test {

// Telegram's checks of the `entities` of a message, as the fake Bot API applies them: known
// types with their required fields; offsets and lengths inside the text in UTF-16 units, no
// boundary inside a surrogate pair, no empty entity; two entities share characters only when one
// lies wholly inside the other, and then only as Telegram nests them: "code" and "pre" hold
// nothing and are part of nothing (bold around inline code included), no quote inside a quote,
// and inside a link or mention only bold, italic, underline, strikethrough and spoiler. None when they pass, else what
// Telegram would put after "Bad Request: can't parse entities: ".
std::optional<QString> entityProblem(const QString &text, const QJsonArray &entities);

}  // namespace orva::test
