#include "qlfc/pipeline.h"

int bench_qlfc(BufferSet&, FILE*, uint32_t, uint32_t, const char* codec_name, int32_t, uint32_t)
{
    return refuse_run(codec_name, "this codec is not built yet");
}
