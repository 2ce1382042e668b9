"""The details file a run writes where BLOCKTALLY_DETAILS points: one JSON
object ("format": "blocktally-details 1") with what ran, the build, the
machine, memory, every pass and the per-block latency. The sweep reads the
few figures its tables show and the build and machine facts for the head of
results.md; keys it does not know are ignored, a value it needs that is null
or missing is shown as unknown."""
import json
import math
import statistics
from dataclasses import dataclass
from typing import Any, Iterable, Optional

VARIABLE = "BLOCKTALLY_DETAILS"
FORMAT = "blocktally-details 1"
INSIDE_CODING = "inside-coding"


class DetailsError(ValueError):
    """The file is there but is not a details file the sweep can read."""


@dataclass
class Figures:
    """What one combination's tables show from its details; None: unknown.
    Times in ns per block, warm cache."""
    state_bytes: Optional[int] = None
    decode_p50_ns: Optional[float] = None
    decode_p99_ns: Optional[float] = None
    setup_compress_ns: Optional[float] = None
    setup_decompress_ns: Optional[float] = None
    reset: Optional[str] = None  # "rebuild", "restore" or "inside-coding"

    @property
    def inside_coding(self) -> bool:
        return self.reset == INSIDE_CODING


def read(path: str) -> Optional[dict]:
    """The parsed object, or None when the run wrote no file. Raises
    DetailsError for a file that is not one."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        raise DetailsError(f"cannot read {path}: {e.strerror}")
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise DetailsError(f"{path} is not JSON: {e}")
    if not isinstance(doc, dict) or doc.get("format") != FORMAT:
        raise DetailsError(f'{path} does not say "format": "{FORMAT}"')
    return doc


def _get(doc: Any, *keys: str) -> Any:
    for k in keys:
        if not isinstance(doc, dict):
            return None
        doc = doc.get(k)
    return doc


def _number(x: Any) -> Optional[float]:
    # bool is an int to Python, never a figure here.
    if isinstance(x, bool) or not isinstance(x, (int, float)) or not math.isfinite(x):
        return None
    return x


def figures(doc: dict) -> Figures:
    """The table figures of one run's details."""
    state = _number(_get(doc, "memory", "state_used_bytes"))
    if state is None:
        state = _number(_get(doc, "memory", "state_bytes"))
    reset = _get(doc, "run", "reset")
    inside = reset == INSIDE_CODING
    return Figures(
        state_bytes=None if state is None else int(state),
        decode_p50_ns=_number(_get(doc, "latency", "decompress", "p50_ns")),
        decode_p99_ns=_number(_get(doc, "latency", "decompress", "p99_ns")),
        setup_compress_ns=None if inside else _number(_get(doc, "latency", "compress",
                                                           "reset_p50_ns")),
        setup_decompress_ns=None if inside else _number(_get(doc, "latency", "decompress",
                                                             "reset_p50_ns")),
        reset=reset if isinstance(reset, str) else None)


def _median(values: Iterable[Optional[float]]) -> Optional[float]:
    known = [v for v in values if v is not None]
    return statistics.median(known) if known else None


def combine(many: Iterable[Optional[Figures]], worst_p99: bool = False) -> Optional[Figures]:
    """One Figures from several (rounds of a combination, or the files of a
    summary): medians of the times, the largest state. With worst_p99, the
    largest p99 rather than the median (a summary keeps the worst file's)."""
    known = [f for f in many if f is not None]
    if not known:
        return None
    states = [f.state_bytes for f in known if f.state_bytes is not None]
    p99 = [f.decode_p99_ns for f in known if f.decode_p99_ns is not None]
    resets = {f.reset for f in known if f.reset}
    return Figures(
        state_bytes=max(states) if states else None,
        decode_p50_ns=_median(f.decode_p50_ns for f in known),
        decode_p99_ns=(max(p99) if p99 else None) if worst_p99 else _median(p99),
        setup_compress_ns=_median(f.setup_compress_ns for f in known),
        setup_decompress_ns=_median(f.setup_decompress_ns for f in known),
        reset=resets.pop() if len(resets) == 1 else None)


def _text(x: Any) -> Optional[str]:
    return x if isinstance(x, str) and x else None


def build_line(doc: dict) -> str:
    """The build of the program that wrote doc, in one line: version,
    commit, compiler, flags, build type, and the libraries' versions."""
    b = _get(doc, "build") or {}
    parts = []
    version = _text(_get(b, "project_version"))
    parts.append(f"version {version}" if version else "version unknown")
    commit = _text(_get(b, "commit"))
    parts.append(f"commit {commit}" if commit else "commit unknown")
    compiler = _text(_get(b, "compiler"))
    build_type = _text(_get(b, "build_type"))
    flags = _text(_get(b, "flags"))
    if compiler:
        parts.append(compiler + (f" ({build_type})" if build_type else ""))
    if flags:
        parts.append(f"flags `{flags}`")
    libraries = []
    for lib in _get(b, "libraries") or []:
        name, version = _text(_get(lib, "name")), _text(_get(lib, "version"))
        if name:
            source = _text(_get(lib, "source"))
            libraries.append(f"{name} {version or '?'}" + (f" ({source})" if source else ""))
    if libraries:
        parts.append("libraries: " + ", ".join(libraries))
    return "; ".join(parts)


def machine_facts(doc: dict) -> tuple[Optional[str], Optional[float], Optional[list]]:
    """(cpu, cores, load average triple) from doc, each None when unknown."""
    cpu = _text(_get(doc, "machine", "cpu"))
    cores = _number(_get(doc, "machine", "cores"))
    load = _get(doc, "machine", "load_average")
    if not (isinstance(load, list) and load and all(_number(x) is not None for x in load)):
        load = None
    return cpu, cores, load


def number(doc: dict, *keys: str) -> Optional[float]:
    """The number at doc[keys[0]][keys[1]]..., None when missing or not one."""
    return _number(_get(doc, *keys))
