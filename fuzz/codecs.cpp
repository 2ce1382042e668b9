#include <cstring>

#include "harness.h"
#include "qlfc/pipeline.h"
#include "zstd_codecs/date_driver.h"

namespace {

// Levels: the zstd codecs a little past the library's top level (it clamps);
// qlfc's level only chooses the reset (odd: rebuild, even: restore).
const FuzzCodec kFuzzCodecs[] = {
    {"zstddate", &kZstdDateHooks, 0, 24},
    {"qlfc", &kQlfcHooks, 1, 2},
};

}  // namespace

const FuzzCodec* fuzz_codec(const char* name)
{
    for (const FuzzCodec& c : kFuzzCodecs)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}
