// Model restoration when model memory runs out: the text area is emptied,
// everything that depended on it or lies beyond the usable orders is cut
// from the context tree, and the unit area is compacted until at most three
// quarters of the model memory are in use. Encoder and decoder prune at the
// same symbol in the same way.
#pragma once
#include "ppmd/stage.h"

// Leaves max_context at the order-0 context and fall_depth = max_order.
void restore_model(PpmStage* st);

// Prunes context c of the given order; returns its offset (after a possible
// move to aux_unit), or 0 when it was removed. Recurses once per order.
uint32_t prune_context(PpmStage* st, uint32_t c, int32_t order, int32_t max);
