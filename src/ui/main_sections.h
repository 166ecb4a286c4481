#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace orva::ui {

// The strip above the header while a newer version can be downloaded.
class UpdateBanner final : public QWidget
{
    Q_OBJECT

public:
    explicit UpdateBanner(QWidget *parent = nullptr);

    // "Update available (v{version})"; the version may be empty.
    void setVersion(const QString &version);
    QString text() const;
    QPushButton *downloadButton() const { return _download; }

Q_SIGNALS:
    void downloadRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_text;
    QPushButton *_download;
};

// Product tile, title, version and the running-summary pill.
class MainHeader final : public QWidget
{
    Q_OBJECT

public:
    explicit MainHeader(QWidget *parent = nullptr);

    void setVersion(const QString &version);
    // Green text on a faint green pill while any bot runs, grey otherwise.
    void setSummary(const QString &text, bool anyRunning);
    QLabel *pill() const { return _pill; }
    QLabel *versionLabel() const { return _version; }

private:
    QLabel *_version;
    QLabel *_pill;
};

// Shown while the Claude CLI was not found: how to install it, and a way to look again.
class ClaudeCliWarning final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kInstallCommand = QStringLiteral("npm install -g @anthropic-ai/claude-code");

    explicit ClaudeCliWarning(QWidget *parent = nullptr);

    QLabel *commandLabel() const { return _command; }
    QPushButton *checkAgainButton() const { return _checkAgain; }

Q_SIGNALS:
    void checkAgainRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_command;
    QPushButton *_checkAgain;
};

}  // namespace orva::ui
