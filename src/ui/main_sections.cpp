#include "ui/main_sections.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

namespace {

void paintTintedBox(QWidget *widget, const QColor &tint)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint;
    fill.setAlphaF(0.12);
    QColor border = tint;
    border.setAlphaF(0.35);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QLabel *iconLabel(Glyph glyph, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(glyphPixmap(glyph, color, size, parent->devicePixelRatioF()));
    return label;
}

}  // namespace

UpdateBanner::UpdateBanner(QWidget *parent)
    : QWidget(parent)
    , _text(new QLabel(this))
    , _download(new QPushButton(QStringLiteral("Download"), this))
{
    _text->setStyleSheet(QStringLiteral("color: white;"));
    _download->setProperty("role", QStringLiteral("primary"));
    _download->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(Glyph::update, theme::accent, 18, this));
    layout->addWidget(_text, 1);
    layout->addWidget(_download);
    connect(_download, &QPushButton::clicked, this, &UpdateBanner::downloadRequested);
}

void UpdateBanner::setVersion(const QString &version)
{
    _text->setText(QStringLiteral("Update available (v%1)").arg(version));
}

QString UpdateBanner::text() const
{
    return _text->text();
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    paintTintedBox(this, theme::accent);
}

MainHeader::MainHeader(QWidget *parent) : QWidget(parent), _version(new QLabel(this)), _pill(new QLabel(this))
{
    auto *tile = new QLabel(this);
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(glyphPixmap(Glyph::paperPlane, Qt::white, 20, devicePixelRatioF()));
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;").arg(theme::accentGradientCss()));

    auto *title = new QLabel(QStringLiteral("Orva Tesk"), this);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 13pt;"));
    _version->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::inactive)));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(title);
    titles->addWidget(_version);

    _pill->setAlignment(Qt::AlignCenter);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(tile);
    layout->addLayout(titles, 1);
    layout->addWidget(_pill, 0, Qt::AlignVCenter);
}

void MainHeader::setVersion(const QString &version)
{
    _version->setText(QStringLiteral("v") + version);
}

void MainHeader::setSummary(const QString &text, bool anyRunning)
{
    const QColor color = anyRunning ? theme::success : theme::inactive;
    _pill->setText(text);
    _pill->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 2px 10px; min-height: 14px; "
                       "font-size: 8pt; font-weight: 600;")
            .arg(theme::css(color), theme::css(color, 0.15)));
    _pill->setProperty("running", anyRunning);
}

ClaudeCliWarning::ClaudeCliWarning(QWidget *parent)
    : QWidget(parent)
    , _command(new QLabel(kInstallCommand, this))
    , _checkAgain(new QPushButton(QStringLiteral("Check Again"), this))
{
    auto *title = new QLabel(QStringLiteral("Claude CLI not found"), this);
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(theme::css(theme::warning)));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(iconLabel(Glyph::warning, theme::warning, 16, this));
    titleRow->addWidget(title, 1);

    auto *hint = new QLabel(QStringLiteral("Install it by running this command in Terminal:"), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(theme::css(theme::smallText)));

    _command->setFont(theme::monospaceFont(8));
    _command->setTextFormat(Qt::PlainText);
    _command->setWordWrap(true);  // a narrow window wraps it rather than growing
    _command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _command->setCursor(Qt::IBeamCursor);
    // The theme's style sheet sets every widget's font size, so the size goes in here too.
    _command->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 6px; padding: 5px 6px; "
                                           "font-size: 8pt;")
                                .arg(theme::css(theme::background)));

    _checkAgain->setIcon(glyphIcon(Glyph::refresh, theme::warning, 14));
    _checkAgain->setCursor(Qt::PointingHandCursor);
    _checkAgain->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %2; }")
                                   .arg(theme::css(theme::warning), theme::css(theme::warning, 0.5)));
    connect(_checkAgain, &QPushButton::clicked, this, &ClaudeCliWarning::checkAgainRequested);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addLayout(titleRow);
    layout->addWidget(hint);
    layout->addWidget(_command);
    layout->addWidget(_checkAgain, 0, Qt::AlignLeft);
}

void ClaudeCliWarning::paintEvent(QPaintEvent *)
{
    paintTintedBox(this, theme::warning);
}

}  // namespace orva::ui
