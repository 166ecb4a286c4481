#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

// What the views of the phone's questions (permission questions, Claude's own questions) share:
// reading the CLI's JSON input, showing its text, checking the key their buttons carry.
namespace orva::bot {

// Said to the model when a question could not reach the phone: nobody can allow it.
inline const QString kQuestionNotShownMessage =
    QStringLiteral("The question could not be shown on the phone, so this was not allowed.");

// The string member `key` of a JSON object; "" when it is absent or not a string.
QString stringMember(const nlohmann::ordered_json &object, const char *key);

// What the phone shows of text from the CLI: hidden format characters made visible, so the
// text on the screen reads as the text that runs.
QString shown(const QString &text);

// A question's key as its buttons carry it: 1 to 32 lower-case letters and digits.
bool isQuestionKey(QStringView key);

}  // namespace orva::bot
