/*
 * Implements three small widgets for the wizard's fields. The first is a spinner that QPainter
 * draws and a timer advances. The second is a one-line label that elides its text when painted.
 * The third is a line edit with a spinner or check mark overlaid at its right end. MarkedLineEdit
 * owns a Spinner and a QLabel as children, toggles them in setMark and moves them on every resize.
 * It rebuilds its whole style sheet from the stored border colours and pixel size whenever one of
 * them changes.
 */
#include "ui/onboarding/steps/step_controls.h"

#include "ui/icons.h"
#include "ui/onboarding/steps/onboarding_theme.h"

#include <QPainter>
#include <QTimer>

namespace orva::ui::onboarding {

namespace {
// The mark box is 18 pixels square and sits 10 pixels inside the field's right edge.
constexpr int kMarkSize = 18;
constexpr int kMarkInset = 10;
}  // namespace

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), _diameter(diameter), _timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every 40 ms the arc moves 24 degrees, so a full turn takes 15 ticks, or 600 ms.
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 24) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a ninth of the diameter but at least 2 pixels. For the 16-pixel spinner in
    // MarkedLineEdit, 16/9 is about 1.8, so 2 is used. The ring is inset by one full stroke on
    // each side.
    const qreal stroke = qMax(2.0, _diameter / 9.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    painter.setPen(QPen(withAlpha(colors::accent, 0.2), stroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colors::accent, stroke, Qt::SolidLine, Qt::RoundCap));
    // QPainter arc angles are in sixteenths of a degree and run counter-clockwise, so the negated
    // _angle moves the 100-degree arc clockwise.
    painter.drawArc(ring, -_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only between show and hide, so a hidden spinner does not keep repainting.
    _timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    _timer->stop();
    QWidget::hideEvent(event);
}

ElidedLabel::ElidedLabel(QWidget *parent) : QWidget(parent), _color(colors::dimText)
{
    // The Ignored horizontal policy lets layouts shrink the label below its text width; paintEvent
    // then elides the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    // The tooltip carries the full text, which stays readable when the painted text is cut.
    setToolTip(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    _color = color;
    update();
}

void ElidedLabel::setTextFont(const QFont &font)
{
    setFont(font);
    setStyleSheet(QStringLiteral("font-size: %1px;").arg(font.pixelSize()));
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_color);
    painter.setFont(font());
    // Elides to the current width, so a long path ends in an ellipsis at the right.
    const QString shown = fontMetrics().elidedText(_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

MarkedLineEdit::MarkedLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , _spinner(new Spinner(kMarkSize - 2, this))
    , _check(new QLabel(this))
{
    _check->setPixmap(glyphPixmap(Glyph::check, colors::success, kMarkSize, kGlyphPixelRatio));
    _check->setFixedSize(kMarkSize, kMarkSize);
    _check->setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner->hide();
    _check->hide();
    // A right text margin of 22 pixels keeps typed text from running under the mark.
    setTextMargins(0, 0, kMarkSize + 4, 0);
    setMinimumHeight(44);
    setBorderColors(colors::text, 0.1, colors::accent);
}

void MarkedLineEdit::setMark(Mark mark)
{
    _mark = mark;
    _spinner->setVisible(mark == Mark::spinner);
    _check->setVisible(mark == Mark::check);
    _placeMark();
}

void MarkedLineEdit::setBorderColors(const QColor &normal, qreal normalAlpha, const QColor &focused)
{
    _normalBorder = normal;
    _normalAlpha = normalAlpha;
    _focusBorder = focused;
    _applyStyle();
}

void MarkedLineEdit::setTextFont(const QFont &font)
{
    setFont(font);
    // A font sized in points reports pixelSize -1, so the previous pixel size, 14 at first, is
    // kept.
    _pixelSize = font.pixelSize() > 0 ? font.pixelSize() : _pixelSize;
    _applyStyle();
}

void MarkedLineEdit::_applyStyle()
{
    // The five-argument arg call fills %1 to %5, and the second arg call fills %6, because
    // QString::arg always replaces the lowest-numbered placeholders left.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; font-size: %6px;"
                                 " border-radius: 10px; padding: 0 12px; selection-background-color: %4; }"
                                 "QLineEdit:focus { border: 1px solid %5; }")
                      .arg(css(colors::surface), css(colors::text), css(_normalBorder, _normalAlpha),
                           css(colors::accent, 0.5), css(_focusBorder))
                      .arg(_pixelSize));
}

void MarkedLineEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    _placeMark();
}

void MarkedLineEdit::_placeMark()
{
    // At the 44-pixel minimum height, y is (44 - 18) / 2 = 13; x keeps the mark 10 pixels from the
    // right edge.
    const int y = (height() - kMarkSize) / 2;
    const int x = width() - kMarkInset - kMarkSize;
    _check->move(x, y);
    _spinner->move(x + 1, y + 1);
}

}  // namespace orva::ui::onboarding
