#include <cstring>

#include "harness.h"

namespace {

const FuzzCodec kFuzzCodecs[] = {
    {nullptr, nullptr, 0, 0},
};

}  // namespace

const FuzzCodec* fuzz_codec(const char* name)
{
    for (const FuzzCodec& c : kFuzzCodecs)
        if (c.name != nullptr && std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}
