// The details file of a run (BLOCKTALLY_DETAILS=<path>): one JSON object
// written after the run's report, with what ran, the build, the machine,
// the codec memory, every pass, the cost of one block and the records'
// sizes. Unset or empty, nothing of it runs. The layout is in the README.
#pragma once

#include "driver/descriptor.h"

struct DetailsProgram {
    const char* program;                 // "blocktally" or "blocktally-peers"
    const char* kind;                    // what its names are: "codec" or "peer"
    const DescriptorList* names;         // where the run's name is looked up
    const DescriptorList* also_linked;   // another list whose libraries the program links, or null
};

// Asks the frame for details when the variable is set and not empty: notes
// the date and the load now, at the start. argv is the command line as given.
void details_prepare(const DetailsProgram& program, int argc, char** argv, int32_t level);
