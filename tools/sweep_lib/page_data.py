"""What report.html shows, as one plain value (lists, numbers, strings),
made from the same rows and text that results.csv and results.md are made
from; page.py turns it into the page.

Rows travel as lists in the order of COLUMNS, the repeated names (files,
codecs, record cuts and block sizes) as indexes into lists of their own, so
that a folder of thousands of rows stays a few MB. Names are in the
reversible form of the CSV (shown.name_field); a speed or ratio the clock
could not give is the string "inf" or "nan" (JSON has neither)."""
import math
import sys
from typing import Any, Optional, Union

from . import page
from .chart import _series, _styles
from .results import Row, frontier_marks, group_title, partners, versus
from .shown import name_field, shown_name

COLUMNS = ("file", "codec", "level", "block_kib", "group", "input_bytes", "compressed_bytes",
           "payload_bytes", "records", "compress_mbps", "compress_mbps_min", "compress_mbps_max",
           "decompress_mbps", "decompress_mbps_min", "decompress_mbps_max", "rounds", "crc_match",
           "failed", "frontier", "state_bytes", "decode_p50_ns", "decode_p99_ns",
           "setup_compress_ns", "setup_decompress_ns", "reset", "dictionary",
           "dictionary_bytes", "versus_no_dictionary")
# The columns whose figures may be "inf" or "nan".
FIGURES = ("compress_mbps", "compress_mbps_min", "compress_mbps_max", "decompress_mbps",
           "decompress_mbps_min", "decompress_mbps_max", "decode_p50_ns", "decode_p99_ns",
           "setup_compress_ns", "setup_decompress_ns", "versus_no_dictionary")

# matplotlib's default palette as CSS has it; its other names are CSS names.
_TAB = {"tab:blue": "#1f77b4", "tab:orange": "#ff7f0e", "tab:green": "#2ca02c",
        "tab:red": "#d62728", "tab:purple": "#9467bd", "tab:brown": "#8c564b",
        "tab:pink": "#e377c2", "tab:gray": "#7f7f7f", "tab:olive": "#bcbd22",
        "tab:cyan": "#17becf"}
_DASHES = {"-": "solid", "--": "dashed", ":": "dotted"}


def _figure(x: Optional[float]) -> Union[None, float, str]:
    """A figure as JSON holds it, to its last digit (the page rounds it as
    results.md does): None stays null, inf and nan strings."""
    if x is None:
        return None
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return x


def _codecs(rows: list) -> dict:
    """{label: its entry} for every codec and peer label in the charts'
    order, with the charts' colour, marker and line."""
    styles = _styles(rows)
    out = {}
    for label, series in _series(rows).items():
        s = styles[label]
        out[label] = {"label": name_field(label), "name": name_field(series[0].name),
                      "peer": series[0].peer, "colour": _TAB.get(s["color"], s["color"]),
                      "marker": s["marker"], "line": _DASHES.get(s["linestyle"], "solid"),
                      "hollow": s["markerfacecolor"] == "white"}
    return out


def _cells(r: Row, file: Optional[int], codec: int, group: int, marks: str,
           vs: Optional[float]) -> list:
    d = r.details
    c_lo, c_hi = r.spread("compress_mbps")
    d_lo, d_hi = r.spread("decompress_mbps")
    return [file, codec, r.level, r.block_kib, group, r.input_bytes, r.compressed_bytes,
            r.payload_bytes, r.records,
            _figure(r.compress_mbps), _figure(c_lo), _figure(c_hi),
            _figure(r.decompress_mbps), _figure(d_lo), _figure(d_hi),
            len(r.rounds) or 1, r.crc_match, name_field(r.failed), marks,
            None if d is None else d.state_bytes,
            None if d is None else _figure(d.decode_p50_ns),
            None if d is None else _figure(d.decode_p99_ns),
            None if d is None else _figure(d.setup_compress_ns),
            None if d is None else _figure(d.setup_decompress_ns),
            None if d is None else d.reset, name_field(r.dictionary), r.dictionary_bytes,
            _figure(vs)]


def _table(rows: list, files: dict, codecs: dict, groups: dict) -> list:
    """The rows as lists, with each file's frontier marks (or the
    summary's) and every dictionary run's bytes against the run without."""
    by_file: dict = {}
    for r in rows:
        by_file.setdefault(r.file, []).append(r)
    marks = {}
    for mine in by_file.values():
        marks.update(frontier_marks(mine))
    paired = partners(rows)
    return [_cells(r, files.get(r.file), codecs[r.codec], groups[r.group], marks[id(r)],
                   versus(r, paired.get(id(r)))) for r in rows]


def page_value(rep: Any) -> dict:
    """The page's data from a sweep's Report (rows, summary, the charts'
    rows, title, head, notes, skipped and failed lines; answers where the
    report has them: a list of {"title", "lines", "columns", "rows"}, each
    key optional)."""
    every = rep.rows + (rep.summary or [])
    files = {f: i for i, f in enumerate(dict.fromkeys(r.file for r in rep.rows))}
    codec_list = _codecs(every)
    codecs = {label: i for i, label in enumerate(codec_list)}
    group_keys = sorted({r.group for r in every})
    groups = {g: i for i, g in enumerate(group_keys)}
    return {
        "format": page.FORMAT,
        "title": rep.title,
        "head": list(rep.head),
        "notes": list(rep.notes),
        "answers": list(getattr(rep, "answers", None) or []),
        "skipped": [shown_name(s) for s in rep.skip_lines],
        "failed": [shown_name(s) for s in rep.failed],
        "files": [name_field(f) for f in files],
        "summary_name": name_field(rep.summary[0].file) if rep.summary else None,
        "codecs": list(codec_list.values()),
        "groups": [{"title": name_field(group_title(g)), "cut": name_field(g[1]),
                    "block_kib": g[2] if g[0] else None} for g in group_keys],
        "columns": list(COLUMNS),
        "figures": list(FIGURES),
        "rows": _table(rep.rows, files, codecs, groups),
        "summary": _table(rep.summary, files, codecs, groups) if rep.summary else None,
    }


def write_report(path: str, rep: Any) -> bool:
    """report.html; without the chart library, the page with its table and
    facts, and a line that says what the charts need."""
    library = page.chart_library()
    page.write(path, page_value(rep), library)
    if library is None:
        print(f"sweep: report.html has no charts: {page.NEEDS}", file=sys.stderr)
    return True
