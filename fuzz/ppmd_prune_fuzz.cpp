// PPMd from models primed close to their memory limit: round trips and
// arbitrary coded streams that make the model prune.
#include <cstdio>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* why = fuzz_ppmd_prune(data, size)) {
        std::fprintf(stderr, "ppmd_prune: %s\n", why);
        __builtin_trap();
    }
    return 0;
}
