#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace orva::ui {

// A list row that can be swiped from right to left to delete it. The dragged content uncovers
// a red strip with a delete icon; a swipe past the threshold reports swipeCompleted and lets
// the owner decide whether the row goes (dismiss) or stays (springBack). A press without a drag
// reports clicked.
class SwipeRow final : public QWidget
{
    Q_OBJECT

public:
    // Share of the row's width a drag must cover to count as a completed swipe.
    static constexpr qreal kThreshold = 0.4;

    explicit SwipeRow(QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    // How far the content is pushed to the left, in pixels (0 at rest).
    int offset() const { return -_offset; }
    bool isDragging() const { return _dragging; }

    void springBack();
    void dismiss();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();
    void swipeCompleted();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _setOffset(int offset);

    QWidget *_content;
    QVariantAnimation *_animation;
    QPoint _pressPos;
    bool _pressed = false;
    bool _dragging = false;
    int _offset = 0;  // content x, never positive
};

}  // namespace orva::ui
