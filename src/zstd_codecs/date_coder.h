// The date preprocessor: a reversible byte transform that replaces each
// YYYY-MM-DD text (years 1900..2075, months 1..12, days 1..31, every month
// counted as 31 days) by a three-byte token, for one block of at most 64 KiB.
//
// Transformed block: the escape byte E, then one token per unit of the block:
//   b        (b != E)  the byte b
//   E 0x00             one byte of value E
//   E H L    (H >= 1)  the date with code C = 256*H + L, 256..65535
// No length and no terminator: the block ends where its stream ends.
//
// Both directions are Coroutine bodies over window 0 (input) and window 1
// (output), driven as one block per run (state 0, input_complete = 1).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "coro/coroutine.h"

constexpr uint32_t kDateBlockMax = 65536;
constexpr uint32_t kDateTextLength = 10;
constexpr uint32_t kDateCodeMin = 256;
constexpr uint32_t kDateCodeMax = 65535;

// One object serves both directions; its fields are used by date_encode only.
struct DateCoder {
    Coroutine co;
    uint8_t block[kDateBlockMax];  // the buffered input block
    uint32_t counts[256];          // occurrences of each byte value in it
};
static_assert(offsetof(DateCoder, co) == 0, "Coroutine header first");
static_assert(offsetof(DateCoder, block) == sizeof(Coroutine), "DateCoder layout");
static_assert(offsetof(DateCoder, counts) == sizeof(Coroutine) + kDateBlockMax, "DateCoder layout");

// Reads the whole input, then writes its transformed form and finishes.
// Yields the output window's code when the window fills (resuming with fresh
// room goes on), and also, without writing anything, when the input is longer
// than kDateBlockMax: code 2 means "the transformed block does not fit".
// Bytes of the output window past its final `cur` may have been scribbled on.
void date_encode(Coroutine* co);

// Streams a transformed block back to the raw bytes and finishes at the end
// of the input. A stream that ends inside a token writes nothing for that
// token. Yields the output window's code after the write that fills it.
void date_decode(Coroutine* co);

namespace date_detail {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);  // little-endian: p[i] in bits 8i..8i+7
    return v;
}

// Bit 7 of each byte set where that byte is an ASCII digit. Neither step
// carries or borrows across bytes.
inline uint64_t digit_flags(uint64_t w)
{
    const uint64_t at_least_0 = (w | kHigh) - '0' * kOnes;    // (b & 0x7F) >= '0'
    const uint64_t above_9 = (w & ~kHigh) + (0x7F - '9') * kOnes;  // (b & 0x7F) > '9'
    return at_least_0 & ~above_9 & ~w & kHigh;
}

// Bit 7 of each byte set where that byte is a hyphen.
inline uint64_t hyphen_flags(uint64_t w)
{
    const uint64_t x = w ^ ('-' * kOnes);
    return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

}  // namespace date_detail

// The code of the date at p[0..9], or 0 when those ten bytes are not a
// replaceable date. All ten character tests are evaluated at once (eight in
// one word, two in another) and the number that passed is compared with ten,
// so a position that is no date costs no branch per character.
inline uint32_t date_code_at(const uint8_t* p)
{
    using namespace date_detail;
    // Bytes 0..7 are "DDDD-DD-": hyphens at 4 and 7; bytes 8 and 9 digits.
    constexpr uint64_t kHyphens = 0x8000008000000000ull;
    const uint64_t w = load64(p);
    const uint64_t tail = uint64_t{p[8]} | uint64_t{p[9]} << 8;
    const uint64_t head = (digit_flags(w) & ~kHyphens) | (hyphen_flags(w) & kHyphens);
    const uint64_t passed_per_byte = (head >> 7) + (digit_flags(tail) >> 7);
    const uint32_t passed = static_cast<uint32_t>((passed_per_byte * kOnes) >> 56);
    if (passed != kDateTextLength)
        return 0;
    const uint32_t y = (p[0] - '0') * 1000u + (p[1] - '0') * 100u + (p[2] - '0') * 10u + (p[3] - '0');
    const uint32_t m = (p[5] - '0') * 10u + (p[6] - '0');
    const uint32_t d = (p[8] - '0') * 10u + (p[9] - '0');
    if (y < 1900 || y > 2075 || m - 1 > 11 || d - 1 > 30)
        return 0;
    const uint32_t code = (12 * y + m) * 31 + d - 706576;
    return code <= kDateCodeMax ? code : 0;
}

// Bit i (i < 16) set where the ten bytes at p + i have the shape of a date,
// DDDD-DD-DD, with D an ASCII digit: the same ten character tests as
// date_code_at, for 16 positions at once. Reads p[0..31].
inline uint32_t date_shape_mask16(const uint8_t* p)
{
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i hyphen = _mm_set1_epi8('-');
    const auto digits = [&](__m128i v) {
        const __m128i t = _mm_sub_epi8(v, zero);
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, nine), t)));
    };
    const auto hyphens = [&](__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, hyphen)));
    };
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const uint32_t d = digits(lo) | digits(hi) << 16;
    const uint32_t h = hyphens(lo) | hyphens(hi) << 16;
    const uint32_t shape = d & d >> 1 & d >> 2 & d >> 3 & h >> 4 & d >> 5 & d >> 6 & h >> 7 & d >> 8 & d >> 9;
    return shape & 0xFFFF;
}

// Writes the ten characters of the date with the given code (256..65535).
inline void date_text(uint32_t code, uint8_t* out)
{
    const uint32_t e = code - kDateCodeMin;
    const uint32_t y = 1900 + e / 372;
    const uint32_t m = (e / 31) % 12 + 1;
    const uint32_t d = e % 31 + 1;
    out[0] = static_cast<uint8_t>('0' + y / 1000);
    out[1] = static_cast<uint8_t>('0' + y / 100 % 10);
    out[2] = static_cast<uint8_t>('0' + y / 10 % 10);
    out[3] = static_cast<uint8_t>('0' + y % 10);
    out[4] = '-';
    out[5] = static_cast<uint8_t>('0' + m / 10);
    out[6] = static_cast<uint8_t>('0' + m % 10);
    out[7] = '-';
    out[8] = static_cast<uint8_t>('0' + d / 10);
    out[9] = static_cast<uint8_t>('0' + d % 10);
}
