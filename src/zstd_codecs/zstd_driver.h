// Entry of the zstd codec: its hooks run under the shared run frame.
#pragma once
#include "driver/run_frame.h"

int bench_zstd(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts,
       const char* codec_name, int32_t level, uint32_t rebuild_each_block);
