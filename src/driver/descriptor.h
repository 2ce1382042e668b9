// What everything outside a codec knows of it: one Descriptor per codec and
// per peer, defined in the codec's folder beside its hooks. The programs
// dispatch on them and print their usage and lists from them, the fuzz
// targets and the tests walk them, and the sweep reads them through
// `blocktally-peers --list`.
//
// The two lists (kCodecList: blocktally's codecs, kPeerList: the peers of
// blocktally-peers) are made by the build from src/descriptor_lists.cmake,
// one line per codec or peer; a program links the list it uses.
#pragma once
#include <cstdint>
#include <cstdio>

#include "driver/codec_hooks.h"

// The frame's rebuild_each_block for a run: 1 (rebuild the state before
// every block), 0 (restore the snapshot), or the level's lowest bit.
enum class ResetRule : uint32_t { kRebuild, kRestore, kByLevelParity };

// Where the reset before a block does its work: in the frame's rebuild or
// restore, or inside the codec's encode and decode calls (deflateReset,
// ZSTD_compressCCtx, a state each call resets itself), the frame's step
// around them being nominal; for some codecs only when they are rebuilt.
enum class ResetWork : uint32_t { kFrame, kInsideCoding, kInsideCodingWhenRebuilt };

// The block sizes a codec accepts, in KiB (the command line's unit): from
// min_kib to max_kib, only powers of two when powers_of_two is set. Others
// are refused before anything is read ("the block size must be a power of
// two from 1 to 64 KiB (1, 2, 4, 8, 16, 32 or 64)").
struct BlockSizes {
    uint32_t min_kib, max_kib;
    bool powers_of_two;
};
// Every size the command line can give (1 KiB to 1 GiB).
constexpr BlockSizes kAnyBlockSize = {1, 1048576, false};

// Where a library's version comes from: asked of the library at run time,
// the header's macro at build time (the library cannot say), or, where the
// header says nothing either, the version of the package the build found.
enum class VersionSource : uint32_t { kRunTime, kCompiledAgainst, kPackage };

// "run-time", "compiled-against" or "package".
const char* version_source_name(VersionSource s);

struct Library {
    const char* name;          // null: the codec is the program's own
    const char* (*version)();  // a static string
    VersionSource source;
};
constexpr Library kOwnCode = {nullptr, nullptr, VersionSource::kRunTime};

// The levels blocktally's command line can give (1000 and more become 1).
constexpr int32_t kCommandLineLevelMax = 999;

struct Levels {
    // The levels it runs (others are refused); for blocktally's codecs
    // within 0..kCommandLineLevelMax.
    int32_t min, max;
    int32_t usual;  // the library's default, or the level usually chosen
    // The level the library really runs for `level` (zstd runs its top level
    // for any above it); null when that is always the level itself.
    int32_t (*used)(int32_t level) = nullptr;
    const char* meaning;  // what a level means, in a line
    // How a level outside min..max is refused, the whole line; null: "the
    // level must be from <min> to <max> (<meaning>)".
    const char* refusal = nullptr;
};

// The levels its fuzz targets draw from; lo > hi: it has no fuzz targets.
struct FuzzLevels {
    int32_t lo, hi;
};
constexpr FuzzLevels kNoFuzzTargets = {1, 0};

constexpr uint32_t kNoDictionary = 0;

// A short list of levels (the levels a sweep runs).
constexpr uint32_t kLevelListMax = 6;
struct LevelList {
    int32_t values[kLevelListMax];
    uint32_t count;
};
constexpr LevelList kNoLevels = {{}, 0};

// Filled with designated initializers (.name = ...), so that no two fields
// can change places unseen; a field with a default may be left out.
struct Descriptor {
    const char* name;  // as typed on the command line
    const CodecHooks* hooks;
    const char* summary;  // its line in the program's usage text, after the name
    ResetRule reset;
    ResetWork reset_work;
    Levels levels;
    FuzzLevels fuzz = kNoFuzzTargets;
    BlockSizes blocks = kAnyBlockSize;
    // kNoDictionary, or the bytes of its built-in one (a file named by
    // BLOCKTALLY_DICTIONARY replaces it).
    uint32_t dictionary_bytes = kNoDictionary;
    Library library = kOwnCode;
    // Where its memory is not all in codec memory, what a reader should know.
    const char* memory_note = nullptr;
    // The entry it is measured beside without a dictionary; null for none.
    const char* partner = nullptr;
    LevelList sweep_levels = kNoLevels;  // the levels a default sweep runs
    LevelList train_levels = kNoLevels;  // the levels run where dictionaries are trained
    // The largest dictionary it can use, in bytes; 0 when it takes none.
    uint32_t dictionary_max_bytes = 0;
};

// A list of descriptors, walked with range-for.
struct DescriptorList {
    const Descriptor* const* entries;
    uint32_t count;

    const Descriptor* const* begin() const { return entries; }
    const Descriptor* const* end() const { return entries + count; }
};

extern const DescriptorList kCodecList;  // blocktally's codecs
extern const DescriptorList kPeerList;   // blocktally-peers' peers

// The entry of that name (case-sensitive), or null.
const Descriptor* find_descriptor(const DescriptorList& list, const char* name);

// Prints the names to f, ", "-separated.
void print_descriptor_names(FILE* f, const DescriptorList& list);

uint32_t descriptor_rebuild_each_block(const Descriptor& d, int32_t level);

// The bytes of framing every record carries: the length word, and the
// method byte where its body has one.
uint32_t descriptor_record_framing(const Descriptor& d);

// What the frame's reset before a block is for a run at `level`:
// "rebuild", "restore" or "inside-coding".
const char* descriptor_reset_form(const Descriptor& d, int32_t level);

// The level the library runs for `level`.
int32_t descriptor_level_used(const Descriptor& d, int32_t level);

bool block_sizes_take(const BlockSizes& blocks, uint32_t block_bytes);

// Whether d's levels and block sizes take a run at this level and size.
bool descriptor_takes(const Descriptor& d, uint32_t block_bytes, int32_t level);

// Why a run at this level and block size is refused by the levels and the
// block sizes (either may be null: any), written to line; false when both
// take it.
bool settings_refusal(const Levels* levels, const BlockSizes* blocks, uint32_t block_bytes, int32_t level,
                      char* line, uint32_t size);
