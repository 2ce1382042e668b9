#include "ppmd/driver.h"

int bench_ppmd(BufferSet&, FILE*, uint32_t, uint32_t, const char* codec_name, int32_t, uint32_t)
{
    return refuse_run(codec_name, "this codec is not built yet");
}
