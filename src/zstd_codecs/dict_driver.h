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
#include <cstdint>

#include "driver/run_frame.h"

// The built-in dictionary (data/builtin_dictionary.bin, embedded at build
// time): read-only, at a fixed address for the whole process.
extern "C" const unsigned char builtin_dictionary[];
extern "C" const unsigned int builtin_dictionary_size;

constexpr uint32_t kBuiltinDictionarySize = 112640;
constexpr uint32_t kDictionaryMagic = 0xEC30A437u;
constexpr uint32_t kBuiltinDictionaryId = 1647733513u;

extern const CodecHooks kZstdDictHooks;

