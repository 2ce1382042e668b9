/*
 * Starts blocktally-peers: two special first arguments are handled here, and everything else goes
 * to the shared program_main. For a normal run, that function receives the usage text made from
 * kPeerList, a strict level reader and dispatch, which finds the peer by name and runs it in the
 * common frame.
 */
#include "blocktally_peers/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/shown_name.h"
#include "blocktally_peers/train.h"
#include "common/descriptor_list.h"
#include "driver/descriptor.h"
#include "peers/peer_arena.h"

static const char kBanner[] =
    "blocktally-peers: the libraries beside blocktally's codecs, measured in the same run frame.\n\n";
static const char kUsageHead[] =
    "Usage:\n\n"
    "  blocktally-peers <filename> <block_size_in_Kb> <peer> <level> [attempts]\n"
    "  blocktally-peers corpus 8 lz4 1 3 -- run lz4 at acceleration 1 on the file \"corpus\" in 8kb blocks, 3 times\n"
    "  blocktally-peers --list -- every codec and peer of this build, tab-separated, for tools/sweep\n\n"
    "  The arguments, the three report lines and the row appended to log.txt are those of blocktally:\n"
    "  every block is coded on its own into a record with its length and method byte, stored when the\n"
    "  peer does not make it smaller, and the smallest time among the attempts is taken.\n\n"
    "  peer -- levels -- what a level means:\n";

const char* peers_usage()
{
    static const std::string usage = [] {
        std::string u = kUsageHead;
        for (const Descriptor* d : kPeerList) {
            // A peer with a single level shows just that number; otherwise the range is shown,
            // such as 1-22 for a minimum of 1 and a maximum of 22.
            std::string levels = std::to_string(d->levels.min);
            if (d->levels.max != d->levels.min)
                levels += "-" + std::to_string(d->levels.max);
            u += std::string("  ") + d->name + " -- " + levels + " -- " + d->summary + "\n";
        }
        return u + "\n";
    }();
    return usage.c_str();
}

bool parse_peer_level(const char* arg, int32_t* level)
{
    return parse_whole_number(arg, level);
}

static int dispatch(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts, const char* name,
                    int32_t level, const FrameOptions& options)
{
    if (const Descriptor* d = find_descriptor(kPeerList, name)) {
        // The result is held so that peer_report_overflow can run after the measurement, whether
        // or not the run succeeded, without changing the exit status.
        const int result = run_descriptor(buffers, input, name, block_size, attempts, level, *d, options);
        peer_report_overflow(name);
        return result;
    }
    std::fprintf(stderr, "unknown peer \"%s\"; the peers are ", shown_name(name).c_str());
    print_descriptor_names(stderr, kPeerList);
    std::fputc('\n', stderr);
    return kRunFailed;
}

int peers_main(int argc, char** argv)
{
    const ProgramEnvironment environment = read_environment();
    // Tested before program_main, which would otherwise receive the option in the place of a file
    // name. Training checks its own argument count, so any number may follow.
    if (argc >= 2 && std::strcmp(argv[1], "--train-dictionary") == 0)
        return train_dictionary_main(argc, argv, environment);
    // Matches only when it is the sole argument; with more after it, the command line goes to
    // program_main like any other.
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0)
        return print_descriptor_list(stdout, {{"codec", &kCodecList}, {"peer", &kPeerList}});
    return program_main(argc, argv,
                        Program{"blocktally-peers", kBanner, peers_usage(), parse_peer_level, dispatch,
                                {"blocktally-peers", "peer", &kPeerList, &kCodecList}},
                        environment);
}
