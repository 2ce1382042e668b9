// Inputs for round-trip tests: real, varied data, made here so that tests
// need no files from outside the build.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct NamedInput {
    std::string name;
    Bytes bytes;
};

// The project's sample (built by tools/make_sample), or its first `limit` bytes.
Bytes sample_bytes(size_t limit = SIZE_MAX);

Bytes text_bytes(size_t n, uint64_t seed = 7);     // prose-like words and punctuation
Bytes binary_bytes(size_t n, uint64_t seed = 11);  // structured records, small integers, zeros
Bytes random_bytes(size_t n, uint64_t seed = 13);  // incompressible
Bytes runs_bytes(size_t n, uint64_t seed = 17);    // long runs of a few values
Bytes all_byte_values(size_t repeats = 1);         // 0..255, repeated
Bytes dates_bytes(size_t n, uint64_t seed = 19);   // text dense with YYYY-MM-DD dates

// Every byte value `per` times, except v, which occurs `v_times` times.
Bytes values_except(uint8_t v, int per, int v_times);

// FNV-1a (64-bit) of b, from h: the golden tests' hash of coded records,
// chained input after input.
constexpr uint64_t kFnv1aOffset = 0xCBF29CE484222325ull;
uint64_t fnv1a(const Bytes& b, uint64_t h = kFnv1aOffset);

// A mix of the above around `size` bytes, with awkward lengths among them
// (empty, one byte, not multiples of any block size).
std::vector<NamedInput> varied_inputs(size_t size);
