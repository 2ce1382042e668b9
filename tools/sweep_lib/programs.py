"""What the programs say they run: `blocktally-peers --list` (every codec and
peer of its build) and blocktally's own codecs (BLOCKTALLY_LIST set), each
a tab-separated table with a header line and the commit of the build in
every row. The sweep takes its names, levels, block sizes and the built-in
dictionary's size from there, and measures only a pair of programs built
from the same commit."""
import os
import subprocess
from dataclasses import dataclass

LIST_VARIABLE = "BLOCKTALLY_LIST"
COLUMNS = ("kind", "name", "level_min", "level_max", "level_usual", "block_kib_min", "block_kib_max",
           "block_kib_powers_of_two", "dictionary_bytes", "commit")


class ListError(Exception):
    pass


@dataclass
class Entry:
    kind: str  # "codec" or "peer"
    name: str
    level_min: int
    level_max: int
    level_usual: int
    block_kib_min: int
    block_kib_max: int
    powers_of_two: bool
    dictionary_bytes: int  # 0: takes no dictionary
    commit: str

    def takes_block(self, kib):
        return (self.block_kib_min <= kib <= self.block_kib_max
                and (not self.powers_of_two or kib & (kib - 1) == 0))


def parse_list(text, program):
    """The entries of a list, in its order."""
    lines = text.splitlines()
    if not lines:
        raise ListError(f"{program} listed nothing")
    header = lines[0].split("\t")
    missing = [c for c in COLUMNS if c not in header]
    if missing:
        raise ListError(f"{program} lists no {', '.join(missing)} (its first line: {lines[0][:80]!r})")
    entries = []
    for line in lines[1:]:
        cells = dict(zip(header, line.split("\t")))
        try:
            entries.append(Entry(cells["kind"], cells["name"], int(cells["level_min"]),
                                 int(cells["level_max"]), int(cells["level_usual"]),
                                 int(cells["block_kib_min"]), int(cells["block_kib_max"]),
                                 cells["block_kib_powers_of_two"] == "yes",
                                 int(cells["dictionary_bytes"]), cells["commit"]))
        except (KeyError, ValueError):
            raise ListError(f"{program} lists a line that is not one of its entries: {line[:80]!r}")
    return entries


def _run(args, program, env=None):
    try:
        p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ListError(f"cannot run {program}: {getattr(e, 'strerror', None) or e}")
    if p.returncode != 0:
        raise ListError(f"{program} does not list what it runs (exit status {p.returncode}; built "
                        "before it could?)")
    return parse_list(p.stdout.decode("utf-8", errors="replace"), program)


def codecs_of(blocktally):
    """blocktally's own codecs."""
    env = dict(os.environ, **{LIST_VARIABLE: "1"})
    entries = _run([blocktally], blocktally, env)
    return [e for e in entries if e.kind == "codec"]


def everything_of(peers_program):
    """Every codec and peer of blocktally-peers' build."""
    return _run([peers_program, "--list"], peers_program)


def commit_of(entries, program):
    commits = {e.commit for e in entries}
    if len(commits) != 1:
        raise ListError(f"{program} lists no single commit ({', '.join(sorted(commits)) or 'none'})")
    return commits.pop()
