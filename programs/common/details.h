// The details file of a run (BLOCKTALLY_DETAILS=<path>): one JSON object
// written after the run's report, with what ran, the build, the machine,
// the codec memory, every pass, the cost of one block and the records'
// sizes. Unset or empty, nothing of it runs. The layout is in the README.
#pragma once
#include <cstdint>

#include "common/environment.h"
#include "driver/descriptor.h"
#include "driver/run_facts.h"

struct DetailsProgram {
    const char* program;                 // "blocktally" or "blocktally-peers"
    const char* kind;                    // what its names are: "codec" or "peer"
    const DescriptorList* names;         // where the run's name is looked up
    const DescriptorList* also_linked;   // another list whose libraries the program links, or null
};

// What the details file says of the run besides the frame's facts, noted at
// the start, and the request the frame is handed.
struct DetailsPlan {
    DetailsProgram program;
    int argc;
    char** argv;  // the command line as given
    int32_t level;
    char date[32];
    double load[3];
    bool load_known;
    DetailsRequest request;
};

// The request for the frame's options when the environment names a details
// file (the date and the load noted now, in *plan, which must outlive the
// run); null, and *plan untouched, when it names none.
const DetailsRequest* details_prepare(DetailsPlan* plan, const DetailsProgram& program, int argc, char** argv,
                                      int32_t level, const ProgramEnvironment& environment);
