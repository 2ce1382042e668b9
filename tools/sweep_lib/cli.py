"""tools/sweep PATH... [options]: the options (options.py) settled against
the files and the programs' lists (settings.py), the output folder and its
journal (journal.py), the inputs (inputs.py) and dictionaries
(training.py) made in a scratch folder, the plan frozen (plan.py) and run
(execute.py), then every report made from the journal (report.py), and the
sweep's last lines."""
import os
import sys
import tempfile
from dataclasses import replace
from typing import Any, Optional, TextIO

from . import corpus, filing, plan, records, report, stopping, training
from .execute import Stop, execute
from .facts import Facts
from .journal import Journal, JournalError, OutError, open_out, probe
from .inputs import prepare
from .options import UsageError, parse, refuse
from .results import BUILT_IN, count_marks, frontier_marks, partners, versus
from .settings import Settings, settle
from .shown import name_field, shown_name


class _Lenient:
    """Standard error that a closed terminal (SIGHUP) cannot turn into an
    exception: what cannot be written is dropped, and the sweep goes on to
    write its reports."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream

    def write(self, text: str) -> int:
        try:
            return self._stream.write(text)
        except (OSError, ValueError):
            return len(text)

    def flush(self) -> None:
        try:
            self._stream.flush()
        except (OSError, ValueError):
            pass

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)


def main(argv: Optional[list[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not isinstance(sys.stderr, _Lenient):
        sys.stderr = _Lenient(sys.stderr)  # type: ignore[assignment]
    stopping.install()
    try:
        return _main(argv)
    except stopping.Stopped as e:
        print(f"sweep: stopped by {e.name} before any run", file=sys.stderr)
        return e.status


def _say(text: str) -> None:
    print(text, file=sys.stderr)


def _resumed_seed(s: Settings, journal: Journal) -> Settings:
    """With --resume and no --seed, the seed of the sweep resumed: the
    rounds in the order they had."""
    if not s.options.resume or s.seed_given:
        return s
    seeds = [r["sweep"].get("seed") for r in journal.earlier if isinstance(r.get("sweep"), dict)]
    if seeds and isinstance(seeds[-1], int):
        return replace(s, seed=seeds[-1])
    return s


def _main(argv: list[str]) -> int:
    o = parse(argv)
    try:
        s = settle(o)
    except UsageError as e:
        refuse(o.prog, str(e))
    facts = Facts()
    folders = [p for p in o.paths + o.train_from if os.path.isdir(p)]
    try:
        journal = open_out(o.out, o.resume, o.replace, report.outputs(s), folders)
    except OutError as e:
        _say(f"{o.prog}: error: {shown_name(str(e))}")
        return 2
    with journal:
        s = _resumed_seed(s, journal)
        try:
            journal.append({"sweep": {"date": facts.date.isoformat(timespec="seconds"),
                                      "command": [name_field(a) for a in argv],
                                      "seed": s.seed, "commit": s.programs.commit,
                                      "resume": o.resume}})
            with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
                try:
                    probe(scratch)
                except OSError as e:
                    _say(f"sweep: cannot write into the scratch folder {shown_name(scratch)}: "
                         f"{e.strerror}")
                    return 2
                try:
                    inputs = prepare(s, scratch)
                except (corpus.CorpusError, records.CutError) as e:
                    _say(f"{o.prog}: error: {shown_name(str(e))} (--help lists the options)")
                    return 2
                except OSError as e:  # an input gone, or the scratch folder full
                    _say(f"sweep: cannot prepare the inputs: {shown_name(str(e))}")
                    return 1
                if inputs.training is not None:
                    _say(f"sweep: {shown_name(inputs.training.how)}")
                for line in inputs.lines:
                    assert s.cut is not None
                    _say(shown_name(f"sweep: records ({s.cut.label}): {line}"))
                trained = training.train(s, inputs, scratch, journal)
                order = report.order_text(s.rounds, s.seed)
                if order:
                    _say(f"sweep: {s.rounds} rounds, {order} (--seed {s.seed} repeats the order)")
                the_plan = plan.make(s, inputs, trained)
                stop = execute(the_plan, scratch, journal)
        except JournalError as e:
            _say(f"sweep: {shown_name(str(e))}; stopped before any run")
            return 1
        if stop.journal_error:
            return 1
        result = filing.rebuild(the_plan, journal.records())
        rep = report.make(the_plan, facts, result, stop.stopped_in if stop.interrupted else "")
        for line in rep.skip_lines:
            _say(f"sweep: skipped: {shown_name(line)}")
        failed_reports = report.write_all(journal, rep)
    return _last_lines(the_plan, result, rep, failed_reports, stop)


def _last_lines(p: plan.Plan, result: filing.SweepResult, rep: report.Report,
                failed_reports: list[str], stop: Stop) -> int:
    """What the sweep says once its reports are written; its exit status."""
    status = 0
    if not rep.shown:
        _say("sweep: nothing was measured")
        status = 1
    clear, noisy = count_marks(frontier_marks(rep.shown))
    _say(f"sweep: frontier: {clear + noisy} marks over {len(rep.shown)} rows, {noisy} of them "
         "within noise (~)")
    paired = partners(rep.shown)
    losing = [r for r in rep.shown if r.dictionary and (versus(r, paired[id(r)]) or 0) > 1]
    if losing:
        _say(f"sweep: {len(losing)} dictionary run(s) made the records larger than no "
             "dictionary: " + ", ".join(f"{r.codec} level {r.level}" +
                                        (f" ({r.block_kib} KiB blocks)" if not r.cut else "")
                                        for r in losing))
    if any(r.dictionary == BUILT_IN for r in rep.shown):
        _say("sweep: the built-in dictionary was trained on the project's synthetic sample; "
             "results.md says how to train one on your own records")
    _say(f"sweep: {len(result.rows)} rows, {len(result.skipped)} runs skipped, "
         f"{len(result.failed)} combinations failed, {len(result.mismatches)} with round trip "
         f"mismatches; results in {shown_name(p.settings.options.out)}/")
    if result.failed or result.mismatches:
        _say(f"sweep: {len(result.failed)} combination(s) FAILED and {len(result.mismatches)} "
             "did NOT restore the input; see above")
        status = 1
    if failed_reports:
        _say(f"sweep: {len(failed_reports)} of {len(report.REPORTS)} reports not written: "
             f"{', '.join(failed_reports)}; the journal keeps every run (--resume writes them "
             "again)")
        status = 1
    if p.settings.train and not p.trained.dictionaries:
        _say("sweep: no dictionary could be trained; see above")
        status = 1
    signum = stop.signum or stopping.first()
    return 128 + signum if signum else status
