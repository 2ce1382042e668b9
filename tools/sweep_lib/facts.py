"""The head of results.md: what was built, where it ran and how, so that a
report shared on its own can be reproduced. The programs' details files say
most of it; what they do not, the sweep finds out itself."""
import datetime
import os
from typing import Iterable, Optional

from . import details
from .shown import md_code


def cpu_model(cpuinfo: str = "/proc/cpuinfo") -> Optional[str]:
    try:
        with open(cpuinfo) as f:
            for line in f:
                key, sep, value = line.partition(":")
                if sep and key.strip() in ("model name", "Processor", "cpu model"):
                    return value.strip()
    except OSError:
        pass
    return None


def load_average() -> Optional[tuple[float, float, float]]:
    try:
        return os.getloadavg()
    except OSError:
        return None


def _load_text(load: Iterable[float]) -> str:
    return " ".join(f"{x:.2f}" for x in load)


class Facts:
    """What the sweep learns itself, at its start."""

    def __init__(self) -> None:
        self.date = datetime.datetime.now(datetime.timezone.utc)
        self.load = load_average()
        self.uname = os.uname()
        self.cpu = cpu_model()
        self.cores = os.cpu_count()


def head(facts: Facts, documents: list[dict], programs: list[tuple[str, str]], command: str,
         rounds_line: str) -> list[str]:
    """The lines that open results.md: build, machine, date and load, the
    programs, the rounds and the exact command."""
    out = []
    by_program: dict[str, dict] = {}
    for doc in documents:
        by_program.setdefault(doc.get("program") or "?", doc)
    for name, path in programs:
        mine = by_program.get(name)
        build = details.build_line(mine) if mine else "build not reported (no details file)"
        out.append(f"- {name} ({md_code(path)}): {build}")
    cpu: Optional[str] = facts.cpu
    cores: Optional[float] = facts.cores
    for doc in by_program.values():
        d_cpu, d_cores, _ = details.machine_facts(doc)
        cpu, cores = d_cpu or cpu, d_cores or cores
        break
    u = facts.uname
    out.append(f"- Machine: {cpu or 'CPU unknown'}, {cores or '?'} cores; {u.sysname} "
               f"{u.release} {u.machine}")
    when = facts.date.strftime("%Y-%m-%d %H:%M UTC")
    load = (f"load average at the start {_load_text(facts.load)}" if facts.load
            else "load average unknown")
    loads = [details.machine_facts(d)[2] for d in documents]
    seen = [x[0] for x in loads if x]
    if seen:
        load += f"; the runs started at a 1-minute load of {min(seen):.2f} to {max(seen):.2f}"
    out.append(f"- Date: {when}; {load}")
    out.append(f"- {rounds_line}")
    out.append(f"- Command: {md_code(command)}")
    return ["\n".join(out)]
