#include "driver/descriptor.h"
#include "ppmd/driver.h"

extern const Descriptor kPpmdDescriptor;
const Descriptor kPpmdDescriptor = {
    "ppmd", &kPpmdHooks, "ppmd_ox9, order=level+1",
    ResetRule::kRebuild, ResetWork::kFrame,
    {1, 254, 5, nullptr, "the model's order is the level + 1"},
    {1, 254},
    kAnyBlockSize,
    kNoDictionary,
    kOwnCode,
    nullptr,
    nullptr,
    {{2, 5, 8}, 3},  // sweep levels
};
