"""Result rows and the two tables written from them: results.csv and
results.md."""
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


def write_markdown(path, rows, title, notes=(), skipped=(), failed=()):
    """A table to paste: one line per row in table_order, then the runs that
    were skipped or failed."""
    out = [f"# {title}", ""]
    for note in notes:
        out += [note, ""]
    out += ["| block | codec | level | ratio | compressed bytes | compress MB/s | "
            "decompress MB/s | round trip |",
            "|---:|---|---:|---:|---:|---:|---:|---|"]
    for r in table_order(rows):
        out.append(f"| {r.block_kib} KiB | {r.codec} | {r.level} | {_num(r.ratio, 3)} | "
                   f"{r.compressed_bytes:,} | {_num(r.compress_mbps, 1)} | "
                   f"{_num(r.decompress_mbps, 1)} | "
                   f"{'exact' if r.crc_match else '**MISMATCH**'} |")
    for heading, items in (("Skipped (refused by blocktally or blocktally-peers)", skipped), ("Failed", failed)):
        if items:
            out += ["", f"## {heading}", ""] + [f"- {item}" for item in items]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
