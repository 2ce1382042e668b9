// The zstddate codec: zstd in block mode behind the date preprocessor. Each
// block is kept in the smaller of its raw and its date-transformed form
// (judged before zstd), zstd-coded when zstd shrinks it, else stored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/codec_hooks.h"
#include "driver/state_arena.h"
#include "zstd_codecs/date_coder.h"

// method byte of a record: bit 0 = zstd-coded, bit 1 = date-transformed.
constexpr uint8_t kDateMethodRaw = 0;         // the raw block, stored
constexpr uint8_t kDateMethodZstd = 1;        // zstd block of the raw block
constexpr uint8_t kDateMethodDates = 2;       // the transformed block, stored
constexpr uint8_t kDateMethodZstdDates = 3;   // zstd block of the transformed block

constexpr uint32_t kStagingSize = 65536;

// The whole codec state, one contiguous block inside codec memory. `used`
// and the arena data after it work exactly as in StateArena; zstd gets all
// its memory from there.
struct DateZstdState {
    void* context;  // ZSTD_CCtx while compressing, ZSTD_DCtx while decompressing
    DateCoder coder;
    uint8_t staging[kStagingSize];  // transform -> zstd, and zstd -> date_decode
    uint32_t used;
    uint8_t data[kArenaDataSize];
};
static_assert(offsetof(DateZstdState, coder) % 16 == 0, "Coroutine save area alignment");
static_assert(offsetof(DateZstdState, data) == offsetof(DateZstdState, used) + sizeof(uint32_t),
              "arena data directly follows used");

// Block sizes are powers of two from 1 KiB to 64 KiB; others are refused.
extern const CodecHooks kZstdDateHooks;

