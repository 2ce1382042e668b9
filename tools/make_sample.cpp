// Writes the project's sample input: mixed records of the kind blocktally is
// for (application log lines with ISO dates and times, CSV rows, JSON-like
// records, binary records). Deterministic: the same size and seed give the
// same bytes on every machine.
//
//   make_sample OUT [bytes=4194304] [seed=1]
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/split_mix.h"

namespace {

// The draws in word() pass the literal 20, so the entry count and that number must change
// together. The other tables are tied in the same way to the literals in the record methods.
const char* const kSyllables[] = {"ka", "lo", "mi", "ser", "van", "to", "ri", "del", "na", "por",
                                  "que", "sta", "ble", "en", "ti", "on", "ar", "mo", "ver", "ul"};
// INFO fills three of the six slots, so an even draw over the slots makes it half of the log
// lines.
const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
const char* const kServices[] = {"auth", "billing", "gateway", "indexer", "mailer", "scheduler",
                                 "storage", "search"};
const char* const kActions[] = {"request accepted", "cache miss", "retrying connection",
                                "user session opened", "user session closed", "payload rejected",
                                "flushed batch", "lease renewed", "slow query", "checkpoint written"};
const char* const kCities[] = {"Northwick", "Alderbay", "Varnholm", "Estoria", "Kelmont", "Rivenne"};

// Each record method appends one whole record to out and takes its choices from the one rng.
// Adding, dropping or reordering a single draw therefore changes all the bytes that follow for a
// given seed.
struct Writer {
    std::string out;
    SplitMix rng;

    void word()
    {
        const uint32_t n = 1 + rng.skewed(4);
        for (uint32_t i = 0; i < n; ++i)
            out += kSyllables[rng.skewed(20)];
    }
    // Pads with zeros up to width and never cuts digits: num(7, 3) appends 007, num(1234, 3)
    // appends 1234, and width 0 means no padding. The longest uint64_t has 20 digits, which fits
    // buf.
    void num(uint64_t v, int width = 0)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*" PRIu64, width, v);
        out += buf;
    }
    void date()
    {
        // Mostly recent dates, clustered the way log and table data are.
        const uint32_t year = 2015 + rng.skewed(10);
        num(year, 4);
        out += '-';
        num(1 + rng.below(12), 2);
        out += '-';
        // Stopping at day 28 keeps the date valid in every month without a leap year rule.
        num(1 + rng.below(28), 2);
    }
    void time_of_day()
    {
        num(rng.below(24), 2);
        out += ':';
        num(rng.below(60), 2);
        out += ':';
        num(rng.below(60), 2);
        out += '.';
        num(rng.below(1000), 3);
    }

    void log_line()
    {
        date();
        out += 'T';
        time_of_day();
        out += "Z [";
        out += kLevels[rng.below(6)];
        out += "] ";
        out += kServices[rng.skewed(8)];
        out += ": ";
        out += kActions[rng.skewed(10)];
        out += " id=";
        num(rng.next() % 1000000, 6);
        out += " took=";
        num(rng.skewed(900));
        out += "ms user=";
        word();
        out += '\n';
    }
    void csv_row()
    {
        num(rng.next() % 100000);
        out += ',';
        date();
        out += ',';
        out += kCities[rng.skewed(6)];
        out += ',';
        word();
        out += ',';
        num(rng.skewed(5000));
        out += '.';
        num(rng.below(100), 2);
        out += ',';
        num(rng.below(2));
        out += '\n';
    }
    void json_record()
    {
        out += "{\"id\":";
        num(rng.next() % 10000000);
        out += ",\"created\":\"";
        date();
        out += ' ';
        time_of_day();
        out += "\",\"name\":\"";
        word();
        out += ' ';
        word();
        out += "\",\"city\":\"";
        out += kCities[rng.skewed(6)];
        out += "\",\"tags\":[\"";
        word();
        out += "\",\"";
        word();
        out += "\"],\"score\":";
        num(rng.skewed(100));
        out += ",\"active\":";
        // Of the three values 0, 1 and 2 only 0 gives false, so true is the commoner one.
        out += rng.below(3) ? "true" : "false";
        out += "}\n";
    }
    void binary_record()
    {
        // A fixed-layout page: header, little-endian counters, a sparse
        // tail, and a run of noise (hashes, compressed fields).
        out += "\x7FREC";
        const uint32_t n = 32 + rng.below(96);
        for (uint32_t i = 0; i < n; ++i) {
            // Values stay below 70000, so the top byte is zero and the third is 0 or 1: 69999 is
            // 0x1116F and goes out as 6F 11 01 00. Shifting the bytes out gives this order on any
            // host.
            const uint32_t v = rng.skewed(70000);
            for (int k = 0; k < 4; ++k)
                out += static_cast<char>((v >> (8 * k)) & 0xFF);
        }
        const uint32_t zeros = rng.below(64);
        out.append(zeros, '\0');
        const uint32_t noise = 16 + rng.below(48);
        for (uint32_t i = 0; i < noise; ++i)
            out += static_cast<char>(rng.next() & 0xFF);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample OUT [bytes=4194304] [seed=1]\n");
        return 2;
    }
    const uint64_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4194304;
    Writer w{std::string(), SplitMix{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1}};
    // The loop can overshoot size by less than one record, and the longest, a binary one, is under
    // 700 bytes, so the slack avoids a reallocation.
    w.out.reserve(size + 4096);
    // Size decides only when to stop, not what is drawn, so a shorter sample is a prefix of a
    // longer one with the same seed.
    while (w.out.size() < size) {
        // Records come in runs of one kind, as in real files and pages.
        const uint32_t kind = w.rng.below(10);
        const uint32_t run = 8 + w.rng.below(40);
        for (uint32_t i = 0; i < run && w.out.size() < size; ++i) {
            // The ten values of kind split 5, 2, 2 and 1. These shares count runs, not bytes,
            // since record lengths differ.
            if (kind < 5)
                w.log_line();
            else if (kind < 7)
                w.csv_row();
            else if (kind < 9)
                w.json_record();
            else
                w.binary_record();
        }
    }
    // Cuts the last record wherever size falls, so the file may end in the middle of a line.
    w.out.resize(size);
    FILE* f = std::fopen(argv[1], "wb");
    // fclose comes last in the test because buffered bytes may fail to reach the disk only then.
    if (f == nullptr || std::fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
