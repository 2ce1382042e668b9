#include "ppmd/prune.h"

#include "ppmd/allocator.h"
#include "ppmd/model.h"

namespace {

// Rules of the prune, part of the coded format: a one-state context above
// kLongestKeptBareOrder that lost its successor goes; a context left with
// several states is halved when its total passes kScaledFreqPerState a
// state; passes repeat until at most kKeptQuarters quarters of the model
// memory are in use.
constexpr int32_t kLongestKeptBareOrder = 8;
constexpr int32_t kScaledFreqPerState = 16;
constexpr uint32_t kKeptQuarters = 3;

inline void remove_context(PpmStage* st, ModelContext* c)
{
    free_near_units_start(st, reinterpret_cast<uint8_t*>(c));
}

// A context at units_start moves into aux_unit so that units_start can rise
// past it; a child of such a context follows it.
inline uint32_t relocate_context(PpmStage* st, ModelContext* c)
{
    // When aux_unit equals units_start the context is copied onto itself, which memmove allows,
    // and its offset stays the same.
    if (reinterpret_cast<uint8_t*>(c) == st->units_start) {
        std::memmove(st->aux_unit, c, kUnitSize);
        return off_of(st, st->aux_unit);
    }
    if (c->suffix == units_start_off(st))
        c->suffix = off_of(st, st->aux_unit);
    return off_of(st, c);
}

}  // namespace

uint32_t prune_context(PpmStage* st, uint32_t off, int32_t order, int32_t max)
{
    ModelContext* c = ctx_at(st, off);
    const uint32_t bottom = units_start_off(st);
    if (c->top_index == 0) {
        SymbolState* s = &c->single;
        if (s->successor < bottom) {
            remove_context(st, c);
            return 0;
        }
        s->successor = order < max ? prune_context(st, s->successor, order + 1, max) : 0;
        if (order > kLongestKeptBareOrder && s->successor == 0) {
            remove_context(st, c);
            return 0;
        }
        return relocate_context(st, c);
    }

    const uint32_t n = c->top_index;
    const uint32_t units = array_units(n);
    SymbolState* arr = reinterpret_cast<SymbolState*>(
        move_units_up(st, reinterpret_cast<uint8_t*>(states_of(st, c)), units));
    c->states = off_of(st, arr);

    // The walk waits on every context it enters, and the tree lies all over
    // the model memory. So the children are all fetched at once here, and
    // while one child's subtree is pruned, what the next child leads to (its
    // array, or its own child) is fetched: that load has arrived by then.
    const bool descend = order < max;
    if (descend) {
        for (uint32_t k = 0; k <= n; ++k)
            if (arr[k].successor >= bottom)
                __builtin_prefetch(st->heap_base + arr[k].successor, 1);
    }
    int32_t i = static_cast<int32_t>(n);
    for (int32_t k = static_cast<int32_t>(n); k >= 0; --k) {
        SymbolState* s = &arr[k];
        if (descend && k > 0 && s[-1].successor >= bottom) {
            const ModelContext* next = ctx_at(st, s[-1].successor);
            __builtin_prefetch(st->heap_base + (next->top_index != 0 ? next->states : next->single.successor), 1);
        }
        if (s->successor < bottom) {
            s->successor = 0;
            swap_states(s, &arr[i]);
            --i;
        } else if (order < max) {
            s->successor = prune_context(st, s->successor, order + 1, max);
        } else {
            s->successor = 0;
        }
    }

    if (order == 0)
        order0_reindex(st, arr);
    if (i != static_cast<int32_t>(n) && order > 0) {
        if (i < 0) {
            insert_class(st, arr, st->index_of_units[units - 1]);
            remove_context(st, c);
            return 0;
        }
        c->top_index = static_cast<uint8_t>(i);
        if (i == 0) {
            c->flags = static_cast<uint8_t>((c->flags & kFlagEntryHigh) | high_symbol_flag(arr[0].symbol));
            SymbolState first = arr[0];
            const int32_t tf = c->total_freq;
            first.freq = static_cast<uint8_t>((2 * first.freq - 2) / (tf - first.freq) + 1);
            insert_class(st, arr, st->index_of_units[units - 1]);
            c->single = first;
        } else {
            arr = reinterpret_cast<SymbolState*>(
                shrink_units(st, reinterpret_cast<uint8_t*>(arr), units, array_units(static_cast<uint32_t>(i))));
            c->states = off_of(st, arr);
            const bool scaled = c->total_freq > kScaledFreqPerState * i;
            c->flags &= scaled ? kFlagEntryHigh | kFlagRescaled : kFlagEntryHigh;
            if (scaled) {
                int32_t esc = c->total_freq;
                int32_t sum = 0;
                for (int32_t k = 0; k <= i; ++k) {
                    esc -= arr[k].freq;
                    arr[k].freq = static_cast<uint8_t>((arr[k].freq + 1) >> 1);
                    sum += arr[k].freq;
                    c->flags |= high_symbol_flag(arr[k].symbol);
                }
                c->total_freq = static_cast<uint16_t>(sum + ((esc + 1) >> 1));
            } else {
                for (int32_t k = 0; k <= i; ++k)
                    c->flags |= high_symbol_flag(arr[k].symbol);
            }
        }
    }
    return relocate_context(st, c);
}

void restore_model(PpmStage* st)
{
    keep_text_high(st);
    st->text_top = st->heap_base;

    // Undo contexts the failed update had just given a second state.
    for (;;) {
        ModelContext* mc = st->max_context;
        if (mc->top_index != 1 || mc == st->failed_context)
            break;
        SymbolState* arr = states_of(st, mc);
        if (arr[1].successor >= units_start_off(st))
            break;
        mc->flags = static_cast<uint8_t>((mc->flags & kFlagEntryHigh) | high_symbol_flag(arr[0].symbol));
        SymbolState first = arr[0];
        first.freq = static_cast<uint8_t>((first.freq + 1) >> 1);
        insert_class(st, arr, 0);
        mc->single = first;
        mc->top_index = 0;
        st->max_context = suffix_of(st, mc);
    }
    while (st->max_context->suffix != 0)
        st->max_context = suffix_of(st, st->max_context);

    st->aux_unit = st->units_start;
    reclaim_text_area(st);
    const uint32_t target = kKeptQuarters * (st->heap_size / 4);
    do {
        uint8_t* u;
        if (st->hi_unit != st->lo_unit) {
            st->hi_unit -= kUnitSize;
            u = st->hi_unit;
        } else if (!list_empty(st, 0)) {
            u = take_block(st, 0);
        } else {
            u = alloc_units_slow(st, 0);
        }
        if (u == nullptr) {
            st->aux_unit = st->units_start;
        } else if (u == st->units_start) {
            st->units_start += kUnitSize;
            st->aux_unit = st->units_start;
        } else {
            // Stamped free, so that reclaim_text_area tells exactly whether a
            // context has moved into it.
            st->aux_unit = u;
            reinterpret_cast<UnitBlock*>(u)->stamp = kFreeStamp;
        }
        st->max_context = ctx_at(st, prune_context(st, off_of(st, st->max_context), 0, st->max_order));
        reclaim_text_area(st);
    } while (used_memory(st) > target);

    st->merge_countdown = 0;
    st->merge_rounds = 0;
    st->fall_depth = st->max_order;
}
