"""The columns of the sweep's tables, each defined once: its name (the CSV's
header), its CSV value, and where a Markdown table shows it, its header,
alignment and cell. results.csv has every column in this order (the first
ten as they always were, so readers that go by position keep working; a new
column goes at the end); a Markdown table is a list of column names.

A cell sees its row and the table's Context: the frontier marks and the
runs without a dictionary of the rows it is shown among."""
import math
from dataclasses import dataclass
from typing import Callable, Optional

from .details import Figures
from .results import BUILT_IN, NO_FIGURE, TRAINED, Row, frontier_marks, partners, versus
from .shown import md_text, name_field

BLOCKS = "blocks"  # the cut column of fixed-block rows
DICTIONARY_NAMES = {BUILT_IN: "built-in (trained on the synthetic sample)", TRAINED: "trained"}


@dataclass(frozen=True)
class Context:
    marks: dict[int, str]              # {id(row): frontier marks}
    paired: dict[int, Optional[Row]]   # {id(row): its run without a dictionary}

    @staticmethod
    def of(rows: list[Row]) -> "Context":
        """The context of rows shown together (one frontier)."""
        return Context(frontier_marks(rows), partners(rows))


Cell = Callable[[Row, Context], str]


@dataclass(frozen=True)
class Column:
    name: str
    csv: Cell
    header: str = ""          # in Markdown; "" where no table shows the column
    cell: Optional[Cell] = None
    align: str = "---:"       # the Markdown separator: numbers to the right


def num(x: float, digits: int) -> str:
    # Python prints inf and nan as C's printf does, so both stay readable.
    return f"{x:.{digits}f}"


def _opt(x: Optional[float], digits: int, scale: float = 1.0) -> str:
    return "" if x is None else num(x / scale, digits)


def _blank(x: Optional[int]) -> str:
    return "" if x is None else str(x)


def _bytes(x: Optional[int]) -> str:
    return NO_FIGURE if x is None else f"{x:,}"


def _micro(ns: Optional[float]) -> str:
    if ns is None:
        return NO_FIGURE
    us = ns / 1000
    return f"{us:.2f}" if us < 10 else f"{us:.1f}" if us < 1000 else f"{us:,.0f}"


def _figures(r: Row) -> Figures:
    return r.details or Figures()


def speed_cell(r: Row, speed: str) -> str:
    """The median, and with several rounds ±half the range over the median."""
    median = getattr(r, speed)
    text = num(median, 1)
    lo, hi = r.spread(speed)
    if len(r.rounds) > 1 and math.isfinite(median) and median > 0 and math.isfinite(hi):
        text += f" ±{(hi - lo) / 2 / median * 100:.1f}%"
    return text


def _state_cell(r: Row, _: Context) -> str:
    d = r.details
    return NO_FIGURE if d is None or d.state_bytes is None else f"{d.state_bytes:,}"


def _latency_cell(r: Row, _: Context) -> str:
    d = r.details
    if d is None or (d.decode_p50_ns is None and d.decode_p99_ns is None):
        return NO_FIGURE
    return f"{_micro(d.decode_p50_ns)} / {_micro(d.decode_p99_ns)}"


def _setup_cell(r: Row, _: Context) -> str:
    d = r.details
    if d is None:
        return NO_FIGURE
    if d.inside_coding:
        return "inside coding"
    if d.setup_compress_ns is None and d.setup_decompress_ns is None:
        return NO_FIGURE
    return f"{_micro(d.setup_compress_ns)} / {_micro(d.setup_decompress_ns)}"


def _round_trip_cell(r: Row, _: Context) -> str:
    text = "exact" if r.crc_match else "**MISMATCH**"
    if r.failed:
        text += f"; **FAILED** {md_text(r.failed)}"
    return text


def against_cell(r: Row, partner: Optional[Row]) -> str:
    """How a dictionary run's size compares with the run without one."""
    if not r.dictionary:
        return NO_FIGURE
    v = versus(r, partner)
    if v is None:
        return f"no {r.partner or 'partner'} run to compare"
    change = abs(v - 1) * 100
    text = f"{change:.1f}%" if change >= 0.1 or change == 0 else f"{change:.2g}%"
    return f"**loses**: {text} larger" if v > 1 else f"{text} smaller"


def _dictionary_cell(r: Row, _: Context) -> str:
    return md_text(DICTIONARY_NAMES.get(r.dictionary, r.dictionary) if r.dictionary else "none")


def _speed(speed: str) -> Cell:
    return lambda r, _: speed_cell(r, speed)


def _spread(speed: str, end: int) -> Cell:
    return lambda r, _: num(r.spread(speed)[end], 2)


COLUMNS: tuple[Column, ...] = (
    Column("file", lambda r, _: name_field(r.file)),
    Column("codec", lambda r, _: name_field(r.codec), "codec", lambda r, _: md_text(r.codec),
           "---"),
    Column("level", lambda r, _: str(r.level), "level", lambda r, _: str(r.level)),
    Column("block_kib", lambda r, _: str(r.block_kib), "block", lambda r, _: f"{r.block_kib} KiB"),
    Column("input_bytes", lambda r, _: str(r.input_bytes)),
    Column("compressed_bytes", lambda r, _: str(r.compressed_bytes), "compressed bytes",
           lambda r, _: f"{r.compressed_bytes:,}"),
    Column("ratio", lambda r, _: num(r.ratio, 4), "ratio", lambda r, _: num(r.ratio, 3)),
    Column("compress_mbps", lambda r, _: num(r.compress_mbps, 2), "compress MB/s",
           _speed("compress_mbps")),
    Column("decompress_mbps", lambda r, _: num(r.decompress_mbps, 2), "decompress MB/s",
           _speed("decompress_mbps")),
    Column("crc_match", lambda r, _: "yes" if r.crc_match else "no", "round trip",
           _round_trip_cell, "---"),
    Column("compress_mbps_min", _spread("compress_mbps", 0)),
    Column("compress_mbps_max", _spread("compress_mbps", 1)),
    Column("decompress_mbps_min", _spread("decompress_mbps", 0)),
    Column("decompress_mbps_max", _spread("decompress_mbps", 1)),
    Column("rounds", lambda r, _: str(len(r.rounds) or 1)),
    Column("failed", lambda r, _: name_field(r.failed)),
    Column("frontier", lambda r, t: t.marks[id(r)], "frontier", lambda r, t: t.marks[id(r)],
           "---"),
    Column("state_bytes", lambda r, _: _blank(_figures(r).state_bytes), "state bytes",
           _state_cell),
    Column("decode_p50_us", lambda r, _: _opt(_figures(r).decode_p50_ns, 3, 1000),
           "decode µs p50 / p99", _latency_cell),
    Column("decode_p99_us", lambda r, _: _opt(_figures(r).decode_p99_ns, 3, 1000)),
    Column("setup_compress_us", lambda r, _: _opt(_figures(r).setup_compress_ns, 3, 1000),
           "setup µs c / d", _setup_cell),
    Column("setup_decompress_us", lambda r, _: _opt(_figures(r).setup_decompress_ns, 3, 1000)),
    Column("reset", lambda r, _: _figures(r).reset or ""),
    Column("cut", lambda r, _: name_field(r.cut) if r.cut else BLOCKS),
    Column("records", lambda r, _: _blank(r.records)),
    Column("payload_bytes", lambda r, _: _blank(r.payload_bytes), "payload bytes",
           lambda r, _: _bytes(r.payload_bytes)),
    Column("dictionary", lambda r, _: name_field(r.dictionary), "dictionary", _dictionary_cell,
           "---"),
    Column("dictionary_bytes", lambda r, _: _blank(r.dictionary_bytes), "dictionary bytes",
           lambda r, _: _bytes(r.dictionary_bytes)),
    Column("versus_no_dictionary", lambda r, t: _opt(versus(r, t.paired.get(id(r))), 4),
           "against no dictionary", lambda r, t: against_cell(r, t.paired.get(id(r))), "---"),
)
BY_NAME = {c.name: c for c in COLUMNS}

# The Markdown tables, by the columns they show.
MAIN_TABLE = ("block_kib", "codec", "level", "ratio", "compressed_bytes", "payload_bytes",
              "compress_mbps", "decompress_mbps", "state_bytes", "decode_p50_us",
              "setup_compress_us", "crc_match", "frontier")
DICTIONARY_TABLE = ("codec", "level", "block_kib", "dictionary", "dictionary_bytes", "ratio",
                    "compressed_bytes", "payload_bytes", "versus_no_dictionary", "compress_mbps",
                    "decompress_mbps")
