// The dictionary of the zstddict codec and the zstdframedict peer: the
// built-in one, or a zstd dictionary from the file that the environment
// variable BLOCKTALLY_DICTIONARY names (unset or empty: the built-in), which
// reaches the codec as CodecRun::dictionary.
//
// A file's dictionary is read once per path and stays at its address for
// the rest of the process (contexts refer to its content by address), so
// snapshots of contexts begun with it stay valid.
#pragma once
#include <cstdint>

#include "zstd_codecs/zstd_blocks.h"

// The built-in dictionary (data/builtin_dictionary.bin, embedded at build
// time): read-only, at a fixed address for the whole process.
extern "C" const unsigned char builtin_dictionary[];
extern "C" const unsigned int builtin_dictionary_size;

constexpr uint32_t kBuiltinDictionarySize = 112640;
constexpr uint32_t kDictionaryMagic = 0xEC30A437u;
constexpr uint32_t kBuiltinDictionaryId = 1647733513u;

extern const char kDictionaryVariable[];  // "BLOCKTALLY_DICTIONARY"

// The largest dictionary file taken: one of 2 GiB or more is refused.
constexpr uint32_t kDictionaryFileMax = 0x7FFFFFFFu;

// Makes the file's dictionary the one in use, loading it when its path
// changed: null when it can be used (a line on stderr names the file, its
// size and ID, for every run that uses it), else the refusal line. Without
// a path (null) the built-in is in use and nothing is printed.
const char* zstd_choose_dictionary(const char* path);

// The dictionary chosen last (the built-in before any choice).
ZstdDictionary zstd_dictionary();

// What a dictionary file may be, for those who read one: the start of the
// refusal of a file that is not one ("is not a zstd dictionary: "), and a
// test asked, with the caller's context, of its size (head null) and again
// of its first bytes (up to kDictionaryHeadBytes, fewer for a shorter file)
// before the rest is read: null, or why not ("it ...").
constexpr size_t kDictionaryHeadBytes = 4;
struct DictionaryFileRules {
    const char* not_one;
    const char* (*admit)(const void* context, uint64_t size, const uint8_t* head, size_t head_size);
    const void* context = nullptr;
};

// Whether the first bytes of a file are zstd's dictionary magic number.
bool starts_with_dictionary_magic(const uint8_t* head, size_t head_size);

// Reads the file that path names whole, opened without blocking (a FIFO or
// a device is refused, not waited for), into memory from malloc that the
// caller owns: null, or the refusal line ("BLOCKTALLY_DICTIONARY \"path\" ...").
const char* dictionary_file_read(const char* path, const DictionaryFileRules& rules, uint8_t** bytes,
                                 uint64_t* size);
