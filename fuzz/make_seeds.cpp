// make_seeds DIR: writes the seed corpus of every fuzz target into
// DIR/<target>/, from the project's own generated data and the codecs' own
// encoders. Deterministic; rerun (tools/fuzz --seeds) when a codec's format
// changes.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state_arena.h"
#include "harness.h"
#include "support/test_data.h"
#include "zstd_codecs/date_coder.h"

namespace {

// main sets this before the first write_seed call, and nothing changes it afterwards.
std::string g_root;
int g_files = 0;

// Names must be unique within a target: "wb" replaces an existing file, so a repeated name would
// lose the earlier seed while g_files still counted both.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string dir = g_root + "/" + target;
    // The results of both mkdir calls are ignored because on a rerun the directories already
    // exist. If one cannot be made, the fopen below fails and reports it. mkdir makes a single
    // level, so the parent of DIR must exist.
    mkdir(g_root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    // An empty seed is a valid file of no bytes, so fwrite is skipped for it. A failure here ends
    // the whole program with status 1 and leaves the seeds written so far.
    if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        std::perror(name.c_str());
        std::exit(1);
    }
    std::fclose(f);
    ++g_files;
}

Bytes with_prefix(std::initializer_list<uint8_t> prefix, const Bytes& rest)
{
    Bytes out(prefix);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The inputs worth starting from, small enough to keep the targets fast.
std::vector<NamedInput> seed_inputs()
{
    // The names become parts of file names, so they must differ. Several sizes lie between 1 and 4
    // KiB on purpose of coverage: text, at 1500 bytes, spans two blocks of 1 KiB but fits in one
    // of 4 KiB.
    std::vector<NamedInput> v;
    v.push_back({"empty", {}});
    v.push_back({"one", {'x'}});
    v.push_back({"text", text_bytes(1500)});
    v.push_back({"dates", dates_bytes(2500)});
    v.push_back({"binary", binary_bytes(1800)});
    v.push_back({"runs", runs_bytes(3000)});
    v.push_back({"random", random_bytes(700)});
    v.push_back({"bytes", all_byte_values(2)});
    v.push_back({"sample", sample_bytes(4000)});
    return v;
}

// Byte 0 for a block of 2^e KiB, e = 0..6.
uint8_t block_byte(uint32_t kib)
{
    // Finds the smallest e with 2^e >= kib: 1 gives 0, 4 gives 2, 16 gives 4 and 64 gives 6. A
    // size that is not a power of two would be rounded up, and the prefix would then disagree with
    // the block size used to encode.
    uint8_t e = 0;
    while ((1u << e) < kib)
        ++e;
    return e;
}

// The runs the codec seeds use: small blocks, a low, a middle and a high level.
std::vector<std::pair<uint32_t, int32_t>> seed_runs(const FuzzCodec& c)
{
    // A third of the way up the range, rounded down: levels 1 to 22 give 1 + 21 / 3 = 8. If lo
    // equals hi, the three runs share a level but still differ in block size, so their seed names
    // stay distinct.
    const int32_t mid = c.fuzz.lo + (c.fuzz.hi - c.fuzz.lo) / 3;
    return {{1, c.fuzz.lo}, {4, mid}, {64, c.fuzz.hi}};
}

// Inputs of several blocks, past the 8 KiB the other seeds stay within:
// full transform blocks of 16 and 64 KiB, and records of whole such blocks.
void large_seeds(const FuzzCodec& c)
{
    const CodecHooks& h = *c.hooks;
    const struct {
        const char* name;
        uint32_t kib;
        Bytes bytes;
    } inputs[] = {
        {"large-text", 16, text_bytes(40000)},
        {"large-sample", 64, sample_bytes(kFuzzCodecMaxLen - kFuzzParamBytes - 20000)},
    };
    for (const auto& in : inputs) {
        const CodecRun run{in.kib * 1024, c.fuzz.lo};
        // A codec may have no refuse hook. When it has one, a non-null result means it rejects
        // this run, and no seed is written for it.
        if (!descriptor_takes(c, run.block_size, run.level) ||
            (h.refuse != nullptr && h.refuse(run) != nullptr))
            continue;
        const std::string tag = std::string(in.name) + "-" + std::to_string(in.kib) + "k";
        // The second prefix byte is the level counted from c.fuzz.lo, hence 0 for the lowest
        // level. This seed holds the whole input: 40000 bytes at 16 KiB make two full blocks and
        // one of 7232 bytes.
        write_seed(std::string(c.name) + "_round_trip", tag, with_prefix({block_byte(in.kib), 0}, in.bytes));
        uint8_t* state = alloc_aligned(2 * snapshot_distance(h.state_size(run)));
        Bytes body(2 * run.block_size);
        if (h.build_encoder(state, run)) {
            // Only the first block is coded, and its length is not clamped as it is in
            // codec_seeds, so each input in the table must hold at least one whole block.
            const uint32_t len = h.encode(state, run, in.bytes.data(), run.block_size, body.data(),
                                          static_cast<uint32_t>(body.size()));
            if (len != 0)
                write_seed(std::string(c.name) + "_decode", tag,
                           with_prefix({block_byte(in.kib), 0}, Bytes(body.begin(), body.begin() + len)));
        }
        free_aligned(state);
    }
}

// Per primed model: blocks to round-trip (noise, prose, the sample) and a
// coded stream no encoder wrote.
void ppmd_prune_seeds()
{
    // fuzz_ppmd_prune takes the model as byte 0 modulo the model count and the stream mode from
    // bit 7. Setting that bit keeps the model only if the count divides 128: with eight models,
    // 0x83 is 131, and 131 % 8 is 3.
    for (uint8_t k = 0; k < kPpmdPrimedModels; ++k) {
        const std::string m = "-m" + std::to_string(k);
        write_seed("ppmd_prune", "random" + m, with_prefix({k}, random_bytes(3000, 100 + k)));
        write_seed("ppmd_prune", "text" + m, with_prefix({k}, text_bytes(4000, 200 + k)));
        write_seed("ppmd_prune", "sample" + m, with_prefix({k}, sample_bytes(4000)));
        write_seed("ppmd_prune", "stream" + m, with_prefix({static_cast<uint8_t>(0x80 | k)}, random_bytes(2000, 300 + k)));
    }
}

// Blocks to sort (prefix byte: copies - 1) and transform blocks to invert
// (0x80, then a little-endian index).
void qlfc_bwt_seeds()
{
    // The copies value goes into the low four bits of byte 0, so it must stay within 0 to 15. The
    // period entry, 5 bytes with 15, becomes a block of 16 * 5 = 80 bytes.
    const struct {
        const char* name;
        Bytes bytes;
        uint8_t copies;
    } blocks[] = {
        {"text", text_bytes(3000, 41), 0},
        {"runs", runs_bytes(3000, 43), 0},
        {"random", random_bytes(2000, 47), 0},
        {"sample", sample_bytes(3000), 0},
        {"period", Bytes{'a', 'b', 'a', 'a', 'b'}, 15},
        {"one", Bytes{'z'}, 15},
    };
    for (const auto& b : blocks) {
        write_seed("qlfc_bwt", std::string("sort-") + b.name, with_prefix({b.copies}, b.bytes));
        // The index bytes read as 0x000539 = 1337, which the target folds into 1..n: 1338 for 3000
        // bytes, and 1337 % 5 + 1 = 3 for the period. The low bits of 0x80 are zero, so the block
        // is used once.
        write_seed("qlfc_bwt", std::string("invert-") + b.name, with_prefix({0x80, 0x39, 0x05, 0x00}, b.bytes));
    }
}

void codec_seeds(const FuzzCodec& c)
{
    const CodecHooks& h = *c.hooks;
    const std::string decode_target = std::string(c.name) + "_decode";
    const std::string trip_target = std::string(c.name) + "_round_trip";
    for (const auto& [kib, level] : seed_runs(c)) {
        // The level is stored as its distance from lo, which fits the byte only while the codec's
        // range spans at most 256 levels.
        const uint8_t p0 = block_byte(kib), p1 = static_cast<uint8_t>(level - c.fuzz.lo);
        const CodecRun run{kib * 1024, level};
        if (!descriptor_takes(c, run.block_size, run.level) ||
            (h.refuse != nullptr && h.refuse(run) != nullptr))
            continue;
        uint8_t* state = alloc_aligned(2 * snapshot_distance(h.state_size(run)));
        Bytes body(2 * run.block_size);
        for (const NamedInput& in : seed_inputs()) {
            const std::string tag = in.name + "-" + std::to_string(kib) + "k-l" + std::to_string(level);
            write_seed(trip_target, tag, with_prefix({p0, p1}, in.bytes));
            // The round-trip seed is already written at this point, so empty input still gets one.
            // The encoder is built again for each input, so no seed depends on the state left by
            // the one before.
            if (in.bytes.empty() || !h.build_encoder(state, run))
                continue;
            // One block at most is coded: the 1500 bytes of text are cut to 1024 in the 1 KiB run
            // and coded whole in the others.
            const uint32_t n = static_cast<uint32_t>(in.bytes.size() < run.block_size ? in.bytes.size()
                                                                                     : run.block_size);
            const uint32_t len = h.encode(state, run, in.bytes.data(), n, body.data(),
                                          static_cast<uint32_t>(body.size()));
            if (len == 0)
                continue;  // stored: nothing for the decoder
            write_seed(decode_target, tag, with_prefix({p0, p1}, Bytes(body.begin(), body.begin() + len)));
        }
        free_aligned(state);
    }
    large_seeds(c);
}

// The transformed form of x, through one large window.
Bytes date_transformed(const Bytes& x)
{
    DateCoder* dc = reinterpret_cast<DateCoder*>(alloc_aligned(sizeof(DateCoder)));
    // The extra byte keeps the output window from having zero size when x is empty.
    Bytes src = x, out(2 * x.size() + 1);
    coro_init(&dc->co, date_encode);
    window_set(&dc->co.window[0], src.data(), src.size());
    window_set(&dc->co.window[1], out.data(), out.size());
    // Set before the only coro_run call, since nothing here would resume the coroutine with more
    // input.
    dc->co.input_complete = 1;
    coro_run(&dc->co);
    out.resize(window_fill(&dc->co.window[1]));
    free_aligned(reinterpret_cast<uint8_t*>(dc));
    return out;
}

void date_seeds()
{
    const uint8_t windows[] = {0, 6, 200};  // 1, 7 and 37376 bytes
    int i = 0;
    for (const NamedInput& in : seed_inputs()) {
        // i moves on between the two uses, so the round trip gets two different window bytes: {0,
        // 6}, then {6, 200}, then {200, 0}, and round again. The decode seed takes the first of
        // the pair.
        const uint8_t w = windows[i++ % 3];
        write_seed("date_round_trip", in.name, with_prefix({w, windows[i % 3]}, in.bytes));
        write_seed("date_decode", in.name, with_prefix({w}, date_transformed(in.bytes)));
    }
}

void frame_seeds()
{
    const Bytes file = text_bytes(3000);
    struct Seed {
        const char* name;
        uint8_t flags;
        uint32_t block;
        Bytes replacement;
    };
    const Seed seeds[] = {
        {"method-kept", 0, 1024, {}},
        {"bare-rebuild", 3, 700, {}},
        {"method-two-attempts", 4, 4096, {}},
        {"method-long-length", 0, 512, {0xFF, 0xFF, 0xFF, 0x7F, 1}},
        {"bare-zero-lengths", 1, 100, Bytes(40, 0)},
        {"method-copy-too-long", 2, 64, {200, 0, 0, 0, 0}},
        {"empty-file", 0, 0, {}},
    };
    for (const Seed& s : seeds) {
        // The empty file is chosen by its name, so renaming that entry would give it the full
        // text.
        const uint32_t len = std::strcmp(s.name, "empty-file") == 0 ? 0 : static_cast<uint32_t>(file.size());
        // A five-byte header: flags, then block size and file length as 16-bit little-endian
        // values. The length 3000 is 0x0BB8, stored as B8 0B. Neither value may exceed 65535.
        Bytes b = {s.flags, static_cast<uint8_t>(s.block), static_cast<uint8_t>(s.block >> 8),
                   static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
        b.insert(b.end(), file.begin(), file.begin() + len);
        b.insert(b.end(), s.replacement.begin(), s.replacement.end());
        write_seed("frame_records", s.name, b);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    g_root = argv[1];
    frame_seeds();
    date_seeds();
    ppmd_prune_seeds();
    qlfc_bwt_seeds();
    // Codecs for which fuzz_codec returns null get no seeds.
    for (const Descriptor* d : kCodecList)
        if (const FuzzCodec* c = fuzz_codec(d->name))
            codec_seeds(*c);
    std::printf("%d seed files in %s\n", g_files, g_root.c_str());
    return 0;
}
