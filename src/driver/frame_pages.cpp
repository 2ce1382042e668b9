#include "driver/frame_pages.h"

#include <sys/mman.h>

#include "driver/block_record.h"
#include "driver/record_cut.h"

// The kernel populates the whole range in one call where it can; otherwise
// one locked add of 0 per page, a write access, faults each page in once (a
// read followed by a write would fault twice: first the shared zero page,
// then its copy).
void touch_pages(uint8_t* p, uint64_t n)
{
    if (n == 0)
        return;
    uint8_t* const first = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095});
    if (madvise(first, static_cast<size_t>(p + n - first), MADV_POPULATE_WRITE) == 0)
        return;
    for (uint64_t i = 0; i < n; i += 4096)
        __atomic_fetch_add(p + i, uint8_t{0}, __ATOMIC_RELAXED);
    __atomic_fetch_add(p + n - 1, uint8_t{0}, __ATOMIC_RELAXED);
}

// The part of the compressed buffer that was touched in advance and that
// the records did not take.
void release_pages(uint8_t* buffer, uint64_t from, uint64_t to)
{
    from = (from + 4095) & ~uint64_t{4095};
    to &= ~uint64_t{4095};
    if (to > from)
        madvise(buffer + from, to - from, MADV_DONTNEED);
}

// Each of the `blocks` records at most as long as its bytes stored (length
// word and method byte), and an encoder's writing past the end of its record
// (it may fill its payload before the block is stored) at most one block
// beyond. A bare stream longer than its block (a coder's expansion of
// incompressible bytes) goes further; those pages are met in the first pass,
// a small cost beside such coders' time.
uint64_t records_reach(uint64_t count, uint64_t blocks, uint32_t block_size, uint64_t capacity)
{
    const uint64_t reach = count + blocks * (kRecordHeader + 1) + block_size;
    return reach < capacity ? reach : capacity;
}

// Every record may grow to about twice its bytes (a bare stream of a tiny
// record, its header included), and the last one still gets the full room
// of two blocks.
uint64_t cut_compressed_capacity(const RecordCut& cut, uint32_t count, uint32_t block_size)
{
    constexpr uint64_t kRecordSlack = 32;
    return 2 * uint64_t{count} + kRecordSlack * cut.records + 2 * uint64_t{block_size};
}
