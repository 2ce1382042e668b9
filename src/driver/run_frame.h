// The run frame every codec driver follows: buffers, timed passes over
// BlockRecords, the three report lines, the log row. A codec supplies only
// its CodecHooks; the frame knows nothing of any codec's internals. It reads
// no environment: what the user set there comes in the FrameOptions that
// the program parsed.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/aligned_alloc.h"
#include "base/clock.h"
#include "driver/block_record.h"
#include "driver/buffer_set.h"
#include "driver/codec_hooks.h"
#include "driver/descriptor.h"
#include "driver/run_facts.h"

// What one run measures, as the command line gave it.
struct FrameJob {
    const char* name;  // the codec's name as typed, in every line it prints
    uint32_t block_size;  // bytes
    uint32_t attempts;    // 0 runs once
    int32_t level;
    uint32_t rebuild_each_block;  // 1: the state rebuilt before every block; 0: restored
    // The levels and block sizes the codec takes (its descriptor's), refused
    // before its refuse hook is asked; null: any.
    const Levels* levels = nullptr;
    const BlockSizes* blocks = nullptr;
};

// What the frame is handed beside the job: the user's settings that the
// program read from the environment, and the seams the tests replace. The
// default runs as the command line alone says.
struct FrameOptions {
    // BLOCKTALLY_RECORDS: the records to cut the input into (record_cut.h);
    // null or empty: blocks of the block size.
    const char* records = nullptr;
    // BLOCKTALLY_DICTIONARY: the file a codec that takes a dictionary reads
    // (CodecRun::dictionary); null or empty: its built-in one.
    const char* dictionary = nullptr;
    // BLOCKTALLY_DETAILS: null, or the details file to write (run_facts.h).
    const DetailsRequest* details = nullptr;
    // The clock of the timed passes (ns, monotonic).
    uint64_t (*clock)() = monotonic_ns;
    // Where the run's buffers, the record cut's lengths and the details'
    // arrays come from. The cut and the arrays go back before the frame
    // returns; the buffers are left to the end of the process.
    BlockSource blocks = kAlignedBlocks;
};

// Driver results.
constexpr int kRunComplete = 0;
constexpr int kRunFailed = 1;  // refused or could not run; a line went to stderr

int run_frame(BufferSet& buffers, FILE* input, const FrameJob& job, const CodecHooks& hooks,
              const FrameOptions& options);

// The job of d at a level: its reset rule for the level, its levels and
// block sizes.
FrameJob descriptor_job(const Descriptor& d, const char* name, uint32_t block_size, uint32_t attempts,
                        int32_t level);

// The run frame over d's hooks, as descriptor_job sets it up.
int run_descriptor(BufferSet& buffers, FILE* input, const char* codec_name, uint32_t block_size, uint32_t attempts,
                   int32_t level, const Descriptor& d, const FrameOptions& options);

// Prints "<codec>: <why>" to stderr and returns kRunFailed.
int refuse_run(const char* codec_name, const char* why);
