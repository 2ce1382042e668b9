// One codec's decoder on arbitrary records (BT_FUZZ_ROUND_TRIP 0) or its
// round trip on arbitrary input (1); the codec is BT_FUZZ_CODEC, by name.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzCodec* const codec = fuzz_codec(BT_FUZZ_CODEC);
    if (codec == nullptr)
        std::abort();
    const char* why = BT_FUZZ_ROUND_TRIP ? fuzz_round_trip(*codec, data, size)
                                         : fuzz_decode_record(*codec, data, size);
    if (why != nullptr) {
        std::fprintf(stderr, "%s: %s\n", BT_FUZZ_CODEC, why);
        __builtin_trap();
    }
    return 0;
}
