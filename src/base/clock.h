// The monotonic clock that times passes and paces progress lines.
#pragma once
#include <cstdint>

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t monotonic_ns();
