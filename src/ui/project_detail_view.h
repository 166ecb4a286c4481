#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace orva::ui {

// The detail of one project: back arrow, name and path, edit button, the Start/Stop button and
// the activity log, newest line first, with error lines in red. The log text can be selected
// and copied.
class ProjectDetailView final : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectDetailView(QWidget *parent = nullptr);

    void setState(const QString &name, const QString &path, bool running, bool claudeInstalled,
                  const QStringList &logLines);

    // Today's figures of the project's runs, and whether its last run found the CLI signed out.
    void setProjectNotes(const QString &usageToday, bool claudeSignedOut);
    static inline const QString kSignedOutNote = QStringLiteral("Claude is not signed in on this computer");

    QPushButton *toggleButton() const { return _toggle; }
    QLabel *usageLabel() const { return _usage; }
    QLabel *signedOutLabel() const { return _signedOut; }
    QToolButton *backButton() const { return _back; }
    QToolButton *editButton() const { return _edit; }
    QPushButton *clearButton() const { return _clear; }
    QPlainTextEdit *logView() const { return _log; }
    QLabel *nameLabel() const { return _name; }
    QLabel *pathLabel() const { return _path; }
    bool showsEmptyLog() const;
    // The colour a log line is drawn in.
    static QColor lineColor(const QString &line);

Q_SIGNALS:
    void backRequested();
    void editRequested();
    void toggleRequested();
    void clearRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _updatePathText();
    void _updateToggle(bool running, bool enabled);
    void _fillLog(const QStringList &lines);

    QToolButton *_back;
    QLabel *_name;
    QLabel *_path;
    QToolButton *_edit;
    QPushButton *_toggle;
    QLabel *_signedOut;
    QLabel *_usage;
    QPushButton *_clear;
    QStackedLayout *_logPages;
    QLabel *_emptyLog;
    QPlainTextEdit *_log;
    QString _fullPath;
    QStringList _shownLines;
    bool _logFilled = false;
    int _toggleState = -1;
};

}  // namespace orva::ui
