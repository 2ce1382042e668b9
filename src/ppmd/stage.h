// The PPMd coder's records and its whole state (PpmStage), with the offset
// helpers every part of the coder uses.
//
// Layout rules the code relies on:
// - Model memory is one block of heap_size bytes at heap_base; every link
//   stored inside it is a 32-bit offset from heap_base, 0 meaning none, so a
//   byte copy of the stage is a valid stage.
// - A unit is 12 bytes: one ModelContext or two SymbolStates.
// - A one-state context keeps its state in bytes 2..7 of the context, over
//   total_freq and states; code that reads total_freq of such a context reads
//   the state's symbol and freq bytes, and that is intended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coro/coroutine.h"
#include "driver/bt_assert.h"

#pragma pack(push, 1)
struct SymbolState {
    uint8_t symbol;
    uint8_t freq;
    uint32_t successor;  // 0, a text position (< units_start) or a context
};

// Bits of ModelContext::flags. They are also bits 2..4 of a one-state
// context's bin_prob column, which is why such a context never carries
// kFlagRescaled: with it the column would pass 63.
constexpr uint8_t kFlagRescaled = 0x04;    // the context has been halved
constexpr uint8_t kFlagHighSymbol = 0x08;  // a symbol >= kHighSymbol occurs among its states
constexpr uint8_t kFlagEntryHigh = 0x10;   // the symbol that led into it is >= kHighSymbol
// Symbols from here up (letters, most of text) are told apart by the flags.
constexpr uint32_t kHighSymbol = 0x40;

inline uint8_t high_symbol_flag(uint32_t symbol)
{
    return symbol >= kHighSymbol ? kFlagHighSymbol : 0;
}

struct ModelContext {
    uint8_t top_index;  // states - 1
    uint8_t flags;      // kFlag* bits
    union {
        struct {
            uint16_t total_freq;
            uint32_t states;
        };
        SymbolState single;
    };
    uint32_t suffix;
};
#pragma pack(pop)
static_assert(sizeof(SymbolState) == 6, "SymbolState is 6 bytes");
static_assert(sizeof(ModelContext) == 12, "ModelContext is one unit");
static_assert(offsetof(ModelContext, total_freq) == 2, "ModelContext layout");
static_assert(offsetof(ModelContext, states) == 4, "ModelContext layout");
static_assert(offsetof(ModelContext, single) == 2, "ModelContext layout");
static_assert(offsetof(ModelContext, suffix) == 8, "ModelContext layout");

struct EscapeEstimator {
    uint16_t sum;
    uint8_t shift;
    uint8_t countdown;
};
static_assert(sizeof(EscapeEstimator) == 4, "EscapeEstimator layout");

// First 12 bytes of every free block.
struct UnitBlock {
    uint32_t stamp;  // kFreeStamp while free; 0 once given to the text area
    uint32_t next;
    uint32_t units;  // 0 once absorbed into its lower neighbour by a merge
};
static_assert(sizeof(UnitBlock) == 12, "UnitBlock is one unit");

struct FreeList {
    uint32_t count;
    uint32_t head;
};

constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kFreeStamp = 0xFFFFFFFFu;
constexpr uint32_t kSizeClasses = 38;
constexpr uint32_t kPruneList = 38;
constexpr uint32_t kFreeLists = 39;
constexpr uint32_t kModelMemoryCapacity = 4194304;
constexpr uint32_t kModelMemorySize = 1048576;
constexpr uint32_t kMaxFreq = 124;        // an array freq above this rescales the context
constexpr uint32_t kMaxSingleFreq = 196;  // one-state freq stops growing here
constexpr uint32_t kBinRows = 25;
constexpr uint32_t kBinColumns = 64;
constexpr uint32_t kEscRows = 23;
constexpr uint32_t kEscColumns = 32;
constexpr uint32_t kProbScale = 16384;  // two-way probabilities: certainty
// A hit adds this to its state's freq and to the context's total.
constexpr uint32_t kHitBoost = 4;
// top_index of a context that holds every symbol.
constexpr uint32_t kAllSymbolsTop = 255;
constexpr uint32_t kNearUnitsStart = 131072;

struct PpmStage {
    Coroutine co;

    // Range coder. low and carry form one 64-bit interval start; the decoder
    // keeps code_value in low's place.
    union {
        uint64_t start;
        struct {
            union {
                uint32_t low;
                uint32_t code_value;
            };
            uint32_t carry;
        };
    };
    uint32_t pending_ff;
    int32_t cache;
    uint32_t range;

    // Memory manager.
    uint8_t* heap_base;
    FreeList free_lists[kFreeLists];
    uint32_t merge_countdown;
    uint32_t merge_rounds;
    uint32_t heap_size;
    uint8_t* text_top;
    uint8_t* units_start;
    uint8_t* lo_unit;
    uint8_t* hi_unit;
    uint8_t* aux_unit;

    uint8_t units_of_index[kSizeClasses];
    uint8_t index_of_units[128];
    uint8_t bin_suffix_column[256];
    uint8_t size_class[260];

    int32_t max_order;
    int32_t restore_mode;
    int32_t fall_depth;
    SymbolState* found_state;
    ModelContext* max_context;
    // Exclusions of the current escape chain: kept[sym] is 0 while sym is
    // excluded, else 0xFF, and excluded_syms[0, excluded_count) lists the
    // excluded symbols. Between two symbols nothing is excluded. The list
    // has a spare entry: a pass writes a slot before it knows whether the
    // state's symbol was already excluded.
    uint8_t kept[256];
    uint8_t excluded_syms[257];
    uint32_t excluded_count;
    // order0_index[sym] is the index of sym's state in the order-0 context,
    // which always holds all 256 symbols.
    uint8_t order0_index[256];
    // The order-0 context's total_freq less the sum of its freqs. Every
    // change of one of its freqs changes total_freq alike; only halving sets
    // it anew.
    uint32_t order0_escape;
    int32_t last_bin_prob;
    int32_t run_length;
    int32_t run_length_init;
    int32_t masked_top;
    ModelContext* failed_context;
    int32_t prev_success;
    uint16_t bin_prob[kBinRows][kBinColumns];
    EscapeEstimator escape_estimators[kEscRows][kEscColumns];
    EscapeEstimator fixed_estimator;
    uint32_t model_memory_size;
    // What the model has taken of its memory since the reset, for the
    // figure of bytes used: the highest text_top (kept up where a text byte
    // is taken back and before a prune empties the text) and the lowest
    // units_start (kept where a slow allocation lowers it). The coder never
    // reads them.
    uint8_t* text_high;
    uint8_t* units_low;
    // The most bytes of the stage a model used, over the builds of a run,
    // and a seal that tells a stage holding that figure from other memory.
    uint64_t used_peak;
    uint64_t used_seal;
    alignas(64) uint8_t model_memory[kModelMemoryCapacity];
    uint32_t extent;
};
static_assert(offsetof(PpmStage, co) == 0, "the Coroutine header leads the stage");
static_assert(offsetof(PpmStage, carry) == offsetof(PpmStage, low) + 4,
              "low and carry form one little-endian 64-bit start");
static_assert(sizeof(PpmStage::bin_prob) == 3200, "bin_prob is 25 x 64 x 16 bits");
static_assert(sizeof(PpmStage::escape_estimators) == 2944, "23 x 32 estimators");

// --- offsets and records ----------------------------------------------------

inline uint32_t off_of(const PpmStage* st, const void* p)
{
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - st->heap_base);
}
inline ModelContext* ctx_at(PpmStage* st, uint32_t off)
{
    return reinterpret_cast<ModelContext*>(st->heap_base + off);
}
inline SymbolState* states_of(PpmStage* st, const ModelContext* c)
{
    return reinterpret_cast<SymbolState*>(st->heap_base + c->states);
}
inline UnitBlock* block_at(PpmStage* st, uint32_t off)
{
    return reinterpret_cast<UnitBlock*>(st->heap_base + off);
}
inline uint32_t units_start_off(const PpmStage* st)
{
    return off_of(st, st->units_start);
}
// A successor at or above units_start names a context.
inline bool is_context(const PpmStage* st, uint32_t successor)
{
    return successor >= units_start_off(st);
}
// Units of the array of a context whose top_index is top: two states a unit.
inline uint32_t array_units(uint32_t top)
{
    return (top + 2) / 2;
}
inline ModelContext* suffix_of(PpmStage* st, const ModelContext* c)
{
    return ctx_at(st, c->suffix);
}
