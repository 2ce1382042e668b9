// Unit allocator over the model memory.
//
// From low to high addresses: the text area [heap_base, text_top), the text
// room [text_top, units_start), low units [units_start, lo_unit) holding state
// arrays and free blocks, the gap [lo_unit, hi_unit) never handed out since
// the reset, and high units [hi_unit, heap end) holding contexts and free
// blocks. Arrays come from the bottom of the gap, contexts from its top.
// Free blocks sit in 38 last-in first-out size-class lists, plus the prune
// list (38) used only while the model is pruned. A block in use never has
// kFreeStamp as its first word.
#pragma once
#include "ppmd/stage.h"

inline bool list_empty(const PpmStage* st, uint32_t i)
{
    return st->free_lists[i].head == 0;
}

// Pops the head of list i (not empty).
inline uint8_t* take_block(PpmStage* st, uint32_t i)
{
    FreeList& l = st->free_lists[i];
    UnitBlock* b = block_at(st, l.head);
    l.head = b->next;
    l.count -= 1;
    return reinterpret_cast<uint8_t*>(b);
}

// Pushes a block of n units on list i and stamps it free.
inline void insert_block(PpmStage* st, void* block, uint32_t i, uint32_t n)
{
    UnitBlock* b = static_cast<UnitBlock*>(block);
    FreeList& l = st->free_lists[i];
    b->next = l.head;
    l.head = off_of(st, b);
    b->stamp = kFreeStamp;
    b->units = n;
    l.count += 1;
}

// Pushes a block of exactly the size of class i.
inline void insert_class(PpmStage* st, void* block, uint32_t i)
{
    insert_block(st, block, i, st->units_of_index[i]);
}

void start_memory(PpmStage* st);

// Before text_top falls: keeps text_high at the highest text byte written.
inline void keep_text_high(PpmStage* st)
{
    if (st->text_top > st->text_high)
        st->text_high = st->text_top;
}
// The lists and the gap are both empty: rare, so kept out of the way.
[[gnu::cold]] uint8_t* alloc_units_slow(PpmStage* st, uint32_t i);

// One unit for a context, or null when memory is exhausted.
inline uint8_t* alloc_context(PpmStage* st)
{
    if (st->hi_unit != st->lo_unit) {
        st->hi_unit -= kUnitSize;
        return st->hi_unit;
    }
    if (!list_empty(st, 0))
        return take_block(st, 0);
    return alloc_units_slow(st, 0);
}

// A block of class i for a state array, or null when memory is exhausted.
inline uint8_t* alloc_units(PpmStage* st, uint32_t i)
{
    if (!list_empty(st, i))
        return take_block(st, i);
    uint8_t* b = st->lo_unit;
    const uint32_t bytes = st->units_of_index[i] * kUnitSize;
    if (static_cast<uint32_t>(st->hi_unit - b) >= bytes) {
        st->lo_unit = b + bytes;
        return b;
    }
    return alloc_units_slow(st, i);
}

// Copies n units between blocks that do not overlap. Arrays are short: a
// loop of unit moves costs less than a call of memcpy.
inline void copy_units(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i, dst += kUnitSize, src += kUnitSize) {
        uint64_t a;
        uint32_t b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 4);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 4);
    }
}

// An array of n units that must hold n + 1 (same or a new block), or null.
inline uint8_t* grow_units(PpmStage* st, uint8_t* array, uint32_t n)
{
    const uint32_t i0 = st->index_of_units[n - 1];
    const uint32_t i1 = st->index_of_units[n];
    if (i0 == i1)
        return array;
    uint8_t* b = alloc_units(st, i1);
    if (b == nullptr)
        return nullptr;
    copy_units(b, array, n);
    insert_class(st, array, i0);
    return b;
}
// An array of n units cut down to m < n units (same or a new block).
uint8_t* shrink_units(PpmStage* st, uint8_t* array, uint32_t n, uint32_t m);
// Lists the tail of a block of class i0 now used as class i1 < i0.
void split_block(PpmStage* st, uint8_t* block, uint32_t i0, uint32_t i1);
void merge_free_blocks(PpmStage* st);
// Gives the free blocks at the bottom of the unit area to the text area.
void reclaim_text_area(PpmStage* st);
// Frees a one-unit context during pruning.
inline void free_near_units_start(PpmStage* st, uint8_t* unit)
{
    if (static_cast<uint32_t>(unit - st->units_start) <= kNearUnitsStart)
        insert_block(st, unit, kPruneList, 1);
    else
        insert_block(st, unit, 0, 1);
}

// Moves an array of n units near units_start up into a free block of its
// class, if one lies above it.
inline uint8_t* move_units_up(PpmStage* st, uint8_t* array, uint32_t n)
{
    if (static_cast<uint32_t>(array - st->units_start) > kNearUnitsStart)
        return array;
    const uint32_t k = st->index_of_units[n - 1];
    const uint32_t head = st->free_lists[k].head;
    if (head == 0 || head < off_of(st, array))
        return array;
    uint8_t* b = take_block(st, k);
    std::memcpy(b, array, n * kUnitSize);
    insert_block(st, array, kPruneList, st->units_of_index[k]);
    return b;
}

// Bytes the model has held text or units in since the reset: the text area
// at its highest, the low units down to the lowest units_start and the high
// units (what the gap and the text room never gave, the rest).
uint32_t taken_memory(const PpmStage* st);
// Bytes in use; prune-list blocks count as used.
uint32_t used_memory(const PpmStage* st);
