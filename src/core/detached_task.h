#pragma once

#include <QCoroTask>
#include <QObject>

#include <utility>

namespace orva::core {

// Starts a task that nobody awaits: it runs to its end on the event loop, its frame frees itself
// and its result, if any, is dropped. `context` is the object whose work it is; once that object
// is gone, the task's end runs nothing on it.
template <typename T> void startDetached(QCoro::Task<T> task, QObject *context)
{
    QCoro::connect(std::move(task), context, [](auto &&...) {});
}

}  // namespace orva::core
