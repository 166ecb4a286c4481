#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace orva::ui::theme {

namespace {

QString styleSheet()
{
    // Object names select the roles; widgets set them where they are built.
    return QStringLiteral(R"css(
QWidget { color: %1; font-size: 10pt; }
QToolTip { color: %1; background: %2; border: 1px solid %3; }
QLabel#small, QLabel[role="small"] { color: %4; font-size: 9pt; }
QLineEdit {
    background: %2; color: %1; border: 1px solid %3; border-radius: 6px;
    padding: 5px 8px; selection-background-color: %5;
    lineedit-password-character: 8226; lineedit-password-mask-delay: 0;
}
QLineEdit:focus { border: 1px solid %5; }
QPushButton {
    background: %2; color: %1; border: 1px solid %3; border-radius: 6px; padding: 5px 12px;
}
QPushButton:hover { border-color: %5; }
QPushButton:disabled { color: %6; }
QPushButton[role="text"] { background: transparent; border: none; padding: 4px 8px; }
QPushButton[role="primary"] { background: %7; border: none; font-weight: 600; }
QPushButton[role="primary"]:disabled { background: %6; color: %8; }
QToolButton { background: transparent; border: none; border-radius: 6px; padding: 3px; }
QToolButton:hover { background: rgba(255, 255, 255, 0.08); }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }
QScrollBar::handle:vertical { background: %3; border-radius: 3px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QMenu { background: %2; color: %1; border: 1px solid %3; padding: 4px; }
QMenu::item { padding: 4px 20px 4px 20px; border-radius: 4px; }
QMenu::item:selected { background: rgba(168, 85, 247, 0.35); }
QMenu::item:disabled { color: %4; }
QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }
)css")
        .arg(css(text), css(surface), css(divider), css(smallText), css(accent), css(inactive), accentGradientCss(),
             css(QColor(0xD1, 0xD5, 0xDB)));
}

}  // namespace

QString css(const QColor &color, qreal alpha)
{
    if (alpha >= 1.0)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(alpha, 'f', 2));
}

QString accentGradientCss()
{
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
        .arg(css(accent), css(secondary));
}

QFont monospaceFont(int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(pointSize);
    return font;
}

void apply(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, divider);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, inactive);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Disabled, QPalette::Text, inactive);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, inactive);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, inactive);
    app.setPalette(palette);
    app.setStyleSheet(styleSheet());
}

}  // namespace orva::ui::theme
