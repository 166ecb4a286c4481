#include "ui/overlay_dialog.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

OverlayDialog::OverlayDialog(QWidget *host, bool dismissible)
    : QWidget(host)
    , _dismissible(dismissible)
    , _card(new QFrame(this))
    , _body(new QVBoxLayout)
    , _buttons(new QHBoxLayout)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    _card->setObjectName(QStringLiteral("dialogCard"));
    _card->setStyleSheet(
        QStringLiteral("QFrame#dialogCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(theme::css(theme::surface), theme::css(theme::divider)));
    auto *cardLayout = new QVBoxLayout(_card);
    cardLayout->setContentsMargins(20, 18, 14, 10);
    cardLayout->setSpacing(14);
    _body->setSpacing(8);
    cardLayout->addLayout(_body);
    _buttons->addStretch(1);
    _buttons->setSpacing(4);
    cardLayout->addLayout(_buttons);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 0, 22, 0);
    outer->addStretch(1);
    outer->addWidget(_card);
    outer->addStretch(1);

    host->installEventFilter(this);
    hide();
}

void OverlayDialog::open()
{
    setGeometry(parentWidget()->rect());
    show();
    raise();
    if (!_buttonList.isEmpty())
        _buttonList.last()->setFocus();
    else
        setFocus();
}

QPushButton *OverlayDialog::button(const QString &text) const
{
    for (QPushButton *b : _buttonList) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QLabel *OverlayDialog::addTitle(const QString &text, QWidget *icon)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    if (icon)
        row->addWidget(icon);
    auto *title = new QLabel(text, _card);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13pt; color: white;"));
    row->addWidget(title, 1);
    _body->addLayout(row);
    return title;
}

QLabel *OverlayDialog::addText(const QString &text, const QString &style)
{
    auto *label = new QLabel(text, _card);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    _body->addWidget(label);
    return label;
}

QPushButton *OverlayDialog::addButton(const QString &text, const QColor &color, bool bold)
{
    auto *button = new QPushButton(text, _card);
    button->setProperty("role", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("color: %1; %2").arg(theme::css(color), bold ? "font-weight: 600;" : ""));
    _buttons->addWidget(button);
    _buttonList << button;
    return button;
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses on the veil land here; the card takes its own.
    if (_dismissible && !_card->geometry().contains(event->position().toPoint()))
        Q_EMIT dismissed();
    event->accept();
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (_dismissible)
            Q_EMIT dismissed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath veil;
    veil.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(veil, QColor(0, 0, 0, 150));
}

BotRunningDialog::BotRunningDialog(QWidget *host) : OverlayDialog(host, true)
{
    addTitle(QStringLiteral("Bot is running"));
    addText(QStringLiteral("Stop the bot to change project settings."),
            QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    QPushButton *cancel = addButton(QStringLiteral("Cancel"), theme::smallText);
    QPushButton *stop = addButton(QStringLiteral("Stop Bot"), theme::accent, true);
    connect(cancel, &QPushButton::clicked, this, [this] { Q_EMIT answered(false); });
    connect(stop, &QPushButton::clicked, this, [this] { Q_EMIT answered(true); });
    connect(this, &OverlayDialog::dismissed, this, [this] { Q_EMIT answered(false); });
}

UpdateRequiredDialog::UpdateRequiredDialog(QWidget *host) : OverlayDialog(host, false)
{
    auto *icon = new QLabel;
    icon->setPixmap(glyphPixmap(Glyph::update, theme::accent, 22, devicePixelRatioF()));
    addTitle(QStringLiteral("Update Required"), icon);
    addText(QStringLiteral("A new version is required to continue using Orva Tesk."),
            QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    _notes = addText(QString(), QStringLiteral("color: %1; font-size: 9pt;").arg(theme::css(theme::inactive)));
    _notes->hide();
    QPushButton *quit = addButton(QStringLiteral("Quit"), theme::smallText);
    QPushButton *download = addButton(QStringLiteral("Download Update"), theme::accent, true);
    connect(quit, &QPushButton::clicked, this, &UpdateRequiredDialog::quitRequested);
    connect(download, &QPushButton::clicked, this, &UpdateRequiredDialog::downloadRequested);
}

void UpdateRequiredDialog::setReleaseNotes(const QString &notes)
{
    _notes->setText(notes);
    _notes->setVisible(!notes.isEmpty());
}

QString UpdateRequiredDialog::releaseNotes() const
{
    return _notes->text();
}

}  // namespace orva::ui
