/*
 * Builds blocktally's usage text from kCodecList and starts the program through the shared
 * program_main. blocktally_main reads the environment first; a list request is answered at once,
 * without looking at the arguments. Otherwise it passes on the texts, the level reader and
 * dispatch, which looks a codec name up in the same list and runs it.
 */
#include "blocktally/entry.h"

#include <cstdio>
#include <string>

#include "base/shown_name.h"
#include "common/descriptor_list.h"
#include "driver/descriptor.h"

static const char kBanner[] =
    "Blockwise compression benchmark version 0 [03.01.2020 16:09]. Written by Orrelwick.\n\n";
static const char kUsageHead[] =
    "Usage:\n\n  blocktally <filename> <block_size_in_Kb> <codec_name> <level> [attempts]\n  blocktally corpus 8 zstd 22 -- run zstd -22 test using file named \"corpus\" and 8kb blocks\n\n  \"attempts\" is the number of interations for each test, smallest time among iterations is taken.\n  Its better to use >1 value to get stable speed estimations. Default is 1.\n\n  codec_name:\n";

const char* blocktally_usage()
{
    // Built on the first call and kept for the life of the process, so the pointer returned by
    // c_str stays valid for callers.
    static const std::string usage = [] {
        std::string u = kUsageHead;
        for (const Descriptor* d : kCodecList)
            u += std::string("  ") + d->name + " -- " + d->summary + "\n";
        return u + "\n";
    }();
    return usage.c_str();
}

static int dispatch(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts, const char* name,
                    int32_t level, const FrameOptions& options)
{
    // The list is searched by the name as typed; a name not found prints the known ones and yields
    // kRunFailed without touching the input.
    if (const Descriptor* d = find_descriptor(kCodecList, name))
        return run_descriptor(buffers, input, name, block_size, attempts, level, *d, options);
    std::fprintf(stderr, "unknown codec \"%s\"; the codecs are ", shown_name(name).c_str());
    print_descriptor_names(stderr, kCodecList);
    std::fputc('\n', stderr);
    return kRunFailed;
}

// Every level argument is a level: atoi's reading.
static bool any_level(const char* arg, int32_t* level)
{
    *level = parse_level(arg);
    return true;
}

int blocktally_main(int argc, char** argv)
{
    const ProgramEnvironment environment = read_environment();
    if (environment.list)
        return print_descriptor_list(stdout, {{"codec", &kCodecList}});
    return program_main(argc, argv,
                        Program{"blocktally", kBanner, blocktally_usage(), any_level, dispatch,
                                {"blocktally", "codec", &kCodecList, nullptr}},
                        environment);
}
