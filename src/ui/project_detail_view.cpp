#include "ui/project_detail_view.h"

#include "ui/icons.h"
#include "ui/screen_text.h"
#include "ui/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace orva::ui {

ProjectDetailView::ProjectDetailView(QWidget *parent)
    : QWidget(parent)
    , _back(new QToolButton(this))
    , _name(new QLabel(this))
    , _path(new QLabel(this))
    , _edit(new QToolButton(this))
    , _toggle(new QPushButton(this))
    , _signedOut(new QLabel(kSignedOutNote, this))
    , _usage(new QLabel(this))
    , _clear(new QPushButton(QStringLiteral("Clear"), this))
    , _logPages(new QStackedLayout)
    , _emptyLog(new QLabel(QStringLiteral("No activity yet"), this))
    , _log(new QPlainTextEdit(this))
{
    _back->setIcon(glyphIcon(Glyph::back, Qt::white, 20));
    _back->setIconSize(QSize(20, 20));
    _back->setCursor(Qt::PointingHandCursor);
    _back->setToolTip(QStringLiteral("Back"));
    _name->setTextFormat(Qt::PlainText);
    _name->setStyleSheet(QStringLiteral("color: white; font-weight: 600; font-size: 11pt;"));
    _path->setTextFormat(Qt::PlainText);
    _path->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::inactive)));
    _path->setMinimumWidth(1);
    _name->setMinimumWidth(1);
    _edit->setIcon(glyphIcon(Glyph::pencil, theme::secondary, 18));
    _edit->setIconSize(QSize(18, 18));
    _edit->setToolTip(QStringLiteral("Edit project"));
    _edit->setCursor(Qt::PointingHandCursor);
    _edit->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; padding: 6px; }")
                             .arg(theme::css(theme::secondary, 0.15)));

    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(_name);
    titles->addWidget(_path);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(_back);
    top->addLayout(titles, 1);
    top->addWidget(_edit);

    _toggle->setIconSize(QSize(16, 16));
    _toggle->setMinimumHeight(40);
    _toggle->setCursor(Qt::PointingHandCursor);

    _signedOut->setTextFormat(Qt::PlainText);
    _signedOut->setWordWrap(true);
    _signedOut->setToolTip(QStringLiteral("Run claude once in a terminal on this computer and sign in"));
    _signedOut->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(theme::css(theme::error)));
    _signedOut->setVisible(false);
    _usage->setTextFormat(Qt::PlainText);
    _usage->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::smallText)));
    _usage->setMinimumWidth(1);
    _usage->setVisible(false);

    auto *docIcon = new QLabel(this);
    docIcon->setPixmap(glyphPixmap(Glyph::document, theme::smallText, 16, devicePixelRatioF()));
    auto *heading = new QLabel(QStringLiteral("Activity Log"), this);
    heading->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    _clear->setProperty("role", QStringLiteral("text"));
    _clear->setCursor(Qt::PointingHandCursor);
    _clear->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    auto *logHeader = new QHBoxLayout;
    logHeader->setSpacing(6);
    logHeader->addWidget(docIcon);
    logHeader->addWidget(heading, 1);
    logHeader->addWidget(_clear);

    _emptyLog->setAlignment(Qt::AlignCenter);
    _emptyLog->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::inactive)));
    _log->setReadOnly(true);
    _log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _log->setFont(theme::monospaceFont(10));
    _log->setFrameShape(QFrame::NoFrame);
    _log->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }").arg(theme::css(theme::logGrey)));
    auto *logPanel = new QFrame(this);
    logPanel->setObjectName(QStringLiteral("logPanel"));
    logPanel->setStyleSheet(
        QStringLiteral("QFrame#logPanel { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(theme::css(QColor(0, 0, 0), 0.3), theme::css(theme::divider)));
    logPanel->setLayout(_logPages);
    _logPages->setContentsMargins(8, 6, 4, 6);
    _logPages->addWidget(_emptyLog);
    _logPages->addWidget(_log);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(top);
    layout->addWidget(_toggle);
    layout->addWidget(_signedOut);
    layout->addWidget(_usage);
    layout->addLayout(logHeader);
    layout->addWidget(logPanel, 1);

    connect(_back, &QToolButton::clicked, this, &ProjectDetailView::backRequested);
    connect(_edit, &QToolButton::clicked, this, &ProjectDetailView::editRequested);
    connect(_toggle, &QPushButton::clicked, this, &ProjectDetailView::toggleRequested);
    connect(_clear, &QPushButton::clicked, this, &ProjectDetailView::clearRequested);
}

void ProjectDetailView::setState(const QString &name, const QString &path, bool running, bool claudeInstalled,
                                 const QStringList &logLines)
{
    _name->setText(name);
    _fullPath = path;
    _updatePathText();
    _updateToggle(running, claudeInstalled);
    if (!_logFilled || logLines != _shownLines)
        _fillLog(logLines);
}

void ProjectDetailView::setProjectNotes(const QString &usageToday, bool claudeSignedOut)
{
    _usage->setText(usageToday);
    _usage->setVisible(!usageToday.isEmpty());
    _signedOut->setVisible(claudeSignedOut);
}

bool ProjectDetailView::showsEmptyLog() const
{
    return _logPages->currentWidget() == _emptyLog;
}

QColor ProjectDetailView::lineColor(const QString &line)
{
    return line.contains(QLatin1String("[ERR]")) ? theme::error : theme::logGrey;
}

void ProjectDetailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updatePathText();
}

void ProjectDetailView::_updatePathText()
{
    const QString shortPath = _shortenPath(_fullPath);
    const int width = std::max(40, _path->width());
    _path->setText(_path->fontMetrics().elidedText(shortPath, Qt::ElideRight, width));
    _path->setToolTip(_fullPath);
}

void ProjectDetailView::_updateToggle(bool running, bool enabled)
{
    const int state = (running ? 1 : 0) | (enabled ? 2 : 0);
    if (state == _toggleState)
        return;
    _toggleState = state;
    _toggle->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    _toggle->setIcon(glyphIcon(running ? Glyph::stop : Glyph::play, Qt::white, 16));
    _toggle->setEnabled(enabled);
    QString background;
    if (!enabled)
        background = theme::css(theme::inactive);
    else if (running)
        background = theme::css(theme::error);
    else
        background = theme::accentGradientCss();
    _toggle->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 10px; font-weight: 600; }")
            .arg(background));
    if (enabled) {
        auto *shadow = new QGraphicsDropShadowEffect(_toggle);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        QColor glow = running ? theme::error : theme::accent;
        glow.setAlpha(110);
        shadow->setColor(glow);
        _toggle->setGraphicsEffect(shadow);
    } else {
        _toggle->setGraphicsEffect(nullptr);
    }
}

void ProjectDetailView::_fillLog(const QStringList &lines)
{
    _logFilled = true;
    _shownLines = lines;
    if (lines.isEmpty()) {
        _log->clear();
        _logPages->setCurrentWidget(_emptyLog);
        return;
    }
    _log->clear();
    QTextCursor cursor(_log->document());
    QTextCharFormat format;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock();
        format.setForeground(lineColor(lines[i]));
        cursor.insertText(lines[i], format);
    }
    _log->moveCursor(QTextCursor::Start);
    _logPages->setCurrentWidget(_log);
}

}  // namespace orva::ui
