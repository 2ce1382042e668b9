// The environment variables the programs read, each once, at the start:
// what they say goes to the frame in its options (driver/run_frame.h) and
// to the details, and nothing below the programs reads the environment.
#pragma once

struct ProgramEnvironment {
    const char* records = nullptr;     // BLOCKTALLY_RECORDS: the record cut
    const char* details = nullptr;     // BLOCKTALLY_DETAILS: the details file
    const char* dictionary = nullptr;  // BLOCKTALLY_DICTIONARY: a dictionary file
    bool list = false;                 // BLOCKTALLY_LIST: print the list instead of running
};

// Each variable as set; an empty one is unset (null, or false).
ProgramEnvironment read_environment();
