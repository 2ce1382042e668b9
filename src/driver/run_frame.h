// The run frame every codec driver follows: buffers, timed passes over
// BlockRecords, the three report lines, the log row. A codec supplies only
// its CodecHooks; the frame knows nothing of any codec's internals.
#pragma once
#include <cstdint>
#include <cstdio>

// One record for the whole process, filled by whichever driver runs.
struct BufferSet {
    FILE* log;
    uint64_t input_capacity;       // L: input length rounded up to 65536
    uint64_t compressed_capacity;  // 2 * L
    uint64_t restored_capacity;    // L
    uint8_t* codec_memory;         // working state, then its snapshot
    uint8_t* input;
    uint8_t* compressed;
    uint8_t* restored;
};

// BlockRecord: a 4-byte little-endian `length`, then `length` body bytes;
// the next record follows directly. With a method byte the body is `method`
// (0 = stored) and the payload; without, it is the codec's stream alone.
constexpr uint32_t kRecordHeader = 4;
constexpr uint8_t kMethodStored = 0;

inline uint32_t record_length(const uint8_t* record)
{
    return uint32_t{record[0]} | uint32_t{record[1]} << 8 | uint32_t{record[2]} << 16 |
           uint32_t{record[3]} << 24;
}

inline void record_set_length(uint8_t* record, uint32_t length)
{
    record[0] = static_cast<uint8_t>(length);
    record[1] = static_cast<uint8_t>(length >> 8);
    record[2] = static_cast<uint8_t>(length >> 16);
    record[3] = static_cast<uint8_t>(length >> 24);
}

inline uint8_t* record_body(uint8_t* record)
{
    return record + kRecordHeader;
}

enum class BodyForm : uint32_t { kMethodByte, kBareStream };

// What a codec step is told about the run.
struct CodecRun {
    uint32_t block_size;  // bytes
    int32_t level;
    // Bytes of the whole input, so that a codec can size its memory for the
    // largest block the input really has; the largest value when unknown.
    uint64_t input_length = UINT64_MAX;
    // Set for the builds before blocks (rebuild_each_block = 1): a repeat of
    // this phase's first build over its own state, which only its blocks
    // have used since; clear for that first build, which meets memory that
    // may hold anything.
    bool repeat_build = false;
};

// Returned by a decode hook for a record the frame copies back itself.
constexpr uint32_t kCopyPayload = 0xFFFFFFFFu;

struct CodecHooks {
    BodyForm form;
    // Null when the run is accepted, else why not; asked, with the input's
    // length known, before "log.txt" is touched.
    const char* (*refuse)(const CodecRun& run);
    // Bytes of one state copy, every one of which a build or a block may
    // write (the frame touches them all before the first pass); codec memory
    // holds two, 4096 apart-rounded.
    uint64_t (*state_size)(const CodecRun& run);
    // Build the state from scratch at `state`; false (initial build only)
    // refuses the run.
    bool (*build_encoder)(uint8_t* state, const CodecRun& run);
    bool (*build_decoder)(uint8_t* state, const CodecRun& run);
    // Restore length, from the extent of a state (the frame asks it of the
    // freshly built working copy; 0: the state restores nothing and gets no
    // snapshot).
    uint64_t (*restore_length)(const uint8_t* snapshot);
    // Codes n bytes at src into the record body at body, room bytes at most.
    // Method-byte form: writes method and payload and returns the body length
    // (payload + 1), or 0 to have the frame store the block. Bare form:
    // returns the number of bytes written.
    uint32_t (*encode)(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n,
                       uint8_t* body, uint32_t room);
    // Decodes a record body of len bytes (method byte included, len >= 1 in
    // that form) into out, room bytes at most; returns the bytes written, or
    // kCopyPayload (method-byte form) to have the frame copy the payload.
    uint32_t (*decode)(uint8_t* state, const CodecRun& run, const uint8_t* body, uint32_t len,
                       uint8_t* out, uint32_t room);
    // Bytes of the state the run really used, most over its builds (asked
    // after the passes, for the details); null when the codec cannot say.
    uint64_t (*used_bytes)(const uint8_t* state) = nullptr;
    // Bytes the library took from outside codec memory during the run, most
    // at once; null when the codec takes none or cannot count them.
    uint64_t (*outside_bytes)() = nullptr;
};

// Driver results.
constexpr int kRunComplete = 0;
constexpr int kRunFailed = 1;  // refused or could not run; a line went to stderr

int run_frame(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts,
              const char* codec_name, int32_t level, uint32_t rebuild_each_block,
              const CodecHooks& hooks);

// Prints "<codec>: <why>" to stderr and returns kRunFailed.
int refuse_run(const char* codec_name, const char* why);

// Length of an open file (position kept), or -1 when it cannot be sought.
int64_t file_length(FILE* f);

// malloc(n + 4112) moved up to the next 4096 boundary, the malloc result
// kept in the 8 bytes before it. At least n + 16 usable bytes follow.
uint8_t* alloc_aligned(uint64_t n);
void free_aligned(uint8_t* p);

// Nanosecond clock of the timed passes (monotonic); replaceable so that
// tests can drive the timing arithmetic.
extern uint64_t (*frame_clock)();
uint64_t monotonic_ns();
