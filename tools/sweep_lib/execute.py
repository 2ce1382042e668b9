"""The runs of a plan: with --min-time a calibration run of every
combination first, then the rounds, each running every combination once
(one run at a time: runs measure speed). Every outcome goes to the journal
as it comes; with --resume the journal's runs of the same key and round
are taken instead of running them again. A signal or a journal that cannot
be written stops the runs."""
import os
import re
import signal
import sys
from dataclasses import dataclass

from . import blocktally_run, details, records, stopping
from .blocktally_run import FAILED, MEASURED
from .filing import (Filer, SweepResult, Tally, by_key, calibrated, details_json, report_json,
                     round_name)
from .journal import Journal, JournalError
from .plan import Combination, Plan
from .progress import Progress
from .shown import shown_name


@dataclass(frozen=True)
class Stop:
    """How the runs ended when they did not all run."""
    interrupted: bool = False
    signum: int = 0
    stopped_in: str = ""
    journal_error: str = ""


_RECORDS_LINE = re.compile(r'^records "(.*)": (\d+) records?, ', re.M)


def program_shown(text: str) -> str:
    """A name as the programs print it: its control bytes as \\xHH, every
    other byte as it is."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: f"\\x{ord(m.group()):02x}", text)


class Runner:
    """Runs one combination in one round at a time, in scratch: the run, its
    checks, its journal record, and its filing."""

    def __init__(self, plan: Plan, scratch: str, journal: Journal, filer: Filer,
                 progress: Progress) -> None:
        self.plan, self.journal, self.filer, self.progress = plan, journal, filer, progress
        self.runs_dir = os.path.join(scratch, "runs")
        self.details_dir = os.path.join(scratch, "details")
        os.makedirs(self.runs_dir, exist_ok=True)
        os.makedirs(self.details_dir, exist_ok=True)
        self.serial = 0

    def run(self, c: Combination, t: Tally, k: int, attempts: int) -> dict:
        """One run of c in round k (0: the calibration): its record, once the
        journal holds it and it is filed."""
        s, run = self.plan.settings, c.run
        self.progress.step(f"{round_name(k)}: {self.plan.what(c)}")
        self.serial += 1
        details_path = os.path.join(self.details_dir, f"{self.serial}.json")
        exe = s.programs.of(s.entries[run.name])
        out = blocktally_run.run_blocktally(exe, c.path, run.block, run.name, run.level,
                                            attempts, self.runs_dir, s.timeout,
                                            self.plan.environment(c, details_path))
        # The programs print names with their control bytes as \xHH.
        if out.kind == MEASURED and run.dictionary and \
                f'dictionary "{program_shown(run.dictionary)}": ' not in out.stderr:
            out = blocktally_run.Outcome(FAILED, message="the run did not name the trained "
                                                         "dictionary before its report")
        if out.kind == MEASURED and run.cut is not None:
            said = _RECORDS_LINE.findall(out.stderr)
            want = (c.records_value or "", str(c.input.stats.count if c.input.stats else 0))
            if said != [(program_shown(want[0]), want[1])]:
                out = blocktally_run.Outcome(
                    FAILED, message=f"the run did not say it cut {want[1]} records "
                                    f"({records.VARIABLE}={want[0]}) before its report")
        rec = {"run": self.plan.key(c, attempts), "round": k, "outcome": out.kind,
               "message": shown_name(out.message)}
        if out.kind == MEASURED and out.report is not None:
            rec["report"] = report_json(out.report)
            try:
                doc = details.read(details_path)
            except details.DetailsError as e:
                rec["details_error"] = shown_name(str(e))
            else:
                if doc is not None:
                    rec["details"] = details_json(doc)
        self.journal.append(rec)
        self.filer.file(c, t, k, rec)
        return rec


def execute(plan: Plan, scratch: str, journal: Journal) -> Stop:
    """Runs what the journal does not hold yet (all of it without
    --resume); returns how the runs ended."""
    s = plan.settings
    filer = Filer(plan, SweepResult())  # silent over the runs reused
    earlier = by_key(journal.earlier) if s.options.resume else {}
    tallies = [Tally(s.attempts) for _ in plan.combinations]
    todo: list[list[int]] = []  # per combination, the rounds (0: calibration) still to run
    reused = 0
    for c, t in zip(plan.combinations, tallies):
        todo.append([])
        if s.calibrate:
            missing, filed = filer.earlier(earlier, c, t, range(0, 1))
            reused += filed
            if missing:
                todo[-1] = list(range(s.rounds + 1))
                continue
        missing, filed = filer.earlier(earlier, c, t, range(1, s.rounds + 1))
        reused += filed
        todo[-1] = [] if t.refusal else missing
    to_run = sum(len(v) for v in todo)
    if s.options.resume:
        print(f"sweep: --resume: {reused} run{'s' if reused != 1 else ''} reused from the journal, "
              f"{to_run} to run", file=sys.stderr)
    progress = Progress(to_run)
    filer.say = progress.say
    runner = Runner(plan, scratch, journal, filer, progress)
    stop = Stop()
    k = 0

    def skip_the_rest(i: int, after: int) -> None:
        progress.total -= len([r for r in todo[i] if r > after])
    try:
        if s.calibrate:
            for i, (c, t) in enumerate(zip(plan.combinations, tallies)):
                if 0 in todo[i]:
                    rec = runner.run(c, t, 0, s.attempts)
                    if t.refusal:
                        skip_the_rest(i, 0)
                    t.attempts = calibrated(plan, rec)
        for k, order in enumerate(plan.orders(), 1):
            for i in order:
                c, t = plan.combinations[i], tallies[i]
                if t.refusal or k not in todo[i]:
                    continue
                runner.run(c, t, k, t.attempts)
                if t.refusal:
                    skip_the_rest(i, k)
        # From here on a signal is only noted: the reports are written whole.
        stopping.note_only()
    except stopping.Stopped as e:
        stop = Stop(True, e.signum, round_name(k))
        how = "interrupted" if e.signum == signal.SIGINT else f"stopped by {e.name}"
        progress.say(f"sweep: {how} in {round_name(k)}; writing what was measured")
    except JournalError as e:
        progress.say(f"sweep: {e}; stopped at run {progress.done} of {progress.total} "
                     f"({round_name(k)}): the journal keeps every run before it (make room, "
                     "then --resume goes on from there)")
        return Stop(stopped_in=round_name(k), journal_error=str(e))
    progress.finish(stop.interrupted)
    return stop
