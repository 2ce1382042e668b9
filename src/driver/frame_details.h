// What the frame measures for the details file beyond the timed passes:
// the arrays it keeps (every pass's time, each block's), and one extra pass
// of each phase after the run, every block timed on its own.
#pragma once
#include <cstdint>

#include "base/aligned_alloc.h"
#include "base/output_file.h"
#include "driver/codec_hooks.h"
#include "driver/run_facts.h"

struct BufferSet;
struct RecordCut;

// The details' facts and the arrays they need, taken before the timed
// passes and given back, with the temporary file if it was not renamed,
// when it goes out of scope.
struct DetailsRun {
    bool wanted = false;
    OutputFile out;  // the file being written, until it replaces the target
    RunFacts facts{};
    uint32_t* reset_ns = nullptr;
    uint32_t* total_ns = nullptr;
    float* ratios = nullptr;
    BlockSource blocks = kAlignedBlocks;

    DetailsRun() = default;
    DetailsRun(const DetailsRun&) = delete;
    DetailsRun& operator=(const DetailsRun&) = delete;
    ~DetailsRun();
    // The arrays for `attempts` passes a phase and `blocks` records.
    bool allocate(uint32_t attempts, uint64_t records);
};

// The extra pass of each phase and the records' sizes, into d.facts, with
// the run's clock. The encoder is built again, its memory having served the
// decoder since; both passes write the bytes the timed ones did.
void measure_blocks(DetailsRun& d, BufferSet& b, const CodecHooks& hooks, const CodecRun& run, uint64_t state_size,
                    uint32_t rebuild, const RecordCut& cut, uint32_t count, uint64_t csize, uint64_t (*clock)());
