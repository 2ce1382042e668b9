/*
 * Carves one fixed model memory into blocks of whole units, all bookkeeping being kept in
 * PpmStage. start_memory must run first, since it empties the lists and sets the boundaries the
 * rest work from. When a list and the gap both fail, the inline allocators fall back on
 * alloc_units_slow, which cuts up a larger free block, merges neighbours or takes bytes from the
 * text room. reclaim_text_area goes the other way and returns free units at the bottom to the
 * text. Links, stamps and counts have to agree, because merging, reclaiming and the memory totals
 * rely on them.
 */
#include "ppmd/allocator.h"

namespace {

// The unit area takes kUnitAreaShare 96ths of the model memory (counted in
// whole 96-byte steps), the text room the rest: about an eighth.
constexpr uint32_t kUnitAreaStep = 96;
constexpr uint32_t kUnitAreaShare = 84;
// The first merge after a reset comes at once, the next after 2^13
// fallbacks, and each interval after that is twice the one before.
constexpr uint32_t kFirstMergeIntervalLog = 13;

}  // namespace

void start_memory(PpmStage* st)
{
    for (uint32_t i = 0; i < kFreeLists; ++i)
        st->free_lists[i] = FreeList{0, 0};
    st->merge_countdown = 0;
    st->merge_rounds = 0;
    st->text_top = st->heap_base;
    st->hi_unit = st->heap_base + st->heap_size;
    // Dividing first rounds down to whole steps: a heap of 1000 bytes has 10 steps, so units get
    // 840 bytes and text 160.
    const uint32_t d = (st->heap_size / kUnitAreaStep) * kUnitAreaShare;
    st->units_start = st->lo_unit = st->hi_unit - d;
    st->text_high = st->text_top;
    st->units_low = st->units_start;
}

// Returns null when nothing fits. The loop runs at most twice, because a merge leaves
// merge_countdown nonzero and the second pass then returns.
uint8_t* alloc_units_slow(PpmStage* st, uint32_t i)
{
    for (;;) {
        // The caller has already found list i empty, so the search starts one class up and takes
        // the smallest block that fits.
        for (uint32_t j = i + 1; j < kSizeClasses; ++j) {
            if (!list_empty(st, j)) {
                uint8_t* b = take_block(st, j);
                split_block(st, b, j, i);
                return b;
            }
        }
        if (st->merge_countdown != 0) {
            st->merge_countdown -= 1;
            const uint32_t n = st->units_of_index[i] * kUnitSize;
            // The strict comparison leaves at least one byte of text room after the block is
            // taken.
            if (static_cast<uint32_t>(st->units_start - st->text_top) > n) {
                st->units_start -= n;
                if (st->units_start < st->units_low)
                    st->units_low = st->units_start;
                return st->units_start;
            }
            return nullptr;
        }
        merge_free_blocks(st);
        st->merge_countdown = 1u << ((kFirstMergeIntervalLog + st->merge_rounds) % 32);
        st->merge_rounds += 1;
        if (!list_empty(st, i))
            return take_block(st, i);
    }
}

// insert_class stamps the full class size, so each piece must match a class exactly. With classes
// of 4 and 6 units but none of 5, a tail of 5 is listed as 4 and 1.
void split_block(PpmStage* st, uint8_t* block, uint32_t i0, uint32_t i1)
{
    uint32_t r = st->units_of_index[i0] - st->units_of_index[i1];
    uint8_t* p = block + st->units_of_index[i1] * kUnitSize;
    uint32_t k = st->index_of_units[r - 1];
    if (st->units_of_index[k] != r) {
        k -= 1;
        insert_class(st, p, k);
        p += st->units_of_index[k] * kUnitSize;
        r -= st->units_of_index[k];
    }
    insert_class(st, p, st->index_of_units[r - 1]);
}

uint8_t* shrink_units(PpmStage* st, uint8_t* array, uint32_t n, uint32_t m)
{
    const uint32_t i0 = st->index_of_units[n - 1];
    const uint32_t i1 = st->index_of_units[m - 1];
    if (i0 == i1)
        return array;
    // Reusing a listed block keeps the larger one whole. The copy comes before insert_class, which
    // overwrites the start of the old array.
    if (!list_empty(st, i1)) {
        uint8_t* b = take_block(st, i1);
        copy_units(b, array, m);
        insert_class(st, array, i0);
        return b;
    }
    split_block(st, array, i0, i1);
    return array;
}

void merge_free_blocks(PpmStage* st)
{
    // Old bytes at the bottom of the gap could pass for a stamp and let the block below grow into
    // it.
    if (st->lo_unit != st->hi_unit)
        *st->lo_unit = 0;
    const uint32_t heap_end = st->heap_size;

    // Every free block leaves its list; each absorbs the free blocks that
    // follow it directly. The survivors are chained through `next` in the
    // order they were taken.
    uint32_t chain_head = 0;
    UnitBlock* chain_tail = nullptr;
    for (uint32_t i = 0; i < kFreeLists; ++i) {
        uint32_t off = st->free_lists[i].head;
        st->free_lists[i] = FreeList{0, 0};
        while (off != 0) {
            UnitBlock* b = block_at(st, off);
            const uint32_t next = b->next;
            // Zero units marks a block already absorbed by a lower one; its link is still followed
            // to reach the rest of the list.
            if (b->units != 0) {
                // The top of the model memory has no neighbour above it.
                for (;;) {
                    const uint32_t after = off + b->units * kUnitSize;
                    if (after >= heap_end)
                        break;
                    UnitBlock* n = block_at(st, after);
                    if (n->stamp != kFreeStamp)
                        break;
                    // Two units at offset 1200 end at 1224; a free block of 3 there makes it 5. If
                    // that neighbour was chained earlier, its zero size makes the second pass skip
                    // it.
                    b->units += n->units;
                    n->units = 0;
                }
                if (chain_tail == nullptr)
                    chain_head = off;
                else
                    chain_tail->next = off;
                chain_tail = b;
            }
            off = next;
        }
    }
    if (chain_tail == nullptr)
        return;
    chain_tail->next = 0;

    for (uint32_t off = chain_head; off != 0;) {
        UnitBlock* b = block_at(st, off);
        // Read before the inserts, which overwrite this link when the block goes on a list.
        const uint32_t next = b->next;
        uint32_t units = b->units;
        if (units != 0) {
            uint8_t* p = reinterpret_cast<uint8_t*>(b);
            // 300 units become 128, 128 and 44, so what remains is between 1 and 128 and can index
            // index_of_units.
            while (units > 128) {
                insert_block(st, p, kSizeClasses - 1, 128);
                p += 128 * kUnitSize;
                units -= 128;
            }
            uint32_t k = st->index_of_units[units - 1];
            if (st->units_of_index[k] != units) {
                k -= 1;
                const uint32_t r = units - st->units_of_index[k];
                // Using r - 1 as the class needs the small classes to grow by one unit each, with
                // remainders staying in that range.
                insert_block(st, p + st->units_of_index[k] * kUnitSize, r - 1, r);
            }
            insert_class(st, p, k);
        }
        off = next;
    }
}

void reclaim_text_area(PpmStage* st)
{
    uint32_t counts[kSizeClasses] = {};
    // Settled before the scan, because it can move units_start, where the scan begins.
    if (st->aux_unit != st->units_start) {
        if (reinterpret_cast<UnitBlock*>(st->aux_unit)->stamp == kFreeStamp)
            insert_block(st, st->aux_unit, 0, 1);
        else
            st->units_start += kUnitSize;
    }
    // The scan ends at lo_unit: the gap holds nothing handed out since the
    // reset, whatever its bytes say.
    bool took = false;
    while (st->units_start < st->lo_unit) {
        UnitBlock* b = reinterpret_cast<UnitBlock*>(st->units_start);
        if (b->stamp != kFreeStamp)
            break;
        counts[st->index_of_units[b->units - 1]] += 1;
        // The block is still linked in its list; the cleared stamp marks it for unlinking below.
        b->stamp = 0;
        st->units_start += b->units * kUnitSize;
        took = true;
    }
    if (!took)
        return;

    // Prune-list blocks vary in size, so they are taken off counts first. If three one-unit blocks
    // were reclaimed and one was here, list 0 is searched for just two and the walk stops early.
    FreeList& pl = st->free_lists[kPruneList];
    for (uint32_t* link = &pl.head; *link != 0;) {
        UnitBlock* b = block_at(st, *link);
        if (b->stamp == 0) {
            *link = b->next;
            pl.count -= 1;
            counts[st->index_of_units[b->units - 1]] -= 1;
        } else {
            link = &b->next;
        }
    }
    for (uint32_t k = 0; k < kSizeClasses; ++k) {
        FreeList& l = st->free_lists[k];
        for (uint32_t* link = &l.head; counts[k] > 0 && *link != 0;) {
            UnitBlock* b = block_at(st, *link);
            if (b->stamp == 0) {
                *link = b->next;
                l.count -= 1;
                counts[k] -= 1;
            } else {
                link = &b->next;
            }
        }
    }
}

uint32_t taken_memory(const PpmStage* st)
{
    // text_high is raised only before text_top falls, so the current top may be the higher.
    const uint8_t* text = st->text_top > st->text_high ? st->text_top : st->text_high;
    const uint8_t* low = st->units_start < st->units_low ? st->units_start : st->units_low;
    // Text that grew past the lowest units_start (after a prune gave units
    // back) lies inside the units counted.
    const uint8_t* text_end = text < low ? text : low;
    return static_cast<uint32_t>(text_end - st->heap_base) + static_cast<uint32_t>(st->lo_unit - low) +
           static_cast<uint32_t>(st->heap_base + st->heap_size - st->hi_unit);
}

uint32_t used_memory(const PpmStage* st)
{
    uint32_t used = st->heap_size - static_cast<uint32_t>(st->hi_unit - st->lo_unit) -
                    static_cast<uint32_t>(st->units_start - st->text_top);
    // Each count is multiplied by its class size, so two free blocks of 3 units take off 6 units.
    for (uint32_t i = 0; i < kSizeClasses; ++i)
        used -= kUnitSize * st->units_of_index[i] * st->free_lists[i].count;
    return used;
}
