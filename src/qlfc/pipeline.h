// The qlfc codec: a pipeline coroutine that chains two stages through a
// 64 KiB link buffer (forward BWT -> QLFC encoder to compress, QLFC decoder
// -> inverse BWT to restore), the codec state that holds all of it in one
// block of codec memory, and the hooks that run it under the run frame.
//
// QlfcCodecState, in this order (offsets below):
//   pipeline  a Coroutine with no fields of its own; window 0 the block's
//             input, window 1 the record body or the restored bytes
//   first     compression: BwtStage; decompression: QlfcStage
//   second    compression: QlfcStage; decompression: BwtStage
//   link      65536 bytes, the first stage's output, read by the second
//   arena     QlfcArena: `used`, then the data the stage buffers are carved
//             from front to back, without padding
// The two stage objects add up to the same size in both directions, so the
// link and the arena lie at the same place in both builds.
//
// The buffers are carved for R, the largest transform block the input really
// has: G, or less when the whole input is shorter than G (its length rounded
// up to whole 4 KiB pages), so that a small file at a huge block size asks
// for what its blocks use and "memcpy init" restores only that. G itself
// still sets the index width, and no block of the input is longer than R, so
// the records do not depend on R. Compression carves in_block R, work 4 R, chunk and ranks
// R + index bytes each (7 R + 4 for G <= 32768); decompression in_block R,
// out_block R, a 4-byte guard entry and work 4 R (6 R + 4). The arena holds
// 4 MiB, or what the compression buffers need when that is more.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/codec_hooks.h"
#include "qlfc/bwt_stage.h"
#include "qlfc/chunk_coding.h"

extern const CodecHooks kQlfcHooks;

// `used` is 64 bits wide so that the arena of the largest block size
// (G = 2^30, about 7 GiB) can be carved.
struct QlfcArena {
    uint64_t used;  // bytes handed out; the state's extent
};

constexpr uint32_t kLinkSize = 65536;
constexpr uint64_t kQlfcArenaMin = 4194304;
constexpr size_t kPipelineOffset = 0;
constexpr size_t kFirstStageOffset = sizeof(Coroutine);
constexpr size_t kLinkOffset = kFirstStageOffset + sizeof(BwtStage) + sizeof(QlfcStage);
constexpr size_t kArenaOffset = kLinkOffset + kLinkSize;
constexpr size_t kArenaDataOffset = kArenaOffset + sizeof(QlfcArena);
static_assert(kFirstStageOffset % 16 == 0 && kLinkOffset % 16 == 0, "stages on 16-byte boundaries");

// G: the largest power of two not above the block size (bytes, >= 1).
inline uint32_t transform_block_size(uint32_t block_size) { return 1u << ilog2(block_size); }

constexpr uint64_t kUnknownLength = UINT64_MAX;

// R: the largest transform block of an input of input_length bytes (G when
// the length is unknown).
uint32_t transform_block_room(uint32_t block_size, uint64_t input_length);

// Bytes of arena data for transform blocks of at most room bytes and
// transform blocks of g bytes.
uint64_t qlfc_arena_capacity(uint32_t g, uint32_t room);
// Bytes of one QlfcCodecState.
uint64_t qlfc_state_size(uint32_t block_size, uint64_t input_length = kUnknownLength);

// Build the codec state for a phase at `state`, for a state of
// qlfc_state_size(block_size, input_length) bytes: control fields and
// buffer carving, and on a first build (not `rebuild`) a model reset whole,
// so that the snapshot after it holds a fresh model. `rebuild` is for the
// builds before blocks of a state built so before and used only by its own
// blocks since: each QLFC stage resets what its last block touched when it
// starts.
void qlfc_build_compress(uint8_t* state, uint32_t block_size, uint64_t input_length = kUnknownLength,
                         bool rebuild = false);
void qlfc_build_decompress(uint8_t* state, uint32_t block_size, uint64_t input_length = kUnknownLength,
                           bool rebuild = false);

// Restore length of a snapshot: the arena's used + 8.
uint64_t qlfc_restore_length(const uint8_t* snapshot);

// Runs one block through the pipeline of a built state. Returns the bytes
// written at dst (at most room).
uint32_t qlfc_compress_block(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room);
uint32_t qlfc_decompress_block(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room);

// The stages of a built state, by direction.
inline BwtStage* compress_bwt_stage(uint8_t* state)
{
    return reinterpret_cast<BwtStage*>(state + kFirstStageOffset);
}
inline QlfcStage* compress_qlfc_stage(uint8_t* state)
{
    return reinterpret_cast<QlfcStage*>(state + kFirstStageOffset + sizeof(BwtStage));
}
inline QlfcStage* decompress_qlfc_stage(uint8_t* state)
{
    return reinterpret_cast<QlfcStage*>(state + kFirstStageOffset);
}
inline BwtStage* decompress_bwt_stage(uint8_t* state)
{
    return reinterpret_cast<BwtStage*>(state + kFirstStageOffset + sizeof(QlfcStage));
}
inline QlfcArena* codec_arena(uint8_t* state) { return reinterpret_cast<QlfcArena*>(state + kArenaOffset); }

// The built-in context maps (rank map, then run map), embedded read-only data.
const uint8_t* qlfc_builtin_context_maps();
