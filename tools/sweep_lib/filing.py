"""A run as the journal keeps it, and filed under its combination: what a
run's record holds (its outcome, report and the figures of its details
file), what each combination's records add up to (a Tally), and the
result of a sweep rebuilt from the journal, its rows included. The same
filing serves the runs as they come and the reports made afterwards."""
import math
import os
from dataclasses import asdict, dataclass, field, fields
from typing import Callable, Optional

from . import details
from .blocktally_run import FAILED, MEASURED, REFUSED
from .journal import key_text
from .plan import Combination, Plan
from .report_lines import RunReport
from .results import Row, Skip, spread


@dataclass
class Tally:
    """What the runs of one combination gave, round by round."""
    attempts: int
    reports: dict[int, RunReport] = field(default_factory=dict)   # of the measured rounds
    figures: dict[int, details.Figures] = field(default_factory=dict)
    failures: list[tuple[int, str]] = field(default_factory=list)    # (round, why)
    mismatches: list[tuple[int, str]] = field(default_factory=list)  # (round, how)
    refusal: str = ""
    ran: bool = False  # a run was not refused
    payload_bytes: Optional[int] = None  # from a details file
    records: Optional[int] = None        # from a details file


@dataclass
class SweepResult:
    rows: list[Row] = field(default_factory=list)
    skipped: list[Skip] = field(default_factory=list)
    failed: list[str] = field(default_factory=list)      # "what: rounds: why", per combination
    mismatches: list[str] = field(default_factory=list)  # "what: rounds: how", per combination
    unreadable_details: list[str] = field(default_factory=list)  # "what: round: why"
    documents: list[dict] = field(default_factory=list)  # the details' program, build, machine


def round_name(k: int) -> str:
    return "calibration" if k == 0 else f"round {k}"


def _rounds_text(ks: list[int]) -> str:
    """"round 2", "rounds 1, 3", "calibration and round 1"."""
    rounds = [str(k) for k in ks if k]
    parts = ["calibration"] if 0 in ks else []
    if rounds:
        parts.append(("rounds " if len(rounds) > 1 else "round ") + ", ".join(rounds))
    return " and ".join(parts)


def by_reason(items: list[tuple[int, str]]) -> str:
    """(round, why) pairs as one text, the rounds of each reason together."""
    groups: dict[str, list[int]] = {}
    for k, why in items:
        groups.setdefault(why, []).append(k)
    return "; ".join(f"{_rounds_text(ks)}: {why}" for why, ks in groups.items())


def report_json(rep: RunReport) -> dict:
    """A report as the journal keeps it (a speed the clock did not see, inf
    or nan, as its text)."""
    return {k: (v if not isinstance(v, float) or math.isfinite(v) else str(v))
            for k, v in asdict(rep).items()}


def report_of(d: dict) -> RunReport:
    """The report of report_json; raises KeyError, TypeError or ValueError
    for one that is not."""
    return RunReport(**{f.name: (float(d[f.name]) if f.type in (float, "float") else d[f.name])
                        for f in fields(RunReport)})


def details_json(doc: dict) -> dict:
    """What the sweep keeps of a details file: the figures its tables show,
    and the program, build and machine for the head of results.md."""
    payload = details.number(doc, "sizes", "payload_bytes")
    count = details.number(doc, "run", "blocks")
    return {"figures": asdict(details.figures(doc)),
            "payload_bytes": None if payload is None else int(payload),
            "records": None if count is None else int(count),
            "facts": {k: doc.get(k) for k in ("program", "build", "machine")}}


# Enough for a pass of a microsecond to fill a second; an empty input, whose
# passes the clock may not see at all, stops here too.
MAX_ATTEMPTS = 1000000


def attempts_for(min_time: Optional[float], attempts: int, first: Optional[RunReport]) -> int:
    """How many attempts a run needs for its passes to last min_time in all,
    judged from the report of a first run of `attempts` passes (None: it
    measured nothing); 0 when that run already lasted long enough (or
    min_time is not asked for)."""
    if min_time is None or first is None:
        return 0
    per_attempt = first.pass_seconds()
    if per_attempt * attempts >= min_time:
        return 0
    if per_attempt <= 0:
        return MAX_ATTEMPTS
    return min(MAX_ATTEMPTS, max(attempts + 1, math.ceil(min_time / per_attempt)))


def calibrated(plan: Plan, rec: Optional[dict]) -> int:
    """The attempts of every round of a combination, from its calibration."""
    s = plan.settings
    rep = None
    if rec is not None and rec.get("outcome") == MEASURED:
        try:
            rep = report_of(rec["report"])
        except (KeyError, TypeError, ValueError):
            pass
    return attempts_for(s.min_time, s.attempts, rep) or s.attempts


def by_key(records: list[dict]) -> dict[tuple[str, int], dict]:
    """{(key text, round): the last run record of that key and round}."""
    out = {}
    for r in records:
        if isinstance(r.get("run"), dict) and isinstance(r.get("round"), int):
            out[(key_text(r["run"]), r["round"])] = r
    return out


class Filer:
    """Files run records under their combinations; say (None: nothing) is
    told what went wrong as it comes."""

    def __init__(self, plan: Plan, result: SweepResult,
                 say: Optional[Callable[[str], None]] = None) -> None:
        self.plan, self.result, self.say = plan, result, say

    def _fail(self, c: Combination, t: Tally, k: int, why: str) -> None:
        t.failures.append((k, why))
        if self.say:
            self.say(f"sweep: FAILED: {self.plan.what(c)}: {round_name(k)}: {why}")

    def file(self, c: Combination, t: Tally, k: int, rec: dict) -> None:
        """Files the outcome of a run of c in round k (its journal record)."""
        run, kind, message = c.run, rec.get("outcome"), str(rec.get("message", ""))
        if kind == REFUSED:
            if t.ran:
                self._fail(c, t, k, f"refused after other runs were not: {message}")
            else:
                t.refusal = message
                self.result.skipped.append(Skip(run.label, run.level,
                                                run.block if run.cut is None else run.where,
                                                message))
            return
        t.ran = True
        try:
            rep = report_of(rec["report"]) if kind == MEASURED else None
            kept = rec.get("details")
            figures = details.Figures(**kept["figures"]) if kept else None
        except (KeyError, TypeError, ValueError):
            kind, message = FAILED, "its record in the journal cannot be read"
        if kind != MEASURED or rep is None:
            self._fail(c, t, k, message)
            return
        # The "read" line must describe the file itself, or both CRCs could
        # agree on the wrong bytes.
        s = self.plan.settings
        exe = s.programs.of(s.entries[run.name])
        faults = [rep.mismatch_text()]
        if (rep.input_bytes, rep.input_crc) != c.file_sum:
            faults.append(f"{os.path.basename(exe)} read {rep.input_bytes} bytes with crc32 "
                          f"{rep.input_crc:08X}, the file has {c.file_sum[0]} bytes with "
                          f"crc32 {c.file_sum[1]:08X}")
        fault = "; ".join(f for f in faults if f)
        if fault:
            if not t.mismatches and self.say:
                self.say(f"sweep: ROUND TRIP MISMATCH: {self.plan.what(c)}: {round_name(k)}: "
                         f"{fault}")
            t.mismatches.append((k, fault))
        if rec.get("details_error"):
            self.result.unreadable_details.append(f"{self.plan.what(c)}: {round_name(k)}: "
                                                  f"{rec['details_error']}")
        if kept:
            self.result.documents.append(kept.get("facts") or {})
            if kept.get("payload_bytes") is not None:
                t.payload_bytes = int(kept["payload_bytes"])
            if kept.get("records") is not None:
                t.records = int(kept["records"])
        if k == 0:
            return  # the calibration only chooses the attempts
        # The same records every time: sizes that move are a fault, not noise.
        sizes = {r.compressed_bytes for r in t.reports.values()}
        if sizes and rep.compressed_bytes not in sizes:
            first = min(t.reports)
            self._fail(c, t, k, f"coded {rep.compressed_bytes} bytes, {round_name(first)} "
                                f"{t.reports[first].compressed_bytes}")
            return
        t.reports[k] = rep
        if figures is not None:
            t.figures[k] = figures

    def earlier(self, records: dict[tuple[str, int], dict], c: Combination, t: Tally,
                ks: range) -> tuple[list[int], int]:
        """Files the records of c's rounds ks (0: the calibration, which sets
        t.attempts) found in records, up to a refusal; returns the rounds
        not found and how many were filed."""
        missing, filed = [], 0
        for k in ks:
            if t.refusal:
                break
            rec = records.get((key_text(self.plan.key(c, t.attempts)), k))
            if rec is None:
                missing.append(k)
                continue
            self.file(c, t, k, rec)
            filed += 1
            if k == 0:
                t.attempts = calibrated(self.plan, rec)
        return missing, filed


def row_of(plan: Plan, c: Combination, t: Tally) -> Row:
    """The table row of a combination measured in at least one round.
    Without a details file, the payload is the compressed size less the
    framing of every record (the sweep's own count of them)."""
    reps = t.reports
    first = reps[min(reps)]
    per_round = {k: (r.compress_mbps, r.decompress_mbps) for k, r in sorted(reps.items())}
    (cs, c_lo, c_hi), (ds, d_lo, d_hi) = (spread([v[i] for v in per_round.values()])
                                          for i in (0, 1))
    run = c.run
    entry = plan.settings.entries[run.name]
    count = t.records
    if count is None:
        assert c.input.stats is not None or run.cut is None
        count = (c.input.stats.count if run.cut is not None and c.input.stats is not None
                 else -(-first.input_bytes // (run.block * 1024)))
    payload = t.payload_bytes
    if payload is None:
        payload = first.compressed_bytes - entry.framing * count
    dictionary, dictionary_bytes = plan.dictionary_of(run)
    return Row(c.file_label, run.label, run.level, run.block,
               first.input_bytes, first.compressed_bytes, cs, ds, not t.mismatches,
               peer=run.peer, compress_min=c_lo, compress_max=c_hi, decompress_min=d_lo,
               decompress_max=d_hi, rounds=per_round, failed=by_reason(t.failures),
               details=details.combine(list(t.figures.values())),
               cut=run.cut.given if run.cut is not None else "", records=count,
               payload_bytes=payload, dictionary=dictionary, dictionary_bytes=dictionary_bytes,
               partner=entry.partner, position=entry.position)


def rebuild(plan: Plan, records: list[dict]) -> SweepResult:
    """The result of the plan from the journal's records: each combination's
    calibration and rounds, as the runs filed them."""
    s = plan.settings
    result = SweepResult()
    result.skipped += plan.inputs.record_skips
    filer = Filer(plan, result)
    found = by_key(records)
    tallies = [Tally(s.attempts) for _ in plan.combinations]
    for c, t in zip(plan.combinations, tallies):
        if s.calibrate and filer.earlier(found, c, t, range(0, 1))[0]:
            continue  # not calibrated: the attempts of its rounds are unknown
        filer.earlier(found, c, t, range(1, s.rounds + 1))
    result.rows = [row_of(plan, c, t) for c, t in zip(plan.combinations, tallies) if t.reports]
    for c, t in zip(plan.combinations, tallies):
        if t.failures:
            result.failed.append(f"{plan.what(c)}: {by_reason(t.failures)}")
        if t.mismatches:
            result.mismatches.append(f"{plan.what(c)}: {by_reason(t.mismatches)}")
    return result
