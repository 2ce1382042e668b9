// Record boundaries the user gives in BLOCKTALLY_RECORDS, in place of fixed
// blocks of the block size:
//   lines        every line, with its newline, is a record (the last one may
//                lack the newline);
//   <N>          records of N bytes (1 to the block size), the last shorter;
//   index:<path> a file of record lengths, one decimal number a line, that
//                add up to the input's size.
// Each record is then one block of the run frame: coded on its own after the
// codec's reset, with its own length as its decoder's room. The block size
// stays the largest record the codec is set up for; a longer record refuses
// the run. Unset or empty, the input is cut into blocks as always.
#pragma once
#include <cstdint>

#include "base/aligned_alloc.h"

extern const char kRecordsVariable[];  // "BLOCKTALLY_RECORDS"

enum class CutForm : uint32_t { kBlocks, kLines, kFixed, kIndex };

struct RecordCut {
    CutForm form;
    uint32_t fixed;        // kFixed: the record length
    const char* index;     // kIndex: the index file's path (the variable's text)
    uint32_t* lengths;     // kLines, kIndex: one length per record (from `blocks`)
    uint64_t records;      // records made (0 for kBlocks)
    uint32_t shortest;     // record lengths, once cut
    uint32_t longest;
    BlockSource blocks;    // where `lengths` comes from and goes back to
    char refusal[768];     // the last refusal line made for this cut
};

// Reads the variable's text: kBlocks when null or empty. Null when the form
// is known and, for <N>, within 1..block_size; else the refusal line (in
// cut->refusal, as every refusal below). The lengths a cut makes come from
// `blocks`.
const char* record_cut_parse(RecordCut* cut, const char* text, uint32_t block_size,
                             const BlockSource& blocks = kAlignedBlocks);

// Cuts `count` input bytes. kLines scans the input; kIndex reads the index
// file (opened without blocking, a regular file, its size checked first);
// kFixed only counts. Null when every record is 1 to block_size bytes and
// they add up to count, else the refusal line naming the record at fault.
const char* record_cut_make(RecordCut* cut, const uint8_t* input, uint32_t count, uint32_t block_size);

// The one line before the "read" line: which cut is in force and what it made.
void record_cut_describe(const RecordCut& cut, char* line, uint32_t size);

// The form's name as the details file and the line above give it.
const char* record_cut_name(CutForm form);

// Gives the lengths back; a cut that made none, or was freed, is left alone.
void record_cut_free(RecordCut* cut);
