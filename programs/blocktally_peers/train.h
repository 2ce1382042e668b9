// blocktally-peers --train-dictionary: a zstd dictionary trained on the
// user's own records with libzstd's trainer, a sample per record, so that
// zstddict and zstdframedict can be measured with it (BLOCKTALLY_DICTIONARY).
#pragma once

#include "common/environment.h"

// argv[1] is "--train-dictionary"; the records are cut as the environment
// says. Returns the exit status.
int train_dictionary_main(int argc, char** argv, const ProgramEnvironment& environment);
