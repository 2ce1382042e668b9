// run_frame's record loop over arbitrary compressed data.
#include <cstdio>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once before the first input, so the scratch directory is ready before
    // any call to fuzz_frame_records.
    fuzz_frame_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* why = fuzz_frame_records(data, size)) {
        std::fprintf(stderr, "frame_records: %s\n", why);
        __builtin_trap();
    }
    return 0;
}
