#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QSpinBox;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace orva::ui {

class SwipeRow;
class ToggleSwitch;

// What one row of the project list shows.
struct ProjectRowState
{
    QString name;
    QString path;
    bool running = false;
    // The project's last run found the CLI signed out: the row says so in place of the path.
    bool claudeSignedOut = false;

    bool operator==(const ProjectRowState &) const = default;
};

// One project in the list: status dot, name and shortened path, start/stop button, chevron.
class ProjectRow final : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectRow(const ProjectRowState &state, QWidget *parent = nullptr);

    void setRunning(bool running);
    void setToggleEnabled(bool enabled);
    bool isRunning() const { return _running; }
    QToolButton *toggleButton() const { return _toggle; }
    QLabel *nameLabel() const { return _name; }
    QLabel *pathLabel() const { return _path; }

Q_SIGNALS:
    void toggleRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_dot;
    QLabel *_name;
    QLabel *_path;
    QToolButton *_toggle;
    bool _running = false;
};

// The project list of the main screen: the skip-permissions and formatted-answers switches and one swipeable row per
// project, or the empty notice. It decides nothing itself beyond refusing to delete a project
// that was running at the last redraw.
class ProjectListView final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kStopBeforeRemoving = QStringLiteral("Stop the bot before removing the project");

    explicit ProjectListView(QWidget *parent = nullptr);

    void setState(const QList<ProjectRowState> &projects, bool skipPermissions, bool claudeInstalled);
    void setFormattedAnswers(bool formatted);
    void setKeepWarmMinutes(int minutes);
    void setStartClaudeWithBot(bool start);

    SwipeRow *swipeRow(const QString &name) const;
    ProjectRow *row(const QString &name) const;
    ToggleSwitch *skipPermissionsSwitch() const { return _skipSwitch; }
    ToggleSwitch *formattedAnswersSwitch() const { return _formatSwitch; }
    QSpinBox *keepWarmBox() const { return _keepWarmBox; }
    ToggleSwitch *startClaudeSwitch() const { return _startClaudeSwitch; }
    bool showsEmptyNotice() const;

Q_SIGNALS:
    void projectSelected(const QString &name);
    void toggleRequested(const QString &name);
    void deleteRequested(const QString &name);
    void skipPermissionsChanged(bool value);
    void formattedAnswersChanged(bool value);
    void keepWarmMinutesChanged(int minutes);
    void startClaudeWithBotChanged(bool start);
    void noticeRequested(const QString &text);

private:
    void _rebuildRows(const QList<ProjectRowState> &projects);
    void _onSwipeCompleted(const QString &name);

    QStackedLayout *_pages;
    QWidget *_emptyPage;
    QWidget *_listPage;
    ToggleSwitch *_skipSwitch;
    ToggleSwitch *_formatSwitch;
    QSpinBox *_keepWarmBox;
    ToggleSwitch *_startClaudeSwitch;
    QWidget *_rowsHost;
    QVBoxLayout *_rowsLayout;
    QList<ProjectRowState> _shown;
    QList<SwipeRow *> _rows;
    bool _claudeInstalled = true;
};

}  // namespace orva::ui
