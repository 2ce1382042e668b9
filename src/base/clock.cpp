/*
 * Folds the seconds and nanoseconds of the monotonic clock into one 64-bit count.
 */
#include "base/clock.h"

#include <ctime>

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
