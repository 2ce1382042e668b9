/*
 * Checks the bump allocator that codec states carry in their own memory, and the snapshot that
 * resets it. Allocations advance one used counter through the data area, so that counter also
 * fixes how many leading bytes a restore must copy back.
 */
#include "driver/state_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/aligned_alloc.h"

namespace {

struct ArenaBox {
    // Room for two states: the live one at the start and its snapshot one distance later. Nothing
    // here initializes it, so each test sets used to 0 before allocating.
    uint8_t* mem = alloc_aligned(2 * snapshot_distance(sizeof(StateArena)));
    ~ArenaBox() { free_aligned(mem); }
    StateArena* arena() { return reinterpret_cast<StateArena*>(mem); }
};

TEST(StateArena, AllocationsFollowOneAnotherOnSixteenByteAddresses)
{
    ArenaBox box;
    StateArena* a = box.arena();
    a->used = 0;
    uint8_t* p = static_cast<uint8_t*>(arena_alloc(&a->used, 1000));
    uint8_t* q = static_cast<uint8_t*>(arena_alloc(&a->used, 1000));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // Data starts 12 bytes into a 4096-aligned state: 4 bytes of padding first.
    EXPECT_EQ(p - a->data, 4);
    // The first block ends 1016 bytes into the state, so 8 bytes of padding follow: 1000 + 8.
    EXPECT_EQ(q - p, 1008);
    EXPECT_EQ(a->used, 2012u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    // Freeing gives no room back; used stays where it was.
    arena_free(&a->used, p);
    EXPECT_EQ(a->used, 2012u);
}

TEST(StateArena, ExactFitSucceedsAndOneByteMoreFails)
{
    ArenaBox box;
    StateArena* a = box.arena();
    a->used = 0;
    ASSERT_NE(arena_alloc(&a->used, 100), nullptr);  // used = 104, aligned
    const uint32_t pad = (0u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a->data) + a->used)) & 15;
    const uint32_t left = kArenaDataSize - a->used - pad;
    // A refused request must leave used unchanged, padding included.
    EXPECT_EQ(arena_alloc(&a->used, left + 1), nullptr);
    EXPECT_EQ(a->used, 104u);
    EXPECT_NE(arena_alloc(&a->used, left), nullptr);
    EXPECT_EQ(a->used, kArenaDataSize);
    EXPECT_EQ(arena_alloc(&a->used, 1), nullptr);
    EXPECT_EQ(a->used, kArenaDataSize);
    a->used = 0;
    // A size this large would wrap if padding or used were added to it before the bounds check.
    EXPECT_EQ(arena_alloc(&a->used, SIZE_MAX), nullptr);
    EXPECT_EQ(a->used, 0u);
}

TEST(StateArena, RestoreBringsBackTheUsedPrefixOnly)
{
    ArenaBox box;
    StateArena* a = box.arena();
    a->used = 0;
    a->context = arena_alloc(&a->used, 3000);
    std::memset(a->context, 0x5A, 3000);
    state_snapshot(box.mem, sizeof(StateArena));
    const uint64_t r = arena_restore_length(reinterpret_cast<StateArena*>(box.mem + snapshot_distance(sizeof(StateArena))));
    EXPECT_EQ(r, 12u + a->used);

    // A block that scribbles over the used data and allocates more.
    std::memset(a->context, 0x11, 3000);
    arena_alloc(&a->used, 5000);
    // Padding of 8 and the 5000 bytes take used from 3004 to 8012, so the mark at 8011 lies well
    // past the 3016 bytes restored.
    const uint32_t mark = a->used - 1;
    a->data[mark] = 0x77;
    state_restore(box.mem, sizeof(StateArena), r);
    EXPECT_EQ(std::memcmp(box.mem, box.mem + snapshot_distance(sizeof(StateArena)), r), 0);
    EXPECT_EQ(a->used, 3004u);
    EXPECT_EQ(a->data[mark], 0x77);  // beyond the restore length: untouched
}

}  // namespace
