"""Result rows, the summary over a set of files, the Pareto frontier with
its noise, the dictionary runs beside the runs without one, and the two
tables written from them: results.csv and results.md."""
import csv
import math
import statistics
from dataclasses import dataclass, field
from typing import Optional

from . import details as details_mod
from . import records as records_mod
from .shown import md_text, name_field

PEER_SUFFIX = " (peer)"

# The first ten as they always were; readers that go by position keep working.
CSV_COLUMNS = ["file", "codec", "level", "block_kib", "input_bytes", "compressed_bytes", "ratio",
               "compress_mbps", "decompress_mbps", "crc_match",
               "compress_mbps_min", "compress_mbps_max", "decompress_mbps_min",
               "decompress_mbps_max", "rounds", "failed", "frontier", "state_bytes",
               "decode_p50_us", "decode_p99_us", "setup_compress_us", "setup_decompress_us",
               "reset", "cut", "records", "payload_bytes", "dictionary", "dictionary_bytes",
               "versus_no_dictionary"]
SPEEDS = ("compress_mbps", "decompress_mbps")
NO_FIGURE = "—"
BLOCKS = "blocks"  # the cut column of fixed-block rows
# A dictionary run and the run of the same level without one.
NO_DICTIONARY = {"zstddict": "zstd", "zstdframedict": "zstdframe"}
BUILT_IN = "built-in"
TRAINED = "trained"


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
    cut: str = ""       # the record cut as given to --records; "" for fixed blocks
    records: Optional[int] = None        # records (blocks) coded
    payload_bytes: Optional[int] = None  # compressed bytes without the record framing
    dictionary: str = ""  # BUILT_IN, TRAINED, the caller's file, or "" for none
    dictionary_bytes: Optional[int] = None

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

    @property
    def group(self):
        """What its tables, frontier and chart panels go by: the record cut,
        or the block size; records first."""
        return (0, self.cut, 0) if self.cut else (1, "", self.block_kib)

    @property
    def name(self):
        """The codec or peer as the program knows it."""
        return self.codec.removesuffix(PEER_SUFFIX).split("+")[0]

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


def group_title(group):
    """"a record per line", "8 KiB blocks"."""
    kind, cut, block = group
    return records_mod.parse(cut).label if kind == 0 else f"{block} KiB blocks"


def size_text(n):
    """A dictionary's size as a label: "4 KiB", "1,000 B"."""
    return f"{n // 1024} KiB" if n and n % 1024 == 0 else f"{n:,} B"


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
    """One row per codec, level and block size (or record cut) measured on
    every one of the `files` files: bytes in and out added up; in each round
    that measured every file, speeds over the total time (each file's time
    from its exact speed), and of those rounds the median and spread.
    Combinations missing on some file are left out and returned as (codec,
    level, block size or cut)."""
    groups = {}
    for r in rows:
        groups.setdefault((r.group, r.codec, r.level), []).append(r)
    out, partial = [], []
    for (where, codec, level), group in groups.items():
        common = set.intersection(*(set(_round_speeds(r)) for r in group))
        if len({r.file for r in group}) != files or not common:
            partial.append((codec, level, group[0].cut or group[0].block_kib))
            continue
        in_bytes = sum(r.input_bytes for r in group)
        per_round = {k: tuple(_speed(in_bytes, sum(_seconds(r.input_bytes, _round_speeds(r)[k][i])
                                                   for r in group)) for i in (0, 1))
                     for k in sorted(common)}
        (c, c_lo, c_hi), (d, d_lo, d_hi) = (spread([v[i] for v in per_round.values()])
                                            for i in (0, 1))
        out.append(Row(summary_name(files), codec, level, max(r.block_kib for r in group), in_bytes,
                       sum(r.compressed_bytes for r in group), c, d,
                       all(r.crc_match for r in group), peer=group[0].peer,
                       compress_min=c_lo, compress_max=c_hi, decompress_min=d_lo,
                       decompress_max=d_hi, rounds=per_round if group[0].rounds else {},
                       failed="; ".join(f"{r.file}: {r.failed}" for r in group if r.failed),
                       details=details_mod.combine([r.details for r in group],
                                                   worst_p99=True),
                       cut=group[0].cut, records=_total(r.records for r in group),
                       payload_bytes=_total(r.payload_bytes for r in group),
                       dictionary=group[0].dictionary,
                       dictionary_bytes=group[0].dictionary_bytes))
    return out, partial


def _total(values):
    values = list(values)
    return None if any(v is None for v in values) else sum(values)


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
    speed (C) or decompression speed (D) among the rows of its block size
    (or its record cut), "~" where only within noise. A row that failed in a
    round takes no part."""
    marks = {id(r): [] for r in rows}
    for group in {r.group for r in rows}:
        mine = [r for r in rows if r.group == group and not r.failed]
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


def partners(rows):
    """{id(row): the row of the same file, group and level without a
    dictionary (zstd for zstddict, zstdframe for zstdframedict), or None}
    for every row run with a dictionary."""
    plain = {(r.file, r.group, r.codec, r.level): r for r in rows if not r.dictionary}
    out = {}
    for r in rows:
        if r.dictionary:
            other = NO_DICTIONARY.get(r.name, "")
            out[id(r)] = plain.get((r.file, r.group, peer_label(other) if r.peer else other,
                                    r.level))
    return out


def versus(row, partner):
    """The dictionary run's compressed bytes over the run's without one (below
    1: the dictionary pays); None when either is unknown or empty."""
    if partner is None or not partner.compressed_bytes:
        return None
    return row.compressed_bytes / partner.compressed_bytes


def _num(x, digits):
    # Python prints inf and nan as C's printf does, so both stay readable.
    return f"{x:.{digits}f}"


def _opt(x, digits, scale=1.0):
    return "" if x is None else _num(x / scale, digits)


def write_csv(path, rows):
    marks = {}
    for name in {r.file for r in rows}:  # each file's frontier, and the summary's
        marks.update(frontier_marks([r for r in rows if r.file == name]))
    paired = partners(rows)
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(CSV_COLUMNS)
        for r in rows:
            d = r.details or details_mod.Figures()
            w.writerow([name_field(r.file), name_field(r.codec), r.level, r.block_kib,
                        r.input_bytes, r.compressed_bytes,
                        _num(r.ratio, 4), _num(r.compress_mbps, 2), _num(r.decompress_mbps, 2),
                        "yes" if r.crc_match else "no",
                        *(_num(v, 2) for v in (*r.spread("compress_mbps"),
                                               *r.spread("decompress_mbps"))),
                        len(r.rounds) or 1, name_field(r.failed), marks[id(r)],
                        "" if d.state_bytes is None else d.state_bytes,
                        _opt(d.decode_p50_ns, 3, 1000), _opt(d.decode_p99_ns, 3, 1000),
                        _opt(d.setup_compress_ns, 3, 1000), _opt(d.setup_decompress_ns, 3, 1000),
                        d.reset or "", name_field(r.cut) if r.cut else BLOCKS,
                        _blank(r.records), _blank(r.payload_bytes),
                        name_field(r.dictionary), _blank(r.dictionary_bytes),
                        _opt(versus(r, paired.get(id(r))), 4)])


def _blank(x):
    return "" if x is None else x


def table_order(rows):
    """By block size (record cuts first), then best ratio first; ties by
    codec and level."""
    def key(r):
        ratio = r.ratio if not math.isnan(r.ratio) else -1.0
        return (r.group, -ratio, r.codec, r.level)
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
        text += f"; **FAILED** {md_text(r.failed)}"
    return text


def _bytes(x):
    return NO_FIGURE if x is None else f"{x:,}"


def _table(rows):
    marks = frontier_marks(rows)
    out = ["| block | codec | level | ratio | compressed bytes | payload bytes | compress MB/s | "
           "decompress MB/s | state bytes | decode µs p50 / p99 | setup µs c / d | round trip | "
           "frontier |",
           "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"]
    for r in table_order(rows):
        out.append(f"| {r.block_kib} KiB | {md_text(r.codec)} | {r.level} | {_num(r.ratio, 3)} | "
                   f"{r.compressed_bytes:,} | {_bytes(r.payload_bytes)} | "
                   f"{speed_cell(r, 'compress_mbps')} | "
                   f"{speed_cell(r, 'decompress_mbps')} | "
                   + " | ".join(_details_cells(r.details)) +
                   f" | {_round_trip_cell(r)} | {marks[id(r)]} |")
    return out


DICTIONARY_NAMES = {BUILT_IN: "built-in (trained on the synthetic sample)", TRAINED: "trained"}


def dictionary_order(rows):
    """The dictionary runs, each after its run without a dictionary: by block
    size (record cuts first), family, level, then none, the built-in
    dictionary and the others by size."""
    paired = partners(rows)
    chosen = {}
    for r in rows:
        if r.dictionary:
            chosen[id(r)] = r
            if paired[id(r)] is not None:
                chosen[id(paired[id(r)])] = paired[id(r)]

    def key(r):
        family = r.name if r.dictionary else next((d for d, p in NO_DICTIONARY.items()
                                                   if p == r.name), r.name)
        kind = 0 if not r.dictionary else 1 if r.dictionary == BUILT_IN else 2
        return (r.group, r.peer, family, r.level, kind, r.dictionary_bytes or 0, r.codec)
    return sorted(chosen.values(), key=key)


def against_cell(r, partner):
    """How a dictionary run's size compares with the run without one."""
    if not r.dictionary:
        return NO_FIGURE
    v = versus(r, partner)
    if v is None:
        return f"no {NO_DICTIONARY.get(r.name)} run to compare"
    change = abs(v - 1) * 100
    text = f"{change:.1f}%" if change >= 0.1 or change == 0 else f"{change:.2g}%"
    return f"**loses**: {text} larger" if v > 1 else f"{text} smaller"


def _dictionary_table(rows):
    """Every dictionary run beside the run of the same level without one."""
    paired = partners(rows)
    out = ["| codec | level | block | dictionary | dictionary bytes | ratio | compressed bytes | "
           "payload bytes | against no dictionary | compress MB/s | decompress MB/s |",
           "|---|---:|---:|---|---:|---:|---:|---:|---|---:|---:|"]
    for r in dictionary_order(rows):
        name = DICTIONARY_NAMES.get(r.dictionary, r.dictionary) if r.dictionary else "none"
        out.append(f"| {md_text(r.codec)} | {r.level} | {r.block_kib} KiB | {md_text(name)} | "
                   f"{_bytes(r.dictionary_bytes)} | {_num(r.ratio, 3)} | {r.compressed_bytes:,} | "
                   f"{_bytes(r.payload_bytes)} | {against_cell(r, paired.get(id(r)))} | "
                   f"{speed_cell(r, 'compress_mbps')} | {speed_cell(r, 'decompress_mbps')} |")
    return out


def _tables(rows, depth):
    """The tables of one file (or of the summary): the record cut's, then
    the fixed blocks', each followed by its dictionary runs beside the runs
    without one; headings only where there is more than one table."""
    parts = []
    for kind in (0, 1):
        mine = [r for r in rows if r.group[0] == kind]
        if not mine:
            continue
        title = (f"Records: {md_text(group_title(mine[0].group))}" if kind == 0 else
                 "Fixed blocks")
        parts.append((title, _table(mine)))
        if any(r.dictionary for r in mine):
            parts.append((f"{title}: dictionaries beside none", _dictionary_table(mine)))
    if len(parts) == 1:
        return parts[0][1]
    out = []
    for title, table in parts:
        out += ([""] if out else []) + [f"{'#' * depth} {title}", ""] + table
    return out


def write_markdown(path, rows, title, notes=(), skipped=(), failed=(), summary=None, head=()):
    """A table to paste: the head (build, machine, command) and notes, one
    line per row in table_order, then the runs that were skipped or failed.
    Record cuts and fixed blocks have tables of their own, and dictionary
    runs a table beside the runs without one. With a summary (rows over
    several files), the summary's tables come first and then those of each
    file. The title, head and notes are Markdown as they are; the names in
    rows, skipped and failed are escaped here (shown.md_text)."""
    out = [f"# {title}", ""]
    for note in list(head) + list(notes):
        out += [note, ""]
    if summary is None:
        out += _tables(rows, 2)
    else:
        files = list(dict.fromkeys(r.file for r in rows))
        out += [f"## {summary_name(len(files))[1:-1].capitalize()}", ""] + _tables(summary, 3)
        for f in files:
            out += ["", f"## {md_text(f)}", ""] + _tables([r for r in rows if r.file == f], 3)
    for heading, items in (("Skipped (refused by blocktally or blocktally-peers)", skipped),
                           ("Failed", failed)):
        if items:
            out += ["", f"## {heading}", ""] + [f"- {md_text(item)}" for item in items]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
