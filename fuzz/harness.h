// What every fuzz target checks, as plain functions, so that the libFuzzer
// targets and the regression tests in tests/robustness run the same code.
//
// Each check takes one arbitrary input and returns null when the code under
// test behaved, else a message saying what went wrong (a fuzz target traps on
// it, a test fails with it). Memory faults are left to the sanitizers; the
// buffers handed to a codec are exactly as long as its contract says, with a
// guard zone after them that is poisoned under AddressSanitizer and checked
// for changes otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/aligned_alloc.h"
#include "driver/descriptor.h"
#include "driver/run_frame.h"

// A codec as the fuzz targets see it: its descriptor (hooks, reset rule and
// the levels worth trying, descriptor.fuzz).
using FuzzCodec = Descriptor;

// The codec targets take inputs of up to this many bytes (two blocks of the
// largest fuzzed size and more): the zstd codecs take their parameters from
// the block size, qlfc its transform block and index width, and ppmd prunes
// its model only after tens of KiB of a block. The other targets take 8 KiB.
constexpr uint32_t kFuzzCodecMaxLen = 163840;

// The run an input asks for, from its first two bytes: byte 0 chooses the
// block size (below 128: 1, 2, 4 ... 64 KiB; else 1..64 KiB), byte 1 the
// level within the codec's range.
constexpr size_t kFuzzParamBytes = 2;
CodecRun fuzz_run_params(const FuzzCodec& codec, const uint8_t* data);

// The record body after the two parameter bytes goes to the codec's decoder
// (reset as the frame resets it), with room for one block. The output must
// fit the room, and a second decode after a reset must give the same bytes.
const char* fuzz_decode_record(const FuzzCodec& codec, const uint8_t* data, size_t size);

// The bytes after the two parameter bytes are the input (its length told to
// the codec, as the frame tells it); they are cut into blocks, each coded by
// the encoder and decoded again the way the frame does it (stored blocks
// included); every block must come back byte for byte. The room for a
// decoded block is the block size, but exactly the last block's length when
// the input's length is odd (as at the end of the frame's restored buffer).
const char* fuzz_round_trip(const FuzzCodec& codec, const uint8_t* data, size_t size);

// The date preprocessor's decoder on an arbitrary transformed block. Byte 0
// sets the output window (below 128: 1..128 bytes; else multiples of 512);
// a full window is drained and the stage resumed. The bytes must be those
// one window large enough for all of them gives.
const char* fuzz_date_decode(const uint8_t* data, size_t size);

// date_encode then date_decode on the bytes after two window-size bytes
// (as above, one per direction); every byte must come back, and the
// transformed block must stay within 2 n + 1 bytes.
const char* fuzz_date_round_trip(const uint8_t* data, size_t size);

// run_frame over an arbitrary compressed buffer: a probe codec codes the
// input, then its decoder setup overwrites the records with fuzzer bytes.
// Input: byte 0 flags (bit 0 bare-stream form, bit 1 rebuild each block,
// bit 2 two attempts), bytes 1-2 the block size in bytes (little-endian,
// 0 means 65536), bytes 3-4 the file length, then the file, then the bytes
// that overwrite the start of the records. Every record the frame hands to the decoder must
// lie inside the compressed data, every output inside `restored`, and the
// report must stay within both.
const char* fuzz_frame_records(const uint8_t* data, size_t size);

// Sets the process up for fuzz_frame_records: a scratch directory, made the
// working directory while the frame runs, whose "log.txt" is emptied after
// every run. Call once.
void fuzz_frame_setup();

// PPMd from a model primed with generated data to just short of its first
// pruning, so that a few KiB make it prune (restore_model, prune_context).
// Byte 0: bits 0-2 choose one of kPpmdPrimedModels models (by order and how
// close to the limit); with bit 7 clear the rest is a block that must come
// back byte for byte through an encoder and a decoder started from that
// model (the decoder stopping at the end mark), with bit 7 set it is a
// coded stream that the decoder turns into at most 16 KiB, staying inside
// its windows.
constexpr uint32_t kPpmdPrimedModels = 8;
const char* fuzz_ppmd_prune(const uint8_t* data, size_t size);
// Runs of fuzz_ppmd_prune so far in which the model was pruned.
uint64_t fuzz_ppmd_prunes();

// The qlfc stage's transforms against libdivsufsort's on one block: the
// bytes after the header, repeated (byte 0 bits 0-3) 1 to 16 times, up to
// kFuzzCodecMaxLen. Byte 0 bit 7 clear: the induced sort must give divbwt's
// index and bytes (it may hand a block to the library only above twice its
// scratch); set: bytes 1-3 give an index in 1..n, and the stage's inverse
// walk must write what inverse_bw_transform writes, for bytes that are no
// transform of anything too.
const char* fuzz_qlfc_bwt(const uint8_t* data, size_t size);

// The check of the fuzz target of that name (as in tools/fuzz --list), for
// replaying inputs outside libFuzzer; *known is false for an unknown target.
const char* fuzz_check(const char* target, const uint8_t* data, size_t size, bool* known);

// The codec of kCodecList by that name, or null (also for one without fuzz
// levels).
const FuzzCodec* fuzz_codec(const char* name);
