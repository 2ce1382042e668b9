// The forward and inverse Burrows-Wheeler stages.
//
// Transformed stream, for every transform block of n bytes (1 <= n <= G):
// the primary index (big-endian; 2 bytes while G <= 32768, 4 bytes from
// G = 65536 on, so that every index of a large block is carried), then the
// n bytes libdivsufsort's divbwt produces (which the stage gets by a sort
// of its own up to kInducedSortLimit). Every transform block of a
// benchmark block but the last is exactly G bytes long, so the stream cuts
// into pieces of G + index bytes that each hold exactly one transform block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coro/coroutine.h"

struct QlfcArena;

struct BwtStage {
    Coroutine co;          // window 0 input, window 1 output
    uint32_t block_limit;  // G, the largest transform block; sets the index width
    uint32_t block_room;   // bytes of in_block and out_block (entries of work): a
                           // transform block never grows past it (at most G)
    uint8_t* in_block;     // block_room bytes: the block being collected (forward: transformed in place)
    uint8_t* out_block;    // block_room bytes: the inverse's output; null in the forward direction
    int32_t* work;         // block_room entries: suffix array, or the inverse's work array;
                           // the inverse also owns the guard entry work[-1]
    // Bucket space of the suffix sorter: bucket_b is the induced sort's
    // scratch, and the inverse's (its walk's checkpoints): neither needs
    // anything from one block to the next, so a restore that covers part
    // of it does no harm; bucket_a holds the place of the library's array,
    // which divbwt allocates itself on every call.
    int32_t bucket_a[256];
    int32_t bucket_b[65536];
    QlfcArena* arena;  // where in_block, out_block and work were carved
};
static_assert(offsetof(BwtStage, co) == 0, "the Coroutine header leads the stage");
static_assert(sizeof(BwtStage) % 16 == 0, "stages stack on 16-byte boundaries");

// Width of the primary index in the transformed stream for transform blocks of g bytes.
inline uint32_t primary_index_bytes(uint32_t g) { return g >= 65536 ? 4u : 2u; }

// Collects up to limit bytes from window 0 of co into dst. Yields the
// window's code whenever it is empty (even once input_complete is set); the
// block ends when it is full, or after the first copy once input_complete is
// set. Returns the bytes collected.
uint32_t fill_block(Coroutine* co, uint8_t* dst, uint32_t limit);

// Coroutine bodies on a BwtStage; each runs once per benchmark block.
void bwt_forward(Coroutine* co);
// A transform block whose index the inverse refuses (outside 1..n) writes
// nothing; the others go through bwt_invert.
void bwt_inverse(Coroutine* co);

// The inverse transform of t[0..n), 2 <= n, with index 1..n, into u: the
// bytes inverse_bw_transform(t, u, work, n, index) gives for every input,
// with the guard entry work[-1] at 1. On bytes that are no transform of
// anything, the library's walk reaches the one entry whose successor is 0
// and then reads work[-1], so every read stays in work[-1..n) and such a
// block restores garbage. Uses work[-1..n), and scratch (the checkpoints
// of a walk in many chains, 2 entries per 64 bytes and some 140 more) when
// given.
void bwt_invert(const uint8_t* t, uint8_t* u, int32_t* work, uint32_t n, uint32_t index, int32_t* scratch = nullptr,
                uint32_t scratch_entries = 0);

// Blocks up to this size are sorted by the stage's own induced sort, larger
// ones by divbwt (from 2 MiB on, blocks with an LMS suffix at every other
// byte and many names already find no room for their reduced string).
constexpr uint32_t kInducedSortLimit = 1u << 20;

// Index and transformed bytes of t[0..n), n >= 1, as divbwt gives them; u
// may be t (in place). work holds n entries, scratch scratch_entries: the
// induced sort's bucket space (a block without enough of it for its
// reduced strings, and every block when there is none, goes to divbwt).
uint32_t bwt_transform(const uint8_t* t, uint8_t* u, int32_t* work, uint32_t n, int32_t* scratch = nullptr,
                       uint32_t scratch_entries = 0);
