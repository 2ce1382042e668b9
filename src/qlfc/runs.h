// Run scans and move-to-front steps of the QLFC stages. They look at 8 or 16
// bytes at once, so that their branches ask whether a run or a rank is
// short (mostly yes, and predictably so) instead of one question per byte.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "driver/bt_assert.h"

// One past the last byte of the run that starts at t[i], i < n.
inline uint32_t run_end(const uint8_t* t, uint32_t i, uint32_t n)
{
    BT_ASSERT(i < n);
    const uint64_t pattern = 0x0101010101010101ull * t[i];
    uint32_t j = i + 1;
    while (n - j >= 8) {
        uint64_t w;
        std::memcpy(&w, t + j, 8);
        w ^= pattern;  // byte k of w is t[j + k] ^ t[i]
        if (w != 0)
            return j + static_cast<uint32_t>(__builtin_ctzll(w) >> 3);
        j += 8;
    }
    while (j < n && t[j] == t[i])
        ++j;
    return j;
}

// The first byte of the run that ends at t[j - 1], j >= 1.
inline uint32_t run_start(const uint8_t* t, uint32_t j)
{
    BT_ASSERT(j >= 1);
    const uint64_t pattern = 0x0101010101010101ull * t[j - 1];
    uint32_t i = j - 1;
    while (i >= 8) {
        uint64_t w;
        std::memcpy(&w, t + i - 8, 8);
        w ^= pattern;  // the top byte of w is t[i - 1] ^ t[j - 1]
        if (w != 0)
            return i - static_cast<uint32_t>(__builtin_clzll(w) >> 3);
        i -= 8;
    }
    while (i > 0 && t[i - 1] == t[j - 1])
        --i;
    return i;
}

// The position of c in a 256-entry list that holds it.
inline uint32_t mtf_find(const uint8_t* mtf, uint8_t c)
{
    const __m128i key = _mm_set1_epi8(static_cast<char>(c));
    for (uint32_t k = 0;; k += 16) {
        BT_ASSERT(k < 256);  // c is in the list
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtf + k));
        const uint32_t hit = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key)));
        if (hit != 0)
            return k + static_cast<uint32_t>(__builtin_ctz(hit));
    }
}

inline __m128i lanes_0_to_15() { return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Moves mtf[pos] to the front, shifting mtf[0..pos) up by one.
inline void mtf_to_front(uint8_t* mtf, uint32_t pos)
{
    BT_ASSERT(pos >= 1 && pos < 256);  // consecutive runs differ
    const uint8_t c = mtf[pos];
    if (pos < 16) {
        __m128i* p = reinterpret_cast<__m128i*>(mtf);
        const __m128i old = _mm_loadu_si128(p);
        const __m128i keep = _mm_cmpgt_epi8(lanes_0_to_15(), _mm_set1_epi8(static_cast<char>(pos)));
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, _mm_slli_si128(old, 1))));
    } else {
        std::memmove(mtf + 1, mtf, pos);
    }
    mtf[0] = c;
}

// Moves the front of mtf to position r, shifting mtf[1..r] down by one. The
// list must have a readable byte after mtf[15].
inline void mtf_from_front(uint8_t* mtf, uint32_t r)
{
    BT_ASSERT(r >= 1 && r <= 255);
    const uint8_t v = mtf[0];
    if (r < 16) {
        __m128i* p = reinterpret_cast<__m128i*>(mtf);
        const __m128i old = _mm_loadu_si128(p);
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mtf + 1));
        const __m128i take = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(r)), lanes_0_to_15());
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(take, next), _mm_andnot_si128(take, old)));
    } else {
        std::memmove(mtf, mtf + 1, r);
    }
    mtf[r] = v;
}
