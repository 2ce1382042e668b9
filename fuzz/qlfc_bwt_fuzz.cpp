// The qlfc stage's forward and inverse transforms against the library's.
#include <cstdio>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* why = fuzz_qlfc_bwt(data, size)) {
        std::fprintf(stderr, "qlfc_bwt: %s\n", why);
        __builtin_trap();
    }
    return 0;
}
