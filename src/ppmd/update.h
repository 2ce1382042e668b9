// Model update after a coded symbol: suffix boost, new states in the
// contexts that escaped, successor building, and halving of a context whose
// frequency passed kMaxFreq.
#pragma once
#include "ppmd/model.h"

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
