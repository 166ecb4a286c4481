#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace orva::ui {

// An indeterminate progress ring: an accent arc turning round while the widget is visible.
class Spinner final : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {28, 28}; }
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *_timer;
    int _angle = 0;
};

}  // namespace orva::ui
