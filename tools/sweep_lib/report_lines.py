"""The three report lines blocktally prints on standard error, parsed.

    read %.0lf bytes to inpbuf; blksize=%i; crc32=%08X
    "%s" level %i: time=%.3lfs; compress %.0lf to %.0lf, %.1lfMB/s
    "%s" level %i: time=%.3lfs; decompress %.0lf to %.0f, %.1lfMB/s; crc32=%08X

Both speeds are those of the fastest pass of their phase, timed with a
nanosecond clock: exact where the printed time (rounded to milliseconds) is
not. "inf" would be a pass the clock did not see; an older blocktally
printed "-nan" for an empty file.
"""
import math
import re
from dataclasses import dataclass
from typing import Pattern

# What printf's %f can print: digits, or inf/nan with an optional sign.
_FLOAT = r"[-+]?(?:\d+(?:\.\d*)?|inf|nan)"

_READ = re.compile(r"read (\d+) bytes to inpbuf; blksize=(-?\d+); crc32=([0-9A-F]{8})")
_COMPRESS = re.compile(
    r'"(.*)" level (-?\d+): time=(\d+\.\d{3})s; compress (\d+) to (\d+), (' + _FLOAT + r")MB/s")
_DECOMPRESS = re.compile(
    r'"(.*)" level (-?\d+): time=(\d+\.\d{3})s; decompress (\d+) to (\d+), (' + _FLOAT +
    r")MB/s; crc32=([0-9A-F]{8})")

MIB = 1 << 20


class ReportError(ValueError):
    """The report lines are missing, malformed or contradict each other."""


@dataclass
class RunReport:
    input_bytes: int
    block_bytes: int
    input_crc: int
    codec: str
    level: int
    compress_s: float          # best of the attempts
    compressed_bytes: int      # every record, length words included
    compress_mbps: float       # as printed (exact: from the nanosecond clock)
    decompress_s: float
    consumed_bytes: int        # compressed bytes the decoder walked through
    restored_bytes: int
    decompress_mbps: float
    restored_crc: int

    @property
    def round_trip_exact(self) -> bool:
        return (self.restored_crc == self.input_crc and self.restored_bytes == self.input_bytes
                and self.consumed_bytes == self.compressed_bytes)

    def pass_seconds(self) -> float:
        """One compression pass plus one decompression pass, from the exact
        speeds (the printed times are rounded to milliseconds); 0 when the
        passes were too short for the clock or moved no bytes."""
        total = 0.0
        for nbytes, mbps in ((self.input_bytes, self.compress_mbps),
                             (self.restored_bytes, self.decompress_mbps)):
            if nbytes and math.isfinite(mbps) and mbps > 0:
                total += nbytes / MIB / mbps
        return total

    def mismatch_text(self) -> str:
        """What went wrong in the round trip, in one line ("" when exact)."""
        parts = []
        if self.restored_crc != self.input_crc:
            parts.append(f"crc32 of the input {self.input_crc:08X}, of the restored data "
                         f"{self.restored_crc:08X}")
        if self.restored_bytes != self.input_bytes:
            parts.append(f"{self.restored_bytes} bytes restored of {self.input_bytes}")
        if self.consumed_bytes != self.compressed_bytes:
            parts.append(f"decoder read {self.consumed_bytes} of {self.compressed_bytes} "
                         "compressed bytes")
        return "; ".join(parts)


def _one(pattern: Pattern[str], lines: list[str], what: str) -> re.Match[str]:
    found = [m for m in map(pattern.fullmatch, lines) if m]
    if len(found) != 1:
        raise ReportError(f'expected one "{what}" line, found {len(found)}')
    return found[0]


def parse_report(stderr_text: str) -> RunReport:
    """Reads the three report lines out of a run's standard error (other
    lines, such as a sanitizer's notes, are ignored)."""
    lines = [line.rstrip("\r") for line in stderr_text.splitlines()]
    r = _one(_READ, lines, "read")
    c = _one(_COMPRESS, lines, "compress")
    d = _one(_DECOMPRESS, lines, "decompress")
    if not lines.index(r.string) < lines.index(c.string) < lines.index(d.string):
        raise ReportError("the report lines are out of order")
    if (c.group(1), c.group(2)) != (d.group(1), d.group(2)):
        raise ReportError("the compress and decompress lines name different codecs or levels")
    report = RunReport(
        input_bytes=int(r.group(1)), block_bytes=int(r.group(2)), input_crc=int(r.group(3), 16),
        codec=c.group(1), level=int(c.group(2)), compress_s=float(c.group(3)),
        compressed_bytes=int(c.group(5)), compress_mbps=float(c.group(6)),
        decompress_s=float(d.group(3)), consumed_bytes=int(d.group(4)),
        restored_bytes=int(d.group(5)), decompress_mbps=float(d.group(6)),
        restored_crc=int(d.group(7), 16))
    if int(c.group(4)) != report.input_bytes:
        raise ReportError(f"compress line has {c.group(4)} input bytes, read line "
                          f"{report.input_bytes}")
    return report
