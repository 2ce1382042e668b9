// Model update after a coded symbol: suffix boost, new states in the
// contexts that escaped, successor building, and halving of a context whose
// frequency passed kMaxFreq.
#pragma once
#include "ppmd/stage.h"

// After a hit of found_state in mc: returns the next max_context, or null
// when model memory ran out (failed_context then names where).
ModelContext* update_model(PpmStage* st, ModelContext* mc);

// Turns found_state's text-position successor into a chain of one-state
// contexts; p is found_state's symbol in pc's suffix when known. Returns the
// context offset, or 0 when memory ran out. Never suspends (its stack lives
// here).
uint32_t build_successor_chain(PpmStage* st, bool skip, SymbolState* p, ModelContext* pc);

// Halves mc's frequencies, s being the coded state; returns the state that
// now holds s's symbol (mc->single when only one is left).
SymbolState* halve_context(PpmStage* st, ModelContext* mc, int32_t fall, SymbolState* s);

// What a halving pass leaves besides the halved states: the sum of the new
// freqs, the escape share (the old total less the old freqs) and the
// kFlagHighSymbol bit.
struct HalvingSums {
    int32_t total;
    int32_t esc;
    uint8_t high;
};

// The two forms of halve_context's pass over states 1..top (state 0 halved
// already), named apart for the tests: the same states, sums and flag from
// each. halve_context takes insertion below 32 states and counting from there.
void halve_states_by_insertion(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h);
void halve_states_by_counting(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h);
