// What lz4's levels are, for the peers that run its block coder.
#pragma once
#include <cstdint>

// lz4's acceleration runs from 1 (its default) to 65537: higher values act
// as that one (lz4.h).
constexpr int32_t kLz4AccelerationMax = 65537;
constexpr char kLz4AccelerationMeaning[] = "lz4's acceleration: 1 = default, higher is faster and larger";
