#include "driver/descriptor.h"
#include "ppmd/driver.h"

extern const Descriptor kPpmdDescriptor;
const Descriptor kPpmdDescriptor = {
    .name = "ppmd",
    .hooks = &kPpmdHooks,
    .summary = "ppmd_ox9, order=level+1",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = {.min = 1, .max = 254, .usual = 5, .meaning = "the model's order is the level + 1",
               .refusal = "supports levels 1 to 254 only"},
    .fuzz = {.lo = 1, .hi = 254},  // every level
    .sweep_levels = {.values = {2, 5, 8}, .count = 3},
};
