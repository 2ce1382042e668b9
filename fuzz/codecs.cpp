#include <cstring>

#include "harness.h"
#include "ppmd/driver.h"
#include "qlfc/pipeline.h"
#include "zstd_codecs/date_driver.h"
#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/zstd_driver.h"

namespace {

// Levels: the zstd codecs a little past the library's top level (it clamps);
// ppmd's whole range; qlfc's level only chooses the reset (odd: rebuild,
// even: restore).
const FuzzCodec kFuzzCodecs[] = {
    {"zstd", &kZstdHooks, 0, 24},
    {"zstddict", &kZstdDictHooks, 0, 24},
    {"zstddate", &kZstdDateHooks, 0, 24},
    {"ppmd", &kPpmdHooks, 1, 254},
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
