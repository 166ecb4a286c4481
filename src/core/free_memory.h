#pragma once

#include <chrono>

class QObject;

namespace orva::core {

// Hands the heap's free pages back to the system. A burst (dozens of answers sent at once when
// the network comes back after an outage) raises the heap; once it is over the memory is free
// but glibc keeps it in the process for as long as a later allocation sits above it. A program
// that runs for weeks should not keep the size of its busiest minute. Does nothing where the C
// library has no such call.
void returnFreeMemory();

// Calls returnFreeMemory() every `interval` for as long as `context` lives.
void returnFreeMemoryEvery(std::chrono::milliseconds interval, QObject *context);

}  // namespace orva::core
