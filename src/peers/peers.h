// The peers of blocktally's codecs: well-known libraries run in the same
// run frame, each as one CodecHooks set over a PeerArena (peer_arena.h).
//
// Record body, every peer: method 1 = the library's coded form of the block
// (a raw stream without container where the library has one, a frame per
// block for the zstd peers); method 0 = stored, when the coded form is not
// smaller than the block. Any other method is a damaged record. Decoders
// write at most the room the frame gives them (the block's), and a record
// that does not decode to completion ends the pass (kPeerFailed).
//
// Levels are each library's own, given in each peer's descriptor (the frame
// refuses any other with a line made from it). "Rebuilt" peers must run with
// rebuild_each_block = 1 (a fresh library state for every block, as the
// library requires); the others reset themselves inside their record steps
// and run with 0.
#pragma once
#include "driver/codec_hooks.h"
#include "driver/descriptor.h"

extern const CodecHooks kDeflateHooks;     // zlib, raw deflate; deflateReset per block
extern const CodecHooks kLibdeflateHooks;  // libdeflate, raw deflate; no state between calls
extern const CodecHooks kBzip2Hooks;       // bzip2; rebuilt
extern const CodecHooks kXzHooks;          // liblzma, raw LZMA2; rebuilt
extern const CodecHooks kLz4Hooks;         // LZ4 block format; the state resets itself
extern const CodecHooks kLz4hcHooks;       // LZ4 HC, same block format
extern const CodecHooks kBrotliHooks;      // brotli; rebuilt
extern const CodecHooks kSnappyHooks;      // snappy; no state (the library allocates)
extern const CodecHooks kZstdFrameHooks;       // zstd, a frame per block from a reused context
extern const CodecHooks kZstdFrameDictHooks;   // the same with zstddict's dictionary, prepared once
