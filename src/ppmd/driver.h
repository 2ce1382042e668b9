// Entry of the ppmd codec: its hooks run under the shared run frame.
#pragma once
#include "driver/codec_hooks.h"

struct PpmStage;
struct Coroutine;

// Hooks of the ppmd codec (method-byte records, method = max_order mod 256).
extern const CodecHooks kPpmdHooks;

// Coroutine bodies: the encoder codes window 0 into window 1 and ends with
// the end mark and the flush; the decoder stops at the end mark or when its
// output window is full.
void ppm_encoder_body(Coroutine* co);
void ppm_decoder_body(Coroutine* co);
