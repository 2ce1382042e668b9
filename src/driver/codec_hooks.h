// What a codec gives the run frame and what it is told: the whole contract
// between a codec (or a peer) and the frame that measures it. A codec fills
// one CodecHooks; the frame calls them around every block and knows nothing
// else of it.
//
// One run, in the frame's order (the frame's own steps in brackets):
//   refuse              may this run go ahead? (asked before "log.txt")
//   state_size          bytes of one copy of the state [two are reserved]
//   build_encoder       once; [restore_length, then a snapshot unless 0]
//   encode              per block, each after a reset: a rebuild
//                       (build_encoder again, repeat_build set) or a
//                       restore of the snapshot [timed passes]
//   build_decoder       once; then decode per record likewise
//   used_bytes, outside_bytes   after the passes, for the details
#pragma once
#include <cstdint>

// How a record's body is laid out. kMethodByte: a method byte, then the
// payload; method kMethodStored is the block itself, stored by the frame
// when the codec does not shrink it (a codec's own methods are 1 to 255).
// kBareStream: the codec's stream alone; never stored.
enum class BodyForm : uint32_t { kMethodByte, kBareStream };
constexpr uint8_t kMethodStored = 0;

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
    // The dictionary file the user named (BLOCKTALLY_DICTIONARY), for the
    // codecs that take one; null: their built-in one.
    const char* dictionary = nullptr;
};

// Returned by a decode hook for a record the frame copies back itself.
constexpr uint32_t kCopyPayload = 0xFFFFFFFFu;

struct CodecHooks {
    BodyForm form;
    // Null when the run is accepted, else why not; asked, with the input's
    // length known, before "log.txt" is touched. A level or block size its
    // descriptor does not take is refused before this is asked: the hook
    // says only what depends on the input (its length, a dictionary file).
    // Null hook: nothing to refuse.
    const char* (*refuse)(const CodecRun& run) = nullptr;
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
