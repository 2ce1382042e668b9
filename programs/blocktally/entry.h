// The command line of blocktally: its texts, and its dispatch over the
// codecs of kCodecList (driver/descriptor.h).
#pragma once

#include "common/program_main.h"

// The usage text, made from the codec list: printed after the banner when
// arguments are missing.
const char* blocktally_usage();

// The entry function: returns the process exit status.
int blocktally_main(int argc, char** argv);
