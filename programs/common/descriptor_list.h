// The machine-readable list of what a program runs: blocktally-peers --list
// (every codec and every peer), and blocktally with BLOCKTALLY_LIST set (its
// codecs). Tab-separated, a header line of column names, then one line per
// codec or peer in the order of the lists:
//
//   kind             "codec" (blocktally) or "peer" (blocktally-peers)
//   name             as typed on the command line
//   level_min, level_max, level_usual
//                    the levels it runs (others are refused; blocktally
//                    reads levels outside 0..999 as 1), and the usual one
//   block_kib_min, block_kib_max, block_kib_powers_of_two ("yes"/"no")
//                    the block sizes it accepts, in KiB
//   dictionary_bytes 0, or the size of the built-in dictionary it takes
//   reset_odd, reset_even
//                    the reset before each block at odd and at even levels:
//                    "rebuild", "restore" or "inside-coding"
//   library, library_version, version_source
//                    the library it runs ("-" for the program's own code)
//                    and its version, "run-time" (asked of the library) or
//                    "compiled-against" (its header's) or "package" (the
//                    version of the package the build found)
//   commit           the commit the program was built from (build_info.h)
//   framing          the bytes of framing every record carries: 5 (length
//                    and method byte) or 4 (length and a bare stream)
//   partner          the entry it is measured beside without a dictionary,
//                    "-" for none
//   sweep_levels, train_levels
//                    the levels a default sweep runs, and those run where
//                    dictionaries are trained: comma-separated, "-" for none
//   dictionary_max_bytes
//                    the largest dictionary it can use, 0 when it takes none
//   levels           what a level means, free text (no tabs), last
//
// Columns may be added later, before `levels`; readers go by the header.
#pragma once
#include <cstdio>
#include <initializer_list>

#include "driver/descriptor.h"

struct ListedKind {
    const char* kind;  // "codec" or "peer"
    const DescriptorList* list;
};

// Prints the header and every entry of the lists; returns the exit status
// (1 when the output could not be written).
int print_descriptor_list(FILE* f, std::initializer_list<ListedKind> lists);
