"""Result rows, the summary over a set of files, the Pareto frontier with
its noise, and the two tables written from them: results.csv and
results.md."""
import csv
import math
import statistics
from dataclasses import dataclass, field
from typing import Optional

from . import details as details_mod

PEER_SUFFIX = " (peer)"

# The first ten as they always were; readers that go by position keep working.
CSV_COLUMNS = ["file", "codec", "level", "block_kib", "input_bytes", "compressed_bytes", "ratio",
               "compress_mbps", "decompress_mbps", "crc_match",
               "compress_mbps_min", "compress_mbps_max", "decompress_mbps_min",
               "decompress_mbps_max", "rounds", "failed", "frontier", "state_bytes",
               "decode_p50_us", "decode_p99_us", "setup_compress_us", "setup_decompress_us",
               "reset"]
SPEEDS = ("compress_mbps", "decompress_mbps")
NO_FIGURE = "—"


@dataclass
class Row:
    file: str
    codec: str          # a blocktally codec, or a blocktally-peers peer's name with PEER_SUFFIX
    level: int
    block_kib: int
    input_bytes: int
    compressed_bytes: int
    compress_mbps: float      # the median over the rounds of each round's fastest pass
    decompress_mbps: float
    crc_match: bool
    peer: bool = False
    # The spread over the rounds; None: the median alone (one round).
    compress_min: Optional[float] = None
    compress_max: Optional[float] = None
    decompress_min: Optional[float] = None
    decompress_max: Optional[float] = None
    # {round: (compress MB/s, decompress MB/s)} of the rounds that measured it.
    rounds: dict = field(default_factory=dict)
    failed: str = ""    # "round 2: why", when a run of the combination failed
    details: Optional[details_mod.Figures] = None

    def __post_init__(self):
        for speed, lo, hi in (("compress_mbps", "compress_min", "compress_max"),
                              ("decompress_mbps", "decompress_min", "decompress_max")):
            if getattr(self, lo) is None:
                setattr(self, lo, getattr(self, speed))
            if getattr(self, hi) is None:
                setattr(self, hi, getattr(self, speed))

    @property
    def ratio(self):
        """Input bytes per compressed byte (higher is better); nan for an
        empty input."""
        return self.input_bytes / self.compressed_bytes if self.compressed_bytes else math.nan

    def spread(self, speed):
        """(min, max) over the rounds of "compress_mbps" or "decompress_mbps"."""
        prefix = speed.split("_")[0]
        return getattr(self, prefix + "_min"), getattr(self, prefix + "_max")


def spread(values):
    """(median, min, max) of per-round speeds; nan for all three when any is
    nan (a phase with no bytes), inf sorts above every number."""
    if not values or any(math.isnan(v) for v in values):
        return math.nan, math.nan, math.nan
    return statistics.median(values), min(values), max(values)


def peer_label(name):
    return name + PEER_SUFFIX


def summary_name(files):
    """The file column of the summary rows."""
    return f"(all {files} files)"


MIB = 1 << 20


def _seconds(nbytes, mbps):
    # A file without bytes took no time; one the clock did not see, none.
    if nbytes == 0 or math.isnan(mbps) or math.isinf(mbps):
        return 0.0
    return nbytes / MIB / mbps


def _speed(nbytes, seconds):
    if nbytes == 0:
        return math.nan
    return nbytes / MIB / seconds if seconds > 0 else math.inf


def _round_speeds(r):
    return r.rounds or {0: (r.compress_mbps, r.decompress_mbps)}


def summarise(rows, files):
    """One row per codec, level and block size measured on every one of the
    `files` files: bytes in and out added up; in each round that measured
    every file, speeds over the total time (each file's time from its exact
    speed), and of those rounds the median and spread. Combinations missing
    on some file are left out and returned as (codec, level, block_kib)."""
    groups = {}
    for r in rows:
        groups.setdefault((r.block_kib, r.codec, r.level), []).append(r)
    out, partial = [], []
    for (block, codec, level), group in groups.items():
        common = set.intersection(*(set(_round_speeds(r)) for r in group))
        if len({r.file for r in group}) != files or not common:
            partial.append((codec, level, block))
            continue
        in_bytes = sum(r.input_bytes for r in group)
        per_round = {k: tuple(_speed(in_bytes, sum(_seconds(r.input_bytes, _round_speeds(r)[k][i])
                                                   for r in group)) for i in (0, 1))
                     for k in sorted(common)}
        (c, c_lo, c_hi), (d, d_lo, d_hi) = (spread([v[i] for v in per_round.values()])
                                            for i in (0, 1))
        out.append(Row(summary_name(files), codec, level, block, in_bytes,
                       sum(r.compressed_bytes for r in group), c, d,
                       all(r.crc_match for r in group), peer=group[0].peer,
                       compress_min=c_lo, compress_max=c_hi, decompress_min=d_lo,
                       decompress_max=d_hi, rounds=per_round if group[0].rounds else {},
                       failed="; ".join(f"{r.file}: {r.failed}" for r in group if r.failed),
                       details=details_mod.combine([r.details for r in group],
                                                   worst_p99=True)))
    return out, partial


def _usable(points, i):
    ratio, lo, hi = points[i]
    return math.isfinite(ratio) and not math.isnan(lo) and not math.isnan(hi)


def frontier_kinds(points):
    """{index: "" or "~"} for the points (ratio, min speed, max speed) on
    the frontier. Q clearly dominates P when Q's ratio is at least P's and
    Q's min speed is above P's max (or Q's ratio is higher and its min speed
    at least P's max). A point no other can beat even within noise (no
    other has a ratio at least as high and a max speed at least its min) is
    clearly on it (""); one that no point clearly dominates, but that is not
    clearly on it, is within noise ("~"); the others are off it. Points
    without a finite ratio or with no speed (nan) take no part."""
    usable = [i for i in range(len(points)) if _usable(points, i)]
    out = {}
    for i in usable:
        ri, li, hi = points[i]
        others = [points[j] for j in usable if j != i]
        if any((rq >= ri and lq > hi) or (rq > ri and lq >= hi) for rq, lq, _ in others):
            continue
        out[i] = "~" if any(rq >= ri and hq >= li for rq, _, hq in others) else ""
    return out


def frontier(points):
    """Indices of the points no other clearly dominates; a point is
    (ratio, speed), or (ratio, min speed, max speed)."""
    return set(frontier_kinds([p if len(p) == 3 else (p[0], p[1], p[1]) for p in points]))


def frontier_marks(rows):
    """{id(row): e.g. "C D~"}: on the frontier of ratio against compression
    speed (C) or decompression speed (D) among the rows of its block size,
    "~" where only within noise. A row that failed in a round takes no part."""
    marks = {id(r): [] for r in rows}
    for block in {r.block_kib for r in rows}:
        mine = [r for r in rows if r.block_kib == block and not r.failed]
        for letter, speed in (("C", "compress_mbps"), ("D", "decompress_mbps")):
            points = [(r.ratio, *r.spread(speed)) for r in mine]
            for i, noise in frontier_kinds(points).items():
                marks[id(mine[i])].append(letter + noise)
    return {k: " ".join(v) for k, v in marks.items()}


def count_marks(marks):
    """(clear marks, marks within noise) among frontier_marks' values."""
    words = [w for v in marks.values() for w in v.split()]
    noisy = sum(w.endswith("~") for w in words)
    return len(words) - noisy, noisy


def _num(x, digits):
    # Python prints inf and nan as C's printf does, so both stay readable.
    return f"{x:.{digits}f}"


def _opt(x, digits, scale=1.0):
    return "" if x is None else _num(x / scale, digits)


def write_csv(path, rows):
    marks = {}
    for name in {r.file for r in rows}:  # each file's frontier, and the summary's
        marks.update(frontier_marks([r for r in rows if r.file == name]))
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(CSV_COLUMNS)
        for r in rows:
            d = r.details or details_mod.Figures()
            w.writerow([r.file, r.codec, r.level, r.block_kib, r.input_bytes, r.compressed_bytes,
                        _num(r.ratio, 4), _num(r.compress_mbps, 2), _num(r.decompress_mbps, 2),
                        "yes" if r.crc_match else "no",
                        *(_num(v, 2) for v in (*r.spread("compress_mbps"),
                                               *r.spread("decompress_mbps"))),
                        len(r.rounds) or 1, r.failed, marks[id(r)],
                        "" if d.state_bytes is None else d.state_bytes,
                        _opt(d.decode_p50_ns, 3, 1000), _opt(d.decode_p99_ns, 3, 1000),
                        _opt(d.setup_compress_ns, 3, 1000), _opt(d.setup_decompress_ns, 3, 1000),
                        d.reset or ""])


def table_order(rows):
    """By block size, then best ratio first; ties by codec and level."""
    def key(r):
        ratio = r.ratio if not math.isnan(r.ratio) else -1.0
        return (r.block_kib, -ratio, r.codec, r.level)
    return sorted(rows, key=key)


def speed_cell(r, speed):
    """The median, and with several rounds ±half the range over the median."""
    median = getattr(r, speed)
    text = _num(median, 1)
    lo, hi = r.spread(speed)
    if len(r.rounds) > 1 and math.isfinite(median) and median > 0 and math.isfinite(hi):
        text += f" ±{(hi - lo) / 2 / median * 100:.1f}%"
    return text


def _micro(ns):
    if ns is None:
        return NO_FIGURE
    us = ns / 1000
    return f"{us:.2f}" if us < 10 else f"{us:.1f}" if us < 1000 else f"{us:,.0f}"


def _details_cells(d):
    if d is None:
        return [NO_FIGURE] * 3
    state = NO_FIGURE if d.state_bytes is None else f"{d.state_bytes:,}"
    latency = (NO_FIGURE if d.decode_p50_ns is None and d.decode_p99_ns is None
               else f"{_micro(d.decode_p50_ns)} / {_micro(d.decode_p99_ns)}")
    if d.inside_coding:
        setup = "inside coding"
    elif d.setup_compress_ns is None and d.setup_decompress_ns is None:
        setup = NO_FIGURE
    else:
        setup = f"{_micro(d.setup_compress_ns)} / {_micro(d.setup_decompress_ns)}"
    return [state, latency, setup]


def _round_trip_cell(r):
    text = "exact" if r.crc_match else "**MISMATCH**"
    if r.failed:
        text += f"; **FAILED** {r.failed}"
    return text


def _table(rows):
    marks = frontier_marks(rows)
    out = ["| block | codec | level | ratio | compressed bytes | compress MB/s | "
           "decompress MB/s | state bytes | decode µs p50 / p99 | setup µs c / d | round trip | "
           "frontier |",
           "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"]
    for r in table_order(rows):
        out.append(f"| {r.block_kib} KiB | {r.codec} | {r.level} | {_num(r.ratio, 3)} | "
                   f"{r.compressed_bytes:,} | {speed_cell(r, 'compress_mbps')} | "
                   f"{speed_cell(r, 'decompress_mbps')} | "
                   + " | ".join(_details_cells(r.details)) +
                   f" | {_round_trip_cell(r)} | {marks[id(r)]} |")
    return out


def write_markdown(path, rows, title, notes=(), skipped=(), failed=(), summary=None, head=()):
    """A table to paste: the head (build, machine, command) and notes, one
    line per row in table_order, then the runs that were skipped or failed.
    With a summary (rows over several files), the summary's table comes
    first and then one table per file."""
    out = [f"# {title}", ""]
    for note in list(head) + list(notes):
        out += [note, ""]
    if summary is None:
        out += _table(rows)
    else:
        files = list(dict.fromkeys(r.file for r in rows))
        out += [f"## {summary_name(len(files))[1:-1].capitalize()}", ""] + _table(summary)
        for f in files:
            out += ["", f"## {f}", ""] + _table([r for r in rows if r.file == f])
    for heading, items in (("Skipped (refused by blocktally or blocktally-peers)", skipped),
                           ("Failed", failed)):
        if items:
            out += ["", f"## {heading}", ""] + [f"- {item}" for item in items]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
