#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orva::ui {

// A modal dialog drawn inside the window, over whatever screen it shows: a dark veil over the
// whole panel with a card in the middle. Living inside the window, it waits there while the
// window is hidden and never takes the focus away from it. A dismissible dialog closes when the
// user clicks beside the card or presses Escape.
class OverlayDialog : public QWidget
{
    Q_OBJECT

public:
    OverlayDialog(QWidget *host, bool dismissible);

    bool isDismissible() const { return _dismissible; }
    // Lays the dialog over its host and gives the focus to the last button.
    void open();
    // The button with this text, for keyboard handling and tests.
    QPushButton *button(const QString &text) const;

Q_SIGNALS:
    void dismissed();

protected:
    QLabel *addTitle(const QString &text, QWidget *icon = nullptr);
    QLabel *addText(const QString &text, const QString &style);
    QPushButton *addButton(const QString &text, const QColor &color, bool bold = false);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool _dismissible;
    QFrame *_card;
    QVBoxLayout *_body;
    QHBoxLayout *_buttons;
    QList<QPushButton *> _buttonList;
};

// "Bot is running": asked before a project whose bot runs is opened in the form.
class BotRunningDialog final : public OverlayDialog
{
    Q_OBJECT

public:
    explicit BotRunningDialog(QWidget *host);

Q_SIGNALS:
    // True only for "Stop Bot"; "Cancel" and dismissing answer false.
    void answered(bool stopBot);
};

// "Update Required": shown when the installed version may no longer run. Its only ways out are
// quitting and downloading the update, and downloading keeps it open.
class UpdateRequiredDialog final : public OverlayDialog
{
    Q_OBJECT

public:
    explicit UpdateRequiredDialog(QWidget *host);

    void setReleaseNotes(const QString &notes);
    QString releaseNotes() const;

Q_SIGNALS:
    void quitRequested();
    void downloadRequested();

private:
    QLabel *_notes;
};

}  // namespace orva::ui
