#pragma once

#include "ui/onboarding/steps/step_widgets.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orva::ui {

namespace onboarding {
class ElidedLabel;
}

// Step 4: the project folder and the name the project is known by.
class SelectProjectStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    struct Values
    {
        QString projectFolder;
        QString projectName;
    };
    // Asks the user for a folder; none when the user cancels.
    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)>;

    static const QString kPickerTitle;

    SelectProjectStep(const Values &values, std::function<void(const QString &, const QString &)> onProjectSelected,
                      FolderChooser chooseFolder, QWidget *parent = nullptr);

    // Shows the wizard's current values; the name field stays as typed.
    void setValues(const Values &values);
    bool isGitRepo() const { return _isGitRepo; }

    // The system's folder picker, without blocking the event loop while it is open.
    static QCoro::Task<std::optional<QString>> askForFolder(QWidget *parent);
    // The part of the path after its last "/", or the whole path when it holds none.
    static QString folderName(const QString &path);
    // A directory (not a file) named .git inside the folder.
    static bool isGitRepository(const QString &folder);

private:
    QCoro::Task<> _pickFolder();
    void _checkGitRepo(const QString &folder);
    void _refresh();

    Values _values;
    std::function<void(const QString &, const QString &)> _onProjectSelected;
    FolderChooser _chooseFolder;
    bool _isGitRepo = false;

    QPushButton *_folderCard;
    QLabel *_folderTile;
    QLabel *_folderTitle;
    onboarding::ElidedLabel *_folderPath;
    QWidget *_gitLine;
    QLabel *_gitIcon;
    QLabel *_gitText;
    QLineEdit *_nameInput;
};

}  // namespace orva::ui
