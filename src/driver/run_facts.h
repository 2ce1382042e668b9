// What a run measures beyond its report lines, for the details file that
// BLOCKTALLY_DETAILS asks for: every pass's time, the cost of one block
// (reset and coding) from one extra pass of each phase after the timed ones,
// the records' sizes and the codec memory. The frame gathers the facts; the
// program that asked writes them out (it knows the codec's descriptor and
// the build), so the frame stays codec-blind.
//
// Nothing here runs unless a program's options ask for details: without
// them every pass, line and byte of a run is as it always was.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/output_file.h"

struct RecordCut;

// Per-block figures of one phase's extra pass, in ns, the clock's own cost
// taken off: the headline is reset plus coding; the reset alone is kept
// where the frame does it (rebuild or restore).
struct BlockLatency {
    uint64_t p50, p90, p99, max;
    uint64_t reset_p50, reset_p99;
};

struct PhaseFacts {
    uint64_t* pass_ns;  // every timed pass, in order (`passes` of them)
    uint32_t passes;
    BlockLatency latency;
};

constexpr uint32_t kRatioQuantiles = 11;  // min, every tenth, max

struct RunFacts {
    uint32_t block_size;
    uint32_t attempts;
    uint32_t input_bytes;
    uint64_t blocks;             // records coded
    uint64_t compressed_bytes;   // records with their framing
    uint64_t payload_bytes;      // without the length word (and method byte, that form)
    double ratio_quantiles[kRatioQuantiles];  // compressed / input bytes of a record
    uint64_t state_bytes;        // one state copy, as reserved
    uint64_t codec_memory_bytes; // working copy and snapshot
    uint64_t state_used_bytes;   // what the state really used; UINT64_MAX when unknown
    uint64_t heap_bytes_outside; // what a library took beyond codec memory; UINT64_MAX when unknown
    bool frame_resets;           // the frame rebuilds or restores before each block
    uint64_t clock_overhead_ns;  // one clock read, as an interval sees it
    PhaseFacts compress, decompress;
    const RecordCut* cut;
};

// A program's request for details. The frame checks `path` and makes its
// temporary file before it touches "log.txt" (a refusal there ends the run);
// once the run is complete it hands what it measured to write(), before its
// log row (so that a run that fails for them leaves no row), and renames
// the file over `path` after the row; write() returns false when the file
// could not be written. The details never replace a file the run reads:
// besides the input, the record index, "log.txt" and the program, `reads`
// names one the program knows of (a codec's dictionary).
struct DetailsRequest {
    const char* path;
    bool (*write)(FILE* file, const RunFacts& facts, void* context);
    void* context;
    GuardedFile reads = {nullptr, -1, nullptr};
};

extern const char kDetailsVariable[];  // "BLOCKTALLY_DETAILS"

// p50/p90/p99/max of n values (reordered in place); zeros when n is 0.
void latency_quantiles(uint32_t* values, uint64_t n, uint64_t* p50, uint64_t* p90, uint64_t* p99,
                       uint64_t* max);

// The kRatioQuantiles quantiles of n ratios (reordered in place).
void ratio_quantiles(float* ratios, uint64_t n, double* out);
