#pragma once

#include <QWidget>

namespace orva::ui {

// The wizard's progress: a centred row of numbered circles joined by short lines. Steps before
// the current one are filled with a check mark, the current one is tinted with its number, later
// ones are faint.
class StepIndicator final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCircle = 28;
    static constexpr int kBorder = 2;
    static constexpr int kConnectorLength = 24;
    static constexpr int kConnectorThickness = 2;

    enum class CircleState { done, current, later };

    explicit StepIndicator(int currentStep, int totalSteps, QWidget *parent = nullptr);

    void setCurrentStep(int step);
    int currentStep() const { return _currentStep; }
    int totalSteps() const { return _totalSteps; }
    CircleState circleState(int index) const;
    // Whether the line after circle `index` is drawn in the accent colour.
    bool connectorDone(int index) const { return index < _currentStep; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _currentStep;
    int _totalSteps;
};

}  // namespace orva::ui
