"""results.csv and results.md, both written by walking the columns
(columns.py): every column in the CSV, the Markdown tables by their lists."""
import csv
from typing import Iterable, Optional, Sequence

from . import prose
from .columns import BY_NAME, COLUMNS, DICTIONARY_TABLE, MAIN_TABLE, Context
from .results import Row, frontier_marks, group_title, partners, table_order, dictionary_order
from .shown import md_text


def write_csv(path: str, rows: list[Row]) -> None:
    marks: dict[int, str] = {}
    for name in {r.file for r in rows}:  # each file's frontier, and the summary's
        marks.update(frontier_marks([r for r in rows if r.file == name]))
    context = Context(marks, partners(rows))
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow([c.name for c in COLUMNS])
        for r in rows:
            w.writerow([c.csv(r, context) for c in COLUMNS])


def table(rows: list[Row], names: Sequence[str], context: Context) -> list[str]:
    """A Markdown table of rows (in the order given) with the columns named."""
    columns = [BY_NAME[n] for n in names]
    out = ["| " + " | ".join(c.header for c in columns) + " |",
           "|" + "|".join(c.align for c in columns) + "|"]
    for r in rows:
        out.append("| " + " | ".join(c.cell(r, context) if c.cell else c.csv(r, context)
                                     for c in columns) + " |")
    return out


def _tables(rows: list[Row], depth: int) -> list[str]:
    """The tables of one file (or of the summary): the record cut's, then
    the fixed blocks', each followed by its dictionary runs beside the runs
    without one; headings only where there is more than one table."""
    parts = []
    for kind in (0, 1):
        mine = [r for r in rows if r.group[0] == kind]
        if not mine:
            continue
        title = prose.records_heading(md_text(group_title(mine[0].group))) if kind == 0 \
            else prose.FIXED_BLOCKS
        context = Context.of(mine)
        parts.append((title, table(table_order(mine), MAIN_TABLE, context)))
        if any(r.dictionary for r in mine):
            parts.append((prose.beside_none_heading(title),
                          table(dictionary_order(mine), DICTIONARY_TABLE, context)))
    if len(parts) == 1:
        return parts[0][1]
    out: list[str] = []
    for title, lines in parts:
        out += ([""] if out else []) + [f"{'#' * depth} {title}", ""] + lines
    return out


def write_markdown(path: str, rows: list[Row], title: str, notes: Iterable[str] = (),
                   skipped: Iterable[str] = (), failed: Iterable[str] = (),
                   summary: Optional[list[Row]] = None, head: Iterable[str] = ()) -> None:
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
        out += [f"## {prose.summary_heading(len(files))}", ""] + _tables(summary, 3)
        for f in files:
            out += ["", f"## {md_text(f)}", ""] + _tables([r for r in rows if r.file == f], 3)
    for heading, items in ((prose.SKIPPED, list(skipped)), (prose.FAILED, list(failed))):
        if items:
            out += ["", f"## {heading}", ""] + [f"- {md_text(item)}" for item in items]
    with open(path, "w", encoding="utf-8") as md:
        md.write("\n".join(out) + "\n")
