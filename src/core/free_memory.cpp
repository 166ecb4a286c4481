#include "core/free_memory.h"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orva::core {

void returnFreeMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void returnFreeMemoryEvery(std::chrono::milliseconds interval, QObject *context)
{
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, timer, &returnFreeMemory);
    timer->start(interval);
}

}  // namespace orva::core
