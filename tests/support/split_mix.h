// The generator behind the project's sample (tools/make_sample) and the
// tests' inputs (test_data.cpp): splitmix64, so that the same seed gives the
// same bytes on every machine and compiler. Every golden hash depends on
// these draws: they never change.
#pragma once
#include <cstdint>

struct SplitMix {
    uint64_t s;

    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Skewed pick: small indices far more often, like real vocabularies.
    uint32_t skewed(uint32_t n)
    {
        const uint32_t a = below(n), b = below(n);
        return a < b ? a : b;
    }
};
