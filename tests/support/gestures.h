#pragma once

// Mouse gestures as a finger or a mouse makes them: a press, six moves along the way, a release.

#include <QPoint>
#include <QTest>
#include <QWidget>

namespace orva::test {

inline void drag(QWidget *widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    const int steps = 6;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(widget, from + (to - from) * i / steps);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// From near the right edge to near the left, across the middle: far enough to complete a swipe.
inline void swipeLeft(QWidget *row)
{
    const int y = row->height() / 2;
    drag(row, QPoint(row->width() - 10, y), QPoint(10, y));
}

}  // namespace orva::test
