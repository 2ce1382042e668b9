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
void date_encode(Coroutine* co);

// Streams a transformed block back to the raw bytes and finishes at the end
// of the input. A stream that ends inside a token writes nothing for that
// token. Yields the output window's code after the write that fills it.
void date_decode(Coroutine* co);

// The code of the date at p[0..9], or 0 when those ten bytes are not a
// replaceable date. All ten character tests are evaluated and their count
// compared with ten, so the common non-date case costs no unpredictable
// branch per character.
inline uint32_t date_code_at(const uint8_t* p)
{
    const auto digit = [](uint8_t c) { return static_cast<uint32_t>(static_cast<uint8_t>(c - '0') < 10); };
    const uint32_t passed = digit(p[0]) + digit(p[1]) + digit(p[2]) + digit(p[3]) +
                            static_cast<uint32_t>(p[4] == '-') + digit(p[5]) + digit(p[6]) +
                            static_cast<uint32_t>(p[7] == '-') + digit(p[8]) + digit(p[9]);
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
