#include "ui/app_window.h"

#include "ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace orva::ui {

namespace {

constexpr int kPanelMargin = 6;
constexpr qreal kPanelRadius = 16;

// The glass panel: a faint white veil over the dark window colour with a thin light border.
// The desktop behind cannot be blurred portably, so the veil sits on a nearly opaque base.
class GlassPanel final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, kPanelRadius, kPanelRadius);
        QColor base = theme::background;
        base.setAlpha(245);
        p.fillPath(path, base);
        p.fillPath(path, QColor(255, 255, 255, 10));
        p.setPen(QPen(QColor(255, 255, 255, 36), 1));
        p.drawPath(path);
    }
};

bool belongsTo(const QWidget *candidate, const QWidget *window)
{
    for (const QWidget *w = candidate; w; w = w->parentWidget()) {
        if (w == window)
            return true;
    }
    return false;
}

}  // namespace

AppWindow::AppWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , _panel(new GlassPanel(this))
    , _stack(new QStackedLayout)
{
    setWindowTitle(QStringLiteral("Orva Tesk"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    outer->addWidget(_panel);
    _panel->setLayout(_stack);
}

void AppWindow::setContent(QWidget *content)
{
    if (_content) {
        _stack->removeWidget(_content);
        _content->deleteLater();
    }
    _content = content;
    _stack->addWidget(content);
    _stack->setCurrentWidget(content);
}

void AppWindow::setTaskbarButton(bool shown)
{
    if (shown == hasTaskbarButton())
        return;
    const bool wasVisible = isVisible();
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::Tool, !shown);
    flags.setFlag(Qt::Window, true);
    setWindowFlags(flags);  // hides the window; show it again if it was shown
    if (wasVisible)
        show();
}

bool AppWindow::hasTaskbarButton() const
{
    return (windowFlags() & Qt::WindowType_Mask) != Qt::Tool;
}

void AppWindow::present()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void AppWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    Q_EMIT closeRequested();
}

void AppWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        // Decide once the new active window is known: the folder picker or a dialog of this
        // window taking the focus is not the user clicking elsewhere.
        QTimer::singleShot(0, this, &AppWindow::_checkFocusLost);
    }
    QWidget::changeEvent(event);
}

void AppWindow::_checkFocusLost()
{
    if (!isVisible() || isActiveWindow())
        return;
    if (QWidget *active = QApplication::activeWindow(); active && belongsTo(active, this))
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    Q_EMIT focusLost();
}

void AppWindow::paintEvent(QPaintEvent *)
{
    // Only the panel is drawn: around its rounded corners the window stays see-through.
}

}  // namespace orva::ui
