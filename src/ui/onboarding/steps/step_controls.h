#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class QTimer;

namespace orva::ui::onboarding {

// A small indeterminate progress ring in the accent colour; it turns only while visible.
class Spinner final : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int diameter, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_diameter, _diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    int _angle = 0;
    QTimer *_timer;
};

// One line of text cut off with an ellipsis where it does not fit; text() keeps it whole.
class ElidedLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setColor(const QColor &color);
    // The font, its pixel size held against the application's style sheet.
    void setTextFont(const QFont &font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _color;
};

// A text field with a status mark at its right end: a spinner, a green check mark, or nothing.
// Its border follows the wizard's rules: one colour without the focus, another with it.
class MarkedLineEdit final : public QLineEdit
{
    Q_OBJECT

public:
    enum class Mark { none, spinner, check };

    explicit MarkedLineEdit(QWidget *parent = nullptr);

    void setMark(Mark mark);
    Mark mark() const { return _mark; }
    void setBorderColors(const QColor &normal, qreal normalAlpha, const QColor &focused);
    // The font, its pixel size held against the application's style sheet.
    void setTextFont(const QFont &font);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _placeMark();

    void _applyStyle();

    Mark _mark = Mark::none;
    Spinner *_spinner;
    QLabel *_check;
    QColor _normalBorder;
    qreal _normalAlpha = 0.1;
    QColor _focusBorder;
    int _pixelSize = 14;
};

}  // namespace orva::ui::onboarding
