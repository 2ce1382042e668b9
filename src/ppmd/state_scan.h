// Scans over arrays of packed 6-byte states that the coder runs on every
// escape: sums of freqs and the decoder's search of a running total. Each
// SSE2 form has a plain twin beside it (`*_plain`), the definition the fast
// form must match; the tests hold the two equal.
#pragma once
#include <emmintrin.h>

#include "driver/bt_assert.h"
#include "ppmd/stage.h"

// Freq bytes of eight states (48 bytes, three 16-byte words) sit at offsets
// 1, 7, ..., 43: three of them in each of the first two words and two in the
// third, at lanes that no two words share. So the three words, each masked
// to its freq lanes, OR into one word of eight freqs.
inline __m128i freqs_of_eight(const SymbolState* s)
{
    const __m128i m0 = _mm_setr_epi8(0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0);
    const __m128i m1 = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1);
    const __m128i m2 = _mm_setr_epi8(0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0);
    const __m128i* p = reinterpret_cast<const __m128i*>(s);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), m0),
                                     _mm_and_si128(_mm_loadu_si128(p + 1), m1)),
                        _mm_and_si128(_mm_loadu_si128(p + 2), m2));
}

// The two 64-bit halves of a word of sums, added.
inline uint32_t horizontal_sum(__m128i acc)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

inline uint32_t sum_freqs_plain(const SymbolState* s, uint32_t from, uint32_t to)
{
    uint32_t sum = 0;
    for (uint32_t i = from; i < to; ++i)
        sum += s[i].freq;
    return sum;
}

// Sum of the freqs of states [from, to), eight states at a time.
inline uint32_t sum_freqs(const SymbolState* s, uint32_t from, uint32_t to)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    uint32_t i = from;
    for (; i + 8 <= to; i += 8)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(freqs_of_eight(s + i), zero));
    return horizontal_sum(acc) + sum_freqs_plain(s, i, to);
}

// Sum of the freqs of the eight states at s.
inline uint32_t block_freqs(const SymbolState* s)
{
    return sum_freqs(s, 0, 8);
}

inline uint32_t freqs_before_plain(const SymbolState* s, uint32_t j)
{
    return sum_freqs_plain(s, 0, j);
}

// Sum of the freqs of the first j states (j >= 1): eight at a time, the last
// block masked. Reads the whole block of eight that holds state j - 1.
inline uint32_t freqs_before(const SymbolState* s, uint32_t j)
{
    BT_ASSERT(j >= 1);
    // kFirst.m[r] keeps the freq lanes of the first r states of a block: the
    // lane of state k in the word freqs_of_eight makes.
    struct Masks {
        alignas(16) uint8_t m[9][16];
    };
    static constexpr Masks kFirst = [] {
        constexpr uint8_t lane[8] = {1, 7, 13, 3, 9, 15, 5, 11};
        Masks t{};
        for (uint32_t r = 0; r <= 8; ++r)
            for (uint32_t k = 0; k < r; ++k)
                t.m[r][lane[k]] = 0xFF;
        return t;
    }();
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    uint32_t i = 0;
    for (;; i += 8) {
        __m128i v = freqs_of_eight(s + i);
        if (i + 8 >= j) {
            v = _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kFirst.m[j - i])));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
            break;
        }
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    return horizontal_sum(acc);
}

inline uint32_t first_total_above_plain(const uint16_t* running, uint32_t count)
{
    uint32_t i = 0;
    while (running[i] <= count)
        ++i;
    return i;
}

// The first i with running[i] > count, eight totals at a time. running is
// 16-byte aligned, its totals stay below 2^15 (signed compares serve), and
// some total at or before the end of the block of eight that holds it passes
// count.
inline uint32_t first_total_above(const uint16_t* running, uint32_t count)
{
    BT_ASSERT(count < 0x7FFF);
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(count));
    for (uint32_t i = 0;; i += 8) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(running + i));
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(v, key)));
        if (m != 0)
            return i + static_cast<uint32_t>(__builtin_ctz(m)) / 2;
    }
}
