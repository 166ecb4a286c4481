#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orva::ui {

// The four texts of a project as the form edits them.
struct ProjectFields
{
    QString name;
    QString path;
    QString telegramBotToken;
    QString telegramUserId;
    QString dailyBudget;  // "Daily budget" in dollars as typed; empty or 0: none

    bool operator==(const ProjectFields &) const = default;
};

// The form that adds or edits a project. It keeps the texts the user types and checks only
// the name (present, and not another project's); everything else is handed over as typed,
// without the blanks around it.
class ProjectForm final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kNameRequired = QStringLiteral("Project name is required");
    static inline const QString kNameTaken = QStringLiteral("A project with this name already exists");
    static inline const QString kPickerTitle = QStringLiteral("Select Project Directory");

    // Answers the picked folder, or an empty text when the user cancelled.
    using FolderPicker = std::function<QString(QWidget *parent, const QString &title, const QString &start)>;

    explicit ProjectForm(QWidget *parent = nullptr);

    // Refills the fields: empty for none, the project's texts otherwise. A project without a
    // name is a new one (no old name, title "Add Project", no "Delete").
    void load(const std::optional<ProjectFields> &project);
    std::optional<QString> oldName() const { return _oldName; }
    ProjectFields fields() const;
    // Names of the stored projects, for refusing a duplicate.
    void setTakenNames(const QStringList &names) { _takenNames = names; }
    void setFolderPicker(FolderPicker picker) { _picker = std::move(picker); }

    // Runs the save action as the Save button does.
    void save();
    void browse();

    QLineEdit *nameField() const { return _name; }
    QLineEdit *pathField() const { return _path; }
    QLineEdit *tokenField() const { return _token; }
    QLineEdit *userIdField() const { return _userId; }
    QLineEdit *dailyBudgetField() const { return _budget; }
    QLabel *titleLabel() const { return _title; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *deleteButton() const { return _delete; }
    QPushButton *browseButton() const { return _browse; }
    QToolButton *backButton() const { return _back; }

Q_SIGNALS:
    // oldName is empty for a new project.
    void saveRequested(const orva::ui::ProjectFields &project, const QString &oldName);
    void deleteRequested(const QString &oldName);
    void cancelRequested();
    void noticeRequested(const QString &text);

private:
    QLineEdit *_addField(const QString &label, const QString &hint, QWidget *trailing = nullptr);

    QToolButton *_back;
    QLabel *_title;
    QLineEdit *_name = nullptr;
    QLineEdit *_path = nullptr;
    QLineEdit *_token = nullptr;
    QLineEdit *_userId = nullptr;
    QLineEdit *_budget = nullptr;
    QPushButton *_browse;
    QPushButton *_delete;
    QPushButton *_cancel;
    QPushButton *_save;
    QWidget *_fieldsHost;
    std::optional<QString> _oldName;
    QStringList _takenNames;
    FolderPicker _picker;
};

}  // namespace orva::ui
