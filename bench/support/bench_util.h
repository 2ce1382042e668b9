// Small pieces every benchmark needs: reading its input file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// The whole file, or nothing when it cannot be read.
inline std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}
