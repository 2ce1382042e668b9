// The dictionary of the zstddict codec and the zstdframedict peer: the
// built-in one, or a zstd dictionary from the file that the environment
// variable BLOCKTALLY_DICTIONARY names (unset or empty: the built-in).
//
// A file's dictionary is read once per path and stays at its address for
// the rest of the process (contexts refer to its content by address), so
// snapshots of contexts begun with it stay valid.
#pragma once
#include "zstd_codecs/zstd_blocks.h"

extern const char kDictionaryVariable[];  // "BLOCKTALLY_DICTIONARY"

// The largest dictionary file taken: one of 2 GiB or more is refused.
constexpr uint32_t kDictionaryFileMax = 0x7FFFFFFFu;

// Makes the variable's dictionary the one in use, loading it when its path
// changed: null when it can be used (a line on stderr names the file, its
// size and ID, for every run that uses it), else the refusal line. Without
// the variable the built-in is in use and nothing is printed.
const char* zstd_choose_dictionary();

// The dictionary chosen last (the built-in before any choice).
ZstdDictionary zstd_dictionary();
