// Symbol coding: a symbol (or the end mark -1) is coded first in
// max_context, then down the suffix chain with exclusions. Encoder and
// decoder run the same model changes in the same order.
#pragma once
#include "ppmd/model.h"

constexpr int32_t kEndMark = -1;

// Codes c (0..255 or kEndMark) and updates the model; returns c.
int32_t encode_symbol(PpmStage* st, int32_t c);

// Decodes one symbol and updates the model; returns it, or kEndMark.
int32_t decode_symbol(PpmStage* st);
