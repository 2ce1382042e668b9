"""The reports of a sweep, every one made from the same Report (the rows the
journal holds for the plan, and the text around them) and each written on
its own: a report that fails is named, and the others are still written."""
import functools
import os
import shlex
import sys
from dataclasses import dataclass
from typing import Callable, Optional

from . import page_data, prose, training
from .chart import CHARTS, Chart
from .facts import Facts, head as facts_head
from .filing import SweepResult
from .journal import Journal
from .plan import Plan, too_large
from .results import BUILT_IN, Row, count_marks, frontier_marks, summarise
from .settings import Settings
from .shown import md_text, shown_name
from .tables import write_csv, write_markdown


@dataclass(frozen=True)
class Report:
    """What every report is made from: the rows the journal holds for this
    sweep's plan, and the text around them (Markdown where it is Markdown)."""
    rows: list[Row]
    summary: Optional[list[Row]]
    shown: list[Row]     # what the charts draw: the summary with several files, else the rows
    title: str           # as the charts show it
    md_title: str
    head: list[str]
    notes: list[str]
    skip_lines: list[str]
    failed: list[str]    # failures and mismatches, one line per combination


def order_text(rounds: int, seed: int) -> str:
    """How the rounds after the first are ordered ("" for one round)."""
    if rounds > 2:
        return f"rounds 2 to {rounds} shuffled with seed {seed}"
    return f"round 2 shuffled with seed {seed}" if rounds == 2 else ""


def _dictionary_notes(s: Settings, rows: list[Row]) -> list[str]:
    """The notes on dictionaries, naming the entries the programs list that
    take one (whichever of them ran)."""
    takers = [e for e in s.listed if e.takes_dictionary]
    notes = []
    if any(r.dictionary == BUILT_IN for r in rows):
        notes.append(prose.built_in_note([e.name for e in takers]))
    if any(r.dictionary for r in rows):
        notes.append(prose.beside_none_note([(e.name, e.partner) for e in takers if e.partner]))
    if s.caller_dictionary:
        notes.append(prose.caller_dictionary_note([e.name for e in takers], s.caller_dictionary))
    return notes


def _training_notes(plan: Plan) -> list[str]:
    s, inputs, trained = plan.settings, plan.inputs, plan.trained
    if not s.train or inputs.training is None:
        return []
    samples = prose.samples_text(s.cut is not None, trained.sample_kib,
                                 s.cut is not None and bool(s.blocks))
    return [prose.training_note(inputs.training.how, samples, trained.trainings,
                                trained.unusable)]


def make(plan: Plan, facts: Facts, result: SweepResult, interrupted_in: str = "") -> Report:
    """The rows, the summary and the text around them; interrupted_in: the
    round a signal stopped the runs in ("" when they ran to the end)."""
    s, rows = plan.settings, result.rows
    skip_lines = prose.skip_lines(result.skipped) + [
        prose.not_trained_line(training.users(s, t.size), t.size, t.message)
        for t in plan.trained.trainings if not t.trained] + [
        prose.too_large_line(label, sizes, most) for label, sizes, most in too_large(s)]
    if len(plan.inputs.measured) == 1:
        name = os.path.basename(plan.inputs.measured[0].label)
        title, md_title = shown_name(name), md_text(name)
    else:
        title = md_title = f"{len(plan.sizes)} files"
    what = prose.title_what(sum(plan.sizes), s.rounds, s.attempts, s.min_time)
    rounds_line = prose.rounds_line(s.rounds, s.seed, order_text(s.rounds, s.seed), s.calibrate)
    programs = [("blocktally", s.programs.blocktally_shown)]
    if s.programs.peers_shown is not None and (s.peers_swept or s.train):
        programs.append(("blocktally-peers", s.programs.peers_shown))
    head = facts_head(facts, result.documents, programs,
                      "tools/sweep " + " ".join(shlex.quote(a) for a in s.options.argv),
                      rounds_line)
    notes = prose.standing_notes(s.listed)
    if s.cut is not None:
        notes.append(prose.records_note(s.cut.given, s.cut.label, plan.inputs.lines))
    notes += _training_notes(plan) + _dictionary_notes(s, rows)
    summary = None
    if plan.several:
        summary, partial = summarise(rows, len(plan.inputs.measured))
        notes.append(prose.SUMMARY_NOTE)
        if partial:
            notes.append(prose.partial_note(partial))
    shown = summary if summary is not None else rows
    clear, noisy = count_marks(frontier_marks(shown))
    notes.append(prose.frontier_note(clear, noisy, len(shown)))
    if result.unreadable_details:
        notes.append(prose.unreadable_note(result.unreadable_details))
    if interrupted_in:
        notes.append(prose.interrupted_note(interrupted_in))
    failed = result.failed + [f"round trip mismatch: {m}" for m in result.mismatches]
    return Report(rows, summary, shown, title + what, md_title + what, head, notes, skip_lines,
                  failed)


@dataclass(frozen=True)
class Output:
    """A file the sweep writes into --out from the Report (False: nothing
    to write)."""
    file: str
    write: Callable[[str, Report], bool]


def _write_csv(path: str, rep: Report) -> bool:
    write_csv(path, rep.rows + (rep.summary or []))
    return True


def _write_markdown(path: str, rep: Report) -> bool:
    write_markdown(path, rep.rows, "Sweep of " + rep.md_title, rep.notes, rep.skip_lines,
                   rep.failed, rep.summary, rep.head)
    return True


def _draw(chart: Chart, path: str, rep: Report) -> bool:
    return bool(rep.shown) and chart.draw(path, rep.shown, rep.title)


# Every report: the tables, then the charts (registered in chart.py).
REPORTS = (Output("results.csv", _write_csv), Output("results.md", _write_markdown)) + \
    tuple(Output(c.file, functools.partial(_draw, c)) for c in CHARTS) + \
    (Output("report.html", page_data.write_report),)


def outputs(s: Settings) -> list[str]:
    """The names of the files this sweep may make in --out."""
    trained = [training.file_name(size) for size in s.dictionary_sizes] if s.train else []
    return [r.file for r in REPORTS] + trained


def _why(e: BaseException) -> str:
    if isinstance(e, ImportError):
        return f"{e} (Debian package python3-matplotlib)"
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return f"{type(e).__name__}: {e}"


def write_all(journal: Journal, rep: Report, reports: tuple[Output, ...] = REPORTS) -> list[str]:
    """Writes every report; returns the names of those that failed, each
    said in a line. One failing report never stops the others."""
    failed = []
    for out in reports:
        try:
            journal.write_file(out.file, functools.partial(_call, out.write, rep))
        except Exception as e:  # a fault in one report is no reason to lose the rest
            failed.append(out.file)
            print(f"sweep: {out.file} not written: {shown_name(_why(e))}", file=sys.stderr)
    return failed


def _call(write: Callable[[str, Report], bool], rep: Report, path: str) -> bool:
    return write(path, rep)
