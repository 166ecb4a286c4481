#pragma once

#include <QAbstractButton>
#include <QColor>

namespace orva::ui {

// A sliding on/off switch. The track takes the "on" colour when checked and grey otherwise.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    void setOnColor(const QColor &color);
    QColor onColor() const { return _onColor; }
    QColor trackColor() const;
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _onColor;
};

}  // namespace orva::ui
