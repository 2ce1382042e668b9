#include <gtest/gtest.h>

#include <vector>

#include "ppmd_fixture.h"

namespace {

// A stage right after its reset whose gap has been used up, so that every
// request takes the slow path; the free lists are emptied too.
StagePtr stage_without_gap()
{
    StagePtr st = make_stage(4);
    st->lo_unit = st->hi_unit;
    return st;
}

uint8_t* unit(PpmStage* st, uint32_t n)
{
    return st->units_start + n * kUnitSize;
}

uint32_t units_of(PpmStage* st, uint32_t list)
{
    return block_at(st, st->free_lists[list].head)->units;
}

std::vector<uint32_t> list_offsets(PpmStage* st, uint32_t list)
{
    std::vector<uint32_t> v;
    for (uint32_t off = st->free_lists[list].head; off != 0; off = block_at(st, off)->next)
        v.push_back(off);
    return v;
}

}  // namespace

TEST(PpmAllocator, SizeClassTables)
{
    StagePtr st = make_stage(4);
    const uint8_t expected_head[12] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(st->units_of_index[i], expected_head[i]) << i;
    for (uint32_t i = 12; i < kSizeClasses; ++i)
        EXPECT_EQ(st->units_of_index[i], 28 + 4 * (i - 12)) << i;
    EXPECT_EQ(st->units_of_index[37], 128);
    // index_of_units: the smallest class that holds n units.
    const uint32_t rows[][2] = {{1, 0}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {13, 8}, {25, 12}, {28, 12},
                                {29, 13}, {127, 37}, {128, 37}};
    for (const auto& r : rows)
        EXPECT_EQ(st->index_of_units[r[0] - 1], r[1]) << r[0];
}

TEST(PpmAllocator, GapServesArraysFromBelowAndContextsFromAbove)
{
    StagePtr st = make_stage(4);
    uint8_t* lo = st->lo_unit;
    uint8_t* hi = st->hi_unit;
    EXPECT_EQ(alloc_units(st.get(), 0), lo);
    EXPECT_EQ(st->lo_unit, lo + kUnitSize);
    EXPECT_EQ(alloc_context(st.get()), hi - kUnitSize);
    EXPECT_EQ(st->hi_unit, hi - kUnitSize);
    // Arrays take a listed block first, last in first out; contexts keep
    // taking the gap while it lasts.
    insert_class(st.get(), lo + 5 * kUnitSize, 0);
    insert_class(st.get(), lo + 7 * kUnitSize, 0);
    EXPECT_EQ(alloc_units(st.get(), 0), lo + 7 * kUnitSize);
    EXPECT_EQ(alloc_context(st.get()), hi - 2 * kUnitSize);
    EXPECT_EQ(alloc_units(st.get(), 0), lo + 5 * kUnitSize);
    EXPECT_EQ(st->free_lists[0].count, 0u);
}

TEST(PpmAllocator, FirstFallbackMergesThenTextRoomIsBorrowed)
{
    StagePtr st = stage_without_gap();
    // Two adjacent one-unit blocks; a two-unit request merges them at once.
    insert_class(st.get(), unit(st.get(), 4), 0);
    insert_class(st.get(), unit(st.get(), 3), 0);
    EXPECT_EQ(alloc_units(st.get(), 1), unit(st.get(), 3));
    EXPECT_EQ(st->merge_rounds, 1u);
    EXPECT_EQ(st->merge_countdown, 8192u);

    // The next fallbacks borrow from the top of the text room while the
    // countdown lasts; that needs strictly more free bytes than requested.
    uint8_t* bottom = st->units_start;
    EXPECT_EQ(alloc_units(st.get(), 2), bottom - 3 * kUnitSize);
    EXPECT_EQ(st->units_start, bottom - 3 * kUnitSize);
    EXPECT_EQ(st->merge_countdown, 8191u);
    st->text_top = st->units_start - 2 * kUnitSize;
    EXPECT_EQ(alloc_units(st.get(), 1), nullptr);
    EXPECT_EQ(st->merge_countdown, 8190u);
    st->text_top -= 1;
    EXPECT_EQ(alloc_units(st.get(), 1), st->units_start);
    EXPECT_EQ(st->units_start, st->text_top + 1);
}

TEST(PpmAllocator, MergeListsRunsBySizeClass)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> blocks;  // adjacent free blocks, in units, from unit 0
        // (list, unit offset of its head) after the merge
        std::vector<std::pair<uint32_t, uint32_t>> heads;
        std::vector<std::pair<uint32_t, uint32_t>> counts;
    };
    const Case cases[] = {
        {"3 + 4 -> 6 + 1 (the 1 above)", {3, 4}, {{4, 0}, {0, 6}}, {{4, 1}, {0, 1}}},
        {"100 x 3 -> 128 + 128 + 44", std::vector<uint32_t>(100, 3), {{37, 128}, {16, 256}},
         {{37, 2}, {16, 1}}},
        {"1 + 1 + 1 -> 3", {1, 1, 1}, {{2, 0}}, {{2, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagePtr st = stage_without_gap();
        uint32_t at = 0;
        for (uint32_t n : c.blocks) {
            insert_class(st.get(), unit(st.get(), at), st->index_of_units[n - 1]);
            at += n;
        }
        // Whatever follows the run is in use.
        reinterpret_cast<UnitBlock*>(unit(st.get(), at))->stamp = 0;
        merge_free_blocks(st.get());
        for (const auto& h : c.heads)
            EXPECT_EQ(st->free_lists[h.first].head, off_of(st.get(), unit(st.get(), h.second)))
                << "list " << h.first;
        for (const auto& n : c.counts)
            EXPECT_EQ(st->free_lists[n.first].count, n.second) << "list " << n.first;
        uint32_t total = 0;
        for (uint32_t i = 0; i < kSizeClasses; ++i)
            for (uint32_t off : list_offsets(st.get(), i)) {
                EXPECT_EQ(block_at(st.get(), off)->units, st->units_of_index[i]);
                total += st->units_of_index[i];
            }
        EXPECT_EQ(total, at);
    }
    StagePtr st = stage_without_gap();
    EXPECT_EQ(st->units_of_index[16], 44);
}

TEST(PpmAllocator, MergeStopsAtTheTopOfTheModelMemory)
{
    // The highest unit is free and the bytes past the model memory read as
    // a free stamp: nothing beyond heap_size is absorbed.
    StagePtr st = stage_without_gap();
    uint8_t* top = st->heap_base + st->heap_size - kUnitSize;
    insert_class(st.get(), top, 0);
    std::memset(top + kUnitSize, 0xFF, 2 * kUnitSize);
    merge_free_blocks(st.get());
    EXPECT_EQ(st->free_lists[0].count, 1u);
    EXPECT_EQ(st->free_lists[0].head, off_of(st.get(), top));
    EXPECT_EQ(block_at(st.get(), st->free_lists[0].head)->units, 1u);
}

TEST(PpmAllocator, SplittingTwelveUnitsForThree)
{
    StagePtr st = stage_without_gap();
    insert_class(st.get(), unit(st.get(), 0), 7);  // 12 units
    EXPECT_EQ(alloc_units(st.get(), 2), unit(st.get(), 0));
    EXPECT_EQ(st->free_lists[5].head, off_of(st.get(), unit(st.get(), 3)));  // 8 units
    EXPECT_EQ(st->free_lists[0].head, off_of(st.get(), unit(st.get(), 11)));
    EXPECT_EQ(units_of(st.get(), 5), 8u);
    EXPECT_EQ(st->free_lists[5].count + st->free_lists[0].count, 2u);
    EXPECT_EQ(st->merge_rounds, 0u);
}

TEST(PpmAllocator, GrowAndShrinkKeepStatesAndListTheOldBlock)
{
    StagePtr st = make_stage(4);
    uint8_t* a = alloc_units(st.get(), 1);  // 2 units
    std::memset(a, 0x21, 2 * kUnitSize);
    // 2 -> 3 units needs a new block; the old one is listed.
    uint8_t* b = grow_units(st.get(), a, 2);
    ASSERT_NE(b, a);
    EXPECT_EQ(std::memcmp(b, std::vector<uint8_t>(2 * kUnitSize, 0x21).data(), 2 * kUnitSize), 0);
    EXPECT_EQ(st->free_lists[1].head, off_of(st.get(), a));
    // 5 -> 6 units stays in place (class 6).
    uint8_t* c = alloc_units(st.get(), 4);
    EXPECT_EQ(grow_units(st.get(), c, 5), c);
    // 6 -> 2 units with list 1 holding a block moves into it.
    EXPECT_EQ(shrink_units(st.get(), c, 6, 2), a);
    EXPECT_EQ(st->free_lists[4].head, off_of(st.get(), c));
    // 6 -> 3 with list 2 empty splits in place: 3 units listed behind.
    uint8_t* d = alloc_units(st.get(), 4);
    EXPECT_EQ(shrink_units(st.get(), d, 6, 3), d);
    EXPECT_EQ(st->free_lists[2].head, off_of(st.get(), d + 3 * kUnitSize));
}

TEST(PpmAllocator, UsedMemoryAfterResetIsTheOrderZeroModel)
{
    StagePtr st = make_stage(4);
    EXPECT_EQ(used_memory(st.get()), 12u + 1536u);
    EXPECT_EQ(st->units_start - st->heap_base, 1048576 - 917448);
    // Listed blocks do not count; prune-list blocks do.
    insert_class(st.get(), alloc_units(st.get(), 3), 3);
    EXPECT_EQ(used_memory(st.get()), 1548u);
    insert_block(st.get(), alloc_units(st.get(), 3), kPruneList, 4);
    EXPECT_EQ(used_memory(st.get()), 1548u + 48u);
}

TEST(PpmAllocator, ReclaimGivesBottomFreeBlocksToTheTextAndStopsAtTheGap)
{
    // The units handed out below start right at units_start.
    StagePtr st = make_stage(4);
    st->units_start = st->lo_unit;
    uint8_t* base = st->units_start;
    uint8_t* a = alloc_units(st.get(), 0);  // unit 0
    uint8_t* b = alloc_units(st.get(), 1);  // units 1-2
    uint8_t* c = alloc_units(st.get(), 0);  // unit 3, stays in use
    c[0] = 0;
    insert_class(st.get(), b, 1);
    insert_block(st.get(), a, kPruneList, 1);
    st->aux_unit = st->units_start;
    reclaim_text_area(st.get());
    EXPECT_EQ(st->units_start, base + 3 * kUnitSize);
    EXPECT_EQ(st->free_lists[1].count, 0u);
    EXPECT_EQ(st->free_lists[1].head, 0u);
    EXPECT_EQ(st->free_lists[kPruneList].count, 0u);

    // Everything below lo_unit free: the scan stops at lo_unit even though
    // the gap's first word reads as a free block.
    insert_class(st.get(), c, 0);
    std::memset(st->lo_unit, 0xFF, kUnitSize);
    st->aux_unit = st->units_start;
    reclaim_text_area(st.get());
    EXPECT_EQ(st->units_start, st->lo_unit);
    EXPECT_EQ(st->free_lists[0].count, 0u);

    // A spare unit that received no context goes to list 0; one that did
    // lets units_start pass the context it replaced.
    StagePtr s2 = make_stage(4);
    s2->units_start = s2->lo_unit;
    uint8_t* bottom = s2->units_start;
    uint8_t* moved = alloc_units(s2.get(), 0);
    moved[0] = 0;
    uint8_t* spare = alloc_context(s2.get());
    reinterpret_cast<UnitBlock*>(spare)->stamp = kFreeStamp;
    s2->aux_unit = spare;
    reclaim_text_area(s2.get());
    EXPECT_EQ(s2->units_start, bottom);
    EXPECT_EQ(s2->free_lists[0].head, off_of(s2.get(), spare));
    spare = take_block(s2.get(), 0);
    spare[0] = 3;  // a context now lives there
    s2->aux_unit = spare;
    reclaim_text_area(s2.get());
    EXPECT_EQ(s2->units_start, bottom + kUnitSize);
}

// taken_memory counts every byte of model memory the model wrote, through
// pruning (text that grows again, units given back and borrowed anew): the
// memory is poisoned before the model starts, and no byte outside what it
// counts changes but the one the merge writes at lo_unit.
TEST(PpmAllocator, TakenMemoryHoldsEveryByteTheModelWrote)
{
    constexpr uint8_t kPoison = 0xA5;
    struct Case {
        const char* name;
        Bytes data;
        int32_t level;
    };
    const Case cases[] = {{"text, pruned", text_bytes(1 << 20), 16},
                          {"binary", binary_bytes(40000), 5},
                          {"one byte", Bytes{7}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpmStage* raw = reinterpret_cast<PpmStage*>(alloc_aligned(sizeof(PpmStage)));
        std::memset(raw->model_memory, kPoison, kModelMemorySize);
        StagePtr st(raw);
        construct_stage(st.get(), c.level + 1, ppm_encoder_body);
        // Checked after every prune (where the text falls back) and at the end.
        const auto outside_taken = [&](const PpmStage* s) {
            const uint8_t* base = s->heap_base;
            const uint8_t* low = std::min(s->units_start, s->units_low);
            const uint8_t* text = std::max(s->text_top, s->text_high);
            uint32_t written = 0, outside = 0;
            for (const uint8_t* p = base; p < base + s->heap_size; ++p) {
                if (*p == kPoison || p == s->lo_unit)
                    continue;
                written += 1;
                outside += !(p < text || (p >= low && p < s->lo_unit) || p >= s->hi_unit);
            }
            EXPECT_LE(written, taken_memory(s));
            return outside;
        };
        uint32_t prunes = 0, outside = 0;
        const uint8_t* text_top = st->text_top;
        encode_direct(st.get(), c.data, [&](PpmStage* s, size_t) {
            if (s->text_top < text_top) {
                prunes += 1;
                outside += outside_taken(s);
            }
            text_top = s->text_top;
        });
        outside += outside_taken(st.get());
        EXPECT_EQ(outside, 0u);
        if (c.level == 16) {
            EXPECT_GT(prunes, 0u);
            EXPECT_GT(taken_memory(st.get()), st->heap_size - st->heap_size / 64);
        }
    }
}
