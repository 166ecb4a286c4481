#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orva::app {

// One of the shell commands that configure projects without the window.
struct ProjectCommand
{
    enum class Kind { projectAdd, projectList, projectRemove, projectSet, settingsPath, settingsVoice };
    Kind kind = Kind::projectList;
    QString name;  // add, remove, set
    std::optional<QString> path;  // add (always), set (--path)
    std::optional<QString> userId;  // add (always), set (--user)
    bool tokenFromStdin = false;  // add (always), set (--token-stdin)
    std::optional<QString> dailyBudget;  // add, set (--daily-budget USD; 0 = none)
    // settings voice: each option given replaces that part of the transcription setting.
    std::optional<QString> voiceUrl;  // --url ("" turns transcription off)
    std::optional<QString> voiceModel;  // --model
    std::optional<QString> voiceLanguage;  // --language
    bool keyFromStdin = false;  // --key-stdin (an empty line removes the key)

    bool changesVoice() const { return voiceUrl || voiceModel || voiceLanguage || keyFromStdin; }
    // Whether the command only reads the settings (and may run beside a running instance).
    bool onlyReads() const
    {
        return kind == Kind::projectList || kind == Kind::settingsPath
            || (kind == Kind::settingsVoice && !changesVoice());
    }
};

// How the program was asked to run. Without arguments it is the desktop application.
struct CommandLine
{
    enum class Mode { desktop, headless, version, help, command, invalid };
    Mode mode = Mode::desktop;
    QString error;  // for Mode::invalid
    ProjectCommand command;  // for Mode::command

    static CommandLine parse(const QStringList &arguments);  // arguments without the program name
    static QString usage();
};

}  // namespace orva::app
