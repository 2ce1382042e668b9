// The date preprocessor: date_decode on arbitrary transformed blocks
// (BT_FUZZ_ROUND_TRIP 0) or date_encode then date_decode (1).
#include <cstdio>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* why = BT_FUZZ_ROUND_TRIP ? fuzz_date_round_trip(data, size) : fuzz_date_decode(data, size);
    if (why != nullptr) {
        std::fprintf(stderr, "date: %s\n", why);
        __builtin_trap();
    }
    return 0;
}
