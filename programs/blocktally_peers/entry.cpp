#include "blocktally_peers/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/shown_name.h"
#include "peers/peer_arena.h"
#include "peers/peers.h"

const PeerEntry kPeers[10] = {
    {"deflate", &kDeflateHooks, 0},
    {"libdeflate", &kLibdeflateHooks, 0},
    {"bzip2", &kBzip2Hooks, 1},
    {"xz", &kXzHooks, 1},
    {"lz4", &kLz4Hooks, 0},
    {"lz4hc", &kLz4hcHooks, 0},
    {"brotli", &kBrotliHooks, 1},
    {"snappy", &kSnappyHooks, 0},
    {"zstdframe", &kZstdFrameHooks, 0},
    {"zstdframedict", &kZstdFrameDictHooks, 0},
};

static const char kBanner[] =
    "blocktally-peers: the libraries beside blocktally's codecs, measured in the same run frame.\n\n";
static const char kUsage[] =
    "Usage:\n\n"
    "  blocktally-peers <filename> <block_size_in_Kb> <peer> <level> [attempts]\n"
    "  blocktally-peers corpus 8 lz4 1 3 -- run lz4 at acceleration 1 on the file \"corpus\" in 8kb blocks, 3 times\n\n"
    "  The arguments, the three report lines and the row appended to log.txt are those of blocktally:\n"
    "  every block is coded on its own into a record with its length and method byte, stored when the\n"
    "  peer does not make it smaller, and the smallest time among the attempts is taken.\n\n"
    "  peer -- levels -- what a level means:\n"
    "  deflate -- 0-9 -- zlib, raw deflate: zlib's levels, 0 = stored deflate blocks, 9 = smallest\n"
    "  libdeflate -- 0-12 -- libdeflate, raw deflate: 1 fastest, 10-12 near-optimal parsing\n"
    "  bzip2 -- 1-9 -- bzip2's block size in 100 kB steps (blocks below 100 kB code alike at every level)\n"
    "  xz -- 0-9 -- liblzma, raw LZMA2: xz's presets, the dictionary capped at the longest block\n"
    "  lz4 -- 1-65537 -- LZ4: the acceleration, 1 = default, higher is faster and larger\n"
    "  lz4hc -- 1-12 -- LZ4 HC: 9 = default, 10-12 optimal parsing\n"
    "  brotli -- 0-11 -- brotli's quality, the window fitted to the longest block\n"
    "  snappy -- 1 -- snappy has no levels; it allocates its working memory on the heap for every block\n"
    "  zstdframe -- -131072-22 -- zstd, a frame per block from a reused context: zstd's levels,\n"
    "      0 = its default (3), negative = its fast levels\n"
    "  zstdframedict -- -131072-22 -- the same with zstddict's dictionary, prepared once: blocktally's\n"
    "      built-in one, or the zstd dictionary in the file that BLOCKTALLY_DICTIONARY names\n\n";

bool parse_peer_level(const char* arg, int32_t* level)
{
    return parse_whole_number(arg, level);
}

static int dispatch(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts, const char* name,
                    int32_t level)
{
    for (const PeerEntry& peer : kPeers)
        if (std::strcmp(name, peer.name) == 0) {
            const int result =
                run_frame(buffers, input, block_size, attempts, name, level, peer.rebuild_each_block, *peer.hooks);
            peer_report_overflow(name);
            return result;
        }

    std::fprintf(stderr,
                 "unknown peer \"%s\"; the peers are deflate, libdeflate, bzip2, xz, lz4, lz4hc, brotli, snappy, "
                 "zstdframe, zstdframedict\n",
                 shown_name(name).c_str());
    return kRunFailed;
}

int peers_main(int argc, char** argv)
{
    return program_main(argc, argv, Program{"blocktally-peers", kBanner, kUsage, parse_peer_level, dispatch});
}
