// Entry of the zstddict codec: zstd's block-level coder with a dictionary
// loaded into both contexts: the built-in one, or the file that
// BLOCKTALLY_DICTIONARY names (zstd_codecs/dictionary.h). Each phase builds its context once,
// dictionary included, and snapshots it; every block starts from a restore
// of that snapshot ("memcpy init").
//
// Record body and block sizes as for the zstd codec. The compression
// parameters are the library's for the block-size hint with windowLog,
// chainLog and hashLog set from the block size, in every build.
#pragma once
#include "driver/codec_hooks.h"

extern const CodecHooks kZstdDictHooks;

