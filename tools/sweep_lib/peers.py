"""Per-block peers: zlib, bz2 and lzma from Python's standard library on the
same blocks, each block compressed on its own.

Blocks are accounted exactly like blocktally's records with a method byte:
a 4-byte length, a method byte, then the peer's raw stream, or the block
itself when the stream is not smaller. Streams carry no container (raw
deflate, raw LZMA2; bz2 has only its own format), so sizes compare like for
like. Passes are timed like blocktally's: all blocks, setup of each block's
coder included; the best of the attempts counts.
"""
import bz2
import lzma
import time
import zlib
from dataclasses import dataclass

from .report_lines import mib_per_s

RECORD_OVERHEAD = 5  # length word + method byte

# bz2's level only sets its own block size (100 kB per step), so below that
# every level codes the same; lzma's presets above 6 differ only in their
# dictionary size, which is capped at the block size here.
DEFAULT_LEVELS = {"zlib": [1, 6, 9], "bz2": [9], "lzma": [1, 6]}
LEVEL_RANGE = {"zlib": range(0, 10), "bz2": range(1, 10), "lzma": range(0, 10)}


def coder_pair(name, level, block_bytes):
    """(compress, decompress) functions for one block of the named peer."""
    if name == "zlib":
        def compress(block):
            co = zlib.compressobj(level, zlib.DEFLATED, -15)
            return co.compress(block) + co.flush()
        return compress, lambda payload: zlib.decompress(payload, -15)
    if name == "bz2":
        return (lambda block: bz2.compress(block, level)), bz2.decompress
    if name == "lzma":
        # A dictionary larger than the block buys nothing and costs a large
        # allocation per block at the high presets.
        filters = [{"id": lzma.FILTER_LZMA2, "preset": level,
                    "dict_size": max(4096, min(block_bytes, 1 << 30))}]
        return (lambda block: lzma.compress(block, format=lzma.FORMAT_RAW, filters=filters),
                lambda payload: lzma.decompress(payload, format=lzma.FORMAT_RAW, filters=filters))
    raise ValueError(f"unknown peer {name!r}")


@dataclass
class PeerResult:
    input_bytes: int
    compressed_bytes: int
    compress_s: float
    decompress_s: float
    round_trip_exact: bool

    @property
    def compress_mbps(self):
        return mib_per_s(self.input_bytes, self.compress_s)

    @property
    def decompress_mbps(self):
        return mib_per_s(self.input_bytes, self.decompress_s)


def measure_peer(data, block_bytes, name, level, attempts, clock=time.perf_counter):
    """Compresses data block by block `attempts` times, then decompresses the
    records as many times, and checks the restored bytes against data."""
    compress, decompress = coder_pair(name, level, block_bytes)
    view = memoryview(data)
    n = len(data)
    best_c = best_d = float("inf")
    records = []
    for _ in range(max(1, attempts)):
        start = clock()
        records = []
        for pos in range(0, n, block_bytes):
            block = view[pos:pos + block_bytes]
            payload = compress(block)
            # (stored, body): a block that does not shrink is kept as it is.
            records.append((True, bytes(block)) if len(payload) >= len(block) else (False, payload))
        best_c = min(best_c, clock() - start)
    compressed = sum(RECORD_OVERHEAD + len(body) for _, body in records)
    restored = b""
    for _ in range(max(1, attempts)):
        start = clock()
        parts = [body if stored else decompress(body) for stored, body in records]
        restored = b"".join(parts)
        best_d = min(best_d, clock() - start)
    return PeerResult(n, compressed, best_c, best_d, restored == data)
