// The dictionary of the peers whose libraries take raw content (lz4dict,
// deflatedict): bytes the coder refers back into as if they came before
// every record. BLOCKTALLY_DICTIONARY names the file (CodecRun::dictionary): of a zstd dictionary
// the content section after its magic number, ID and entropy tables (a file
// with the magic number whose tables zstd cannot read is refused), of any
// other file all of it. Unset or empty: the built-in dictionary's content,
// its last bytes up to what the peer can use (zstd's trainer puts the most
// frequent content last).
//
// A dictionary larger than the peer can use is refused, not cut, and so is
// one without content. A file is read once per path and stays at its
// address for the rest of the process.
#pragma once
#include <cstdint>

struct RawDictionary {
    const uint8_t* data;
    uint32_t size;
};

// What a peer can use: at most `bytes`, the size of `window` (named in a
// refusal: "LZ4's window").
struct RawDictionaryLimit {
    uint32_t bytes;
    const char* window;
};

// Makes the file's dictionary (null: the built-in's content) the one in use
// for a peer of that limit: null when it can be used (a line on stderr names
// the file and the content taken, for every run that uses it), else the
// refusal line.
const char* raw_dictionary_choose(RawDictionaryLimit limit, const char* path);

// The dictionary chosen last (the built-in's for the last limit, or none
// before any choice).
RawDictionary raw_dictionary();
