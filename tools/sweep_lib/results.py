"""Result rows, the summary over a set of files, the Pareto frontier with
its noise, and the dictionary runs beside the runs without one: the
figures every report shows, whatever its form."""
import math
import statistics
from dataclasses import dataclass, field
from typing import Iterable, NamedTuple, Optional, Union

from . import details as details_mod
from . import records as records_mod

PEER_SUFFIX = " (peer)"
SPEEDS = ("compress_mbps", "decompress_mbps")
NO_FIGURE = "—"
BUILT_IN = "built-in"
TRAINED = "trained"

Group = tuple[int, str, int]  # (0, cut, 0) for a record cut, (1, "", KiB) for fixed blocks


class Skip(NamedTuple):
    """Runs left out: refused by the program, or not planned."""
    label: str                # the entry, as the tables name it
    level: int
    where: Union[int, str]    # the block size (KiB), or the record cut's label
    why: str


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
    rounds: dict[int, tuple[float, float]] = field(default_factory=dict)
    failed: str = ""    # "round 2: why", when a run of the combination failed
    details: Optional[details_mod.Figures] = None
    cut: str = ""       # the record cut as given to --records; "" for fixed blocks
    records: Optional[int] = None        # records (blocks) coded
    payload_bytes: Optional[int] = None  # compressed bytes without the record framing
    dictionary: str = ""  # BUILT_IN, TRAINED, the caller's file, or "" for none
    dictionary_bytes: Optional[int] = None
    partner: str = ""   # the entry it is measured beside without a dictionary
    position: Optional[int] = None  # the entry's place in the programs' list

    def __post_init__(self) -> None:
        for speed, lo, hi in (("compress_mbps", "compress_min", "compress_max"),
                              ("decompress_mbps", "decompress_min", "decompress_max")):
            if getattr(self, lo) is None:
                setattr(self, lo, getattr(self, speed))
            if getattr(self, hi) is None:
                setattr(self, hi, getattr(self, speed))

    @property
    def ratio(self) -> float:
        """Input bytes per compressed byte (higher is better); nan for an
        empty input."""
        return self.input_bytes / self.compressed_bytes if self.compressed_bytes else math.nan

    @property
    def group(self) -> Group:
        """What its tables, frontier and chart panels go by: the record cut,
        or the block size; records first."""
        return (0, self.cut, 0) if self.cut else (1, "", self.block_kib)

    @property
    def name(self) -> str:
        """The codec or peer as the program knows it."""
        return self.codec.removesuffix(PEER_SUFFIX).split("+")[0]

    def spread(self, speed: str) -> tuple[float, float]:
        """(min, max) over the rounds of "compress_mbps" or "decompress_mbps"."""
        prefix = speed.split("_")[0]
        return getattr(self, prefix + "_min"), getattr(self, prefix + "_max")


def spread(values: list[float]) -> tuple[float, float, float]:
    """(median, min, max) of per-round speeds; nan for all three when any is
    nan (a phase with no bytes), inf sorts above every number."""
    if not values or any(math.isnan(v) for v in values):
        return math.nan, math.nan, math.nan
    return statistics.median(values), min(values), max(values)


def peer_label(name: str) -> str:
    return name + PEER_SUFFIX


def entry_label(name: str, peer: bool) -> str:
    """How the tables name a codec ("zstd") or a peer ("lz4 (peer)")."""
    return peer_label(name) if peer else name


def group_title(group: Group) -> str:
    """"a record per line", "8 KiB blocks"."""
    kind, cut, block = group
    return records_mod.parse(cut).label if kind == 0 else f"{block} KiB blocks"


def size_text(n: int) -> str:
    """A dictionary's size as a label: "4 KiB", "1,000 B"."""
    return f"{n // 1024} KiB" if n and n % 1024 == 0 else f"{n:,} B"


def phrase(items: list[str], empty: str = "") -> str:
    """"a", "a and b", "a, b and c"."""
    if not items:
        return empty
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def summary_name(files: int) -> str:
    """The file column of the summary rows."""
    return f"(all {files} files)"


MIB = 1 << 20


def _seconds(nbytes: int, mbps: float) -> float:
    # A file without bytes took no time; one the clock did not see, none.
    if nbytes == 0 or math.isnan(mbps) or math.isinf(mbps):
        return 0.0
    return nbytes / MIB / mbps


def _speed(nbytes: int, seconds: float) -> float:
    if nbytes == 0:
        return math.nan
    return nbytes / MIB / seconds if seconds > 0 else math.inf


def _round_speeds(r: Row) -> dict[int, tuple[float, float]]:
    return r.rounds or {0: (r.compress_mbps, r.decompress_mbps)}


def summarise(rows: list[Row], files: int
              ) -> tuple[list[Row], list[tuple[str, int, Union[int, str]]]]:
    """One row per codec, level and block size (or record cut) measured on
    every one of the `files` files: bytes in and out added up; in each round
    that measured every file, speeds over the total time (each file's time
    from its exact speed), and of those rounds the median and spread.
    Combinations missing on some file are left out and returned as (codec,
    level, block size or cut)."""
    groups: dict[tuple[Group, str, int], list[Row]] = {}
    for r in rows:
        groups.setdefault((r.group, r.codec, r.level), []).append(r)
    out: list[Row] = []
    partial: list[tuple[str, int, Union[int, str]]] = []
    for (where, codec, level), group in groups.items():
        common = set.intersection(*(set(_round_speeds(r)) for r in group))
        if len({r.file for r in group}) != files or not common:
            partial.append((codec, level, group[0].cut or group[0].block_kib))
            continue
        in_bytes = sum(r.input_bytes for r in group)
        def speed(k: int, i: int) -> float:
            return _speed(in_bytes, sum(_seconds(r.input_bytes, _round_speeds(r)[k][i])
                                        for r in group))
        per_round = {k: (speed(k, 0), speed(k, 1)) for k in sorted(common)}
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
                       dictionary_bytes=group[0].dictionary_bytes, partner=group[0].partner,
                       position=group[0].position))
    return out, partial


def _total(values: Iterable[Optional[int]]) -> Optional[int]:
    known = list(values)
    return None if any(v is None for v in known) else sum(v for v in known if v is not None)


Point = tuple[float, float, float]  # (ratio, min speed, max speed)


def _usable(points: list[Point], i: int) -> bool:
    ratio, lo, hi = points[i]
    return math.isfinite(ratio) and not math.isnan(lo) and not math.isnan(hi)


def frontier_kinds(points: list[Point]) -> dict[int, str]:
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


def frontier(points: list[tuple[float, ...]]) -> set[int]:
    """Indices of the points no other clearly dominates; a point is
    (ratio, speed), or (ratio, min speed, max speed)."""
    return set(frontier_kinds([(p[0], p[1], p[2] if len(p) == 3 else p[1]) for p in points]))


def frontier_marks(rows: list[Row]) -> dict[int, str]:
    """{id(row): e.g. "C D~"}: on the frontier of ratio against compression
    speed (C) or decompression speed (D) among the rows of its block size
    (or its record cut), "~" where only within noise. A row that failed in a
    round takes no part."""
    marks: dict[int, list[str]] = {id(r): [] for r in rows}
    for group in {r.group for r in rows}:
        mine = [r for r in rows if r.group == group and not r.failed]
        for letter, speed in (("C", "compress_mbps"), ("D", "decompress_mbps")):
            points = [(r.ratio, *r.spread(speed)) for r in mine]
            for i, noise in frontier_kinds(points).items():
                marks[id(mine[i])].append(letter + noise)
    return {k: " ".join(v) for k, v in marks.items()}


def count_marks(marks: dict[int, str]) -> tuple[int, int]:
    """(clear marks, marks within noise) among frontier_marks' values."""
    words = [w for v in marks.values() for w in v.split()]
    noisy = sum(w.endswith("~") for w in words)
    return len(words) - noisy, noisy


def partners(rows: list[Row]) -> dict[int, Optional[Row]]:
    """{id(row): the row of the same file, group and level of its partner
    without a dictionary (zstd for zstddict), or None} for every row run
    with a dictionary."""
    plain = {(r.file, r.group, r.codec, r.level): r for r in rows if not r.dictionary}
    out = {}
    for r in rows:
        if r.dictionary:
            out[id(r)] = plain.get((r.file, r.group, entry_label(r.partner, r.peer), r.level)) \
                if r.partner else None
    return out


def versus(row: Row, partner: Optional[Row]) -> Optional[float]:
    """The dictionary run's compressed bytes over the run's without one (below
    1: the dictionary pays); None when either is unknown or empty."""
    if partner is None or not partner.compressed_bytes:
        return None
    return row.compressed_bytes / partner.compressed_bytes


def table_order(rows: list[Row]) -> list[Row]:
    """By block size (record cuts first), then best ratio first; ties by
    codec and level."""
    def key(r: Row) -> tuple:
        ratio = r.ratio if not math.isnan(r.ratio) else -1.0
        return (r.group, -ratio, r.codec, r.level)
    return sorted(rows, key=key)


def dictionary_order(rows: list[Row]) -> list[Row]:
    """The dictionary runs, each after its run without a dictionary: by block
    size (record cuts first), family, level, then none, the built-in
    dictionary and the others by size."""
    paired = partners(rows)
    chosen = {}
    for r in rows:
        if r.dictionary:
            chosen[id(r)] = r
            plain = paired[id(r)]
            if plain is not None:
                chosen[id(plain)] = plain
    # A run without a dictionary sorts with the entry it is the partner of.
    family_of = {(r.peer, r.partner): r.name for r in rows if r.dictionary and r.partner}

    def key(r: Row) -> tuple:
        family = r.name if r.dictionary else family_of.get((r.peer, r.name), r.name)
        kind = 0 if not r.dictionary else 1 if r.dictionary == BUILT_IN else 2
        return (r.group, r.peer, family, r.level, kind, r.dictionary_bytes or 0, r.codec)
    return sorted(chosen.values(), key=key)


