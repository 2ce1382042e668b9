"""Result rows, the summary over a set of files, the Pareto frontier, and
the two tables written from them: results.csv and results.md."""
import csv
import math
from dataclasses import dataclass

PEER_SUFFIX = " (peer)"

CSV_COLUMNS = ["file", "codec", "level", "block_kib", "input_bytes", "compressed_bytes", "ratio",
               "compress_mbps", "decompress_mbps", "crc_match"]


@dataclass
class Row:
    file: str
    codec: str          # a blocktally codec, or a blocktally-peers peer's name with PEER_SUFFIX
    level: int
    block_kib: int
    input_bytes: int
    compressed_bytes: int
    compress_mbps: float
    decompress_mbps: float
    crc_match: bool
    peer: bool = False

    @property
    def ratio(self):
        """Input bytes per compressed byte (higher is better); nan for an
        empty input."""
        return self.input_bytes / self.compressed_bytes if self.compressed_bytes else math.nan


def peer_label(name):
    return name + PEER_SUFFIX


def summary_name(files):
    """The file column of the summary rows."""
    return f"(all {files} files)"


def summarise(rows, files):
    """One row per codec, level and block size measured on every one of the
    `files` files: bytes in and out added up, speeds over the total time
    (each file's time from its exact speed). Combinations missing on some
    file are left out and returned as (codec, level, block_kib)."""
    groups = {}
    for r in rows:
        groups.setdefault((r.block_kib, r.codec, r.level), []).append(r)
    out, partial = [], []
    for (block, codec, level), group in groups.items():
        if len({r.file for r in group}) != files:
            partial.append((codec, level, block))
            continue
        in_bytes = sum(r.input_bytes for r in group)
        times = [sum(_seconds(r.input_bytes, getattr(r, speed)) for r in group)
                 for speed in ("compress_mbps", "decompress_mbps")]
        out.append(Row(summary_name(files), codec, level, block, in_bytes,
                       sum(r.compressed_bytes for r in group),
                       *(_speed(in_bytes, t) for t in times),
                       all(r.crc_match for r in group), peer=group[0].peer))
    return out, partial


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


def frontier(points):
    """Indices of the points (ratio, speed) on the Pareto frontier: those
    that no other point beats on one and matches or beats on the other.
    Points without a finite ratio or with no speed (nan) take no part."""
    usable = [i for i, (ratio, speed) in enumerate(points)
              if math.isfinite(ratio) and not math.isnan(speed)]
    on = set()
    for i in usable:
        ri, si = points[i]
        if not any(points[j][0] >= ri and points[j][1] >= si and
                   (points[j][0] > ri or points[j][1] > si) for j in usable):
            on.add(i)
    return on


def frontier_marks(rows):
    """{id(row): "C", "D", "C D" or ""}: on the frontier of ratio against
    compression speed (C) or decompression speed (D) among the rows of its
    block size."""
    marks = {id(r): [] for r in rows}
    for block in {r.block_kib for r in rows}:
        mine = [r for r in rows if r.block_kib == block]
        for letter, speed in (("C", "compress_mbps"), ("D", "decompress_mbps")):
            for i in frontier([(r.ratio, getattr(r, speed)) for r in mine]):
                marks[id(mine[i])].append(letter)
    return {k: " ".join(v) for k, v in marks.items()}


def _num(x, digits):
    # Python prints inf and nan as C's printf does, so both stay readable.
    return f"{x:.{digits}f}"


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(CSV_COLUMNS)
        for r in rows:
            w.writerow([r.file, r.codec, r.level, r.block_kib, r.input_bytes, r.compressed_bytes,
                        _num(r.ratio, 4), _num(r.compress_mbps, 2), _num(r.decompress_mbps, 2),
                        "yes" if r.crc_match else "no"])


def table_order(rows):
    """By block size, then best ratio first; ties by codec and level."""
    def key(r):
        ratio = r.ratio if not math.isnan(r.ratio) else -1.0
        return (r.block_kib, -ratio, r.codec, r.level)
    return sorted(rows, key=key)


def _table(rows):
    marks = frontier_marks(rows)
    out = ["| block | codec | level | ratio | compressed bytes | compress MB/s | "
           "decompress MB/s | round trip | frontier |",
           "|---:|---|---:|---:|---:|---:|---:|---|---|"]
    for r in table_order(rows):
        out.append(f"| {r.block_kib} KiB | {r.codec} | {r.level} | {_num(r.ratio, 3)} | "
                   f"{r.compressed_bytes:,} | {_num(r.compress_mbps, 1)} | "
                   f"{_num(r.decompress_mbps, 1)} | "
                   f"{'exact' if r.crc_match else '**MISMATCH**'} | {marks[id(r)]} |")
    return out


def write_markdown(path, rows, title, notes=(), skipped=(), failed=(), summary=None):
    """A table to paste: one line per row in table_order, then the runs that
    were skipped or failed. With a summary (rows over several files), the
    summary's table comes first and then one table per file."""
    out = [f"# {title}", ""]
    for note in notes:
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
