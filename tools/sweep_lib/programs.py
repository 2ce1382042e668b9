"""What the programs say they run: `blocktally-peers --list` (every codec and
peer of its build) and blocktally's own codecs (BLOCKTALLY_LIST set), each
a tab-separated table with a header line and the commit of the build in
every row. Everything the sweep knows of an entry comes from there: its
levels, block sizes, record framing, dictionary partner, the levels a
default sweep runs, the built-in dictionary's size and the largest
dictionary it can use. The sweep measures only a pair of programs built
from the same commit."""
import os
import subprocess
from dataclasses import dataclass
from typing import Optional

LIST_VARIABLE = "BLOCKTALLY_LIST"
DICTIONARY_VARIABLE = "BLOCKTALLY_DICTIONARY"  # the dictionary of the entries that take one
COLUMNS = ("kind", "name", "level_min", "level_max", "level_usual", "block_kib_min", "block_kib_max",
           "block_kib_powers_of_two", "dictionary_bytes", "commit", "framing", "partner",
           "sweep_levels", "train_levels", "dictionary_max_bytes")
NONE = "-"  # an empty cell of the list
CODEC, PEER = "codec", "peer"


class ListError(Exception):
    pass


@dataclass(frozen=True)
class Entry:
    kind: str  # CODEC or PEER
    name: str
    level_min: int
    level_max: int
    level_usual: int
    block_kib_min: int
    block_kib_max: int
    powers_of_two: bool
    dictionary_bytes: int  # the built-in dictionary's bytes it takes; 0: none
    commit: str
    framing: int = 5       # bytes of framing per record
    partner: str = ""      # the entry it is measured beside without a dictionary; "": none
    sweep_levels: tuple[int, ...] = ()  # what a default sweep runs
    train_levels: tuple[int, ...] = ()  # ... where dictionaries are trained
    dictionary_max_bytes: int = 0       # the largest dictionary it can use; 0: takes none
    position: int = 0      # its place in the list: what keeps its colour from sweep to sweep

    @property
    def peer(self) -> bool:
        return self.kind == PEER

    @property
    def takes_dictionary(self) -> bool:
        return self.dictionary_max_bytes > 0

    def takes_block(self, kib: int) -> bool:
        return (self.block_kib_min <= kib <= self.block_kib_max
                and (not self.powers_of_two or kib & (kib - 1) == 0))


def _levels(cell: str) -> tuple[int, ...]:
    return () if cell == NONE else tuple(int(v) for v in cell.split(","))


def parse_list(text: str, program: str) -> list[Entry]:
    """The entries of a list, in its order."""
    lines = text.splitlines()
    if not lines:
        raise ListError(f"{program} listed nothing")
    header = lines[0].split("\t")
    missing = [c for c in COLUMNS if c not in header]
    if missing:
        raise ListError(f"{program} lists no {', '.join(missing)} (its first line: {lines[0][:80]!r})")
    entries = []
    for position, line in enumerate(lines[1:]):
        cells = dict(zip(header, line.split("\t")))
        try:
            entries.append(Entry(
                kind=cells["kind"], name=cells["name"], level_min=int(cells["level_min"]),
                level_max=int(cells["level_max"]), level_usual=int(cells["level_usual"]),
                block_kib_min=int(cells["block_kib_min"]),
                block_kib_max=int(cells["block_kib_max"]),
                powers_of_two=cells["block_kib_powers_of_two"] == "yes",
                dictionary_bytes=int(cells["dictionary_bytes"]), commit=cells["commit"],
                framing=int(cells["framing"]),
                partner="" if cells["partner"] == NONE else cells["partner"],
                sweep_levels=_levels(cells["sweep_levels"]),
                train_levels=_levels(cells["train_levels"]),
                dictionary_max_bytes=int(cells["dictionary_max_bytes"]), position=position))
        except (KeyError, ValueError):
            raise ListError(f"{program} lists a line that is not one of its entries: {line[:80]!r}")
    return entries


def _run(args: list[str], program: str, env: Optional[dict[str, str]] = None) -> list[Entry]:
    try:
        p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ListError(f"cannot run {program}: {getattr(e, 'strerror', None) or e}")
    if p.returncode != 0:
        raise ListError(f"{program} does not list what it runs (exit status {p.returncode}; built "
                        "before it could?)")
    return parse_list(p.stdout.decode("utf-8", errors="replace"), program)


def codecs_of(blocktally: str, name: Optional[str] = None) -> list[Entry]:
    """blocktally's own codecs (first in blocktally-peers' list too, in the
    same order: their positions are the same in both); name: how messages
    name the program."""
    env = dict(os.environ, **{LIST_VARIABLE: "1"})
    entries = _run([blocktally], name or blocktally, env)
    return [e for e in entries if e.kind == CODEC]


def everything_of(peers_program: str, name: Optional[str] = None) -> list[Entry]:
    """Every codec and peer of blocktally-peers' build."""
    return _run([peers_program, "--list"], name or peers_program)


def commit_of(entries: list[Entry], program: str) -> str:
    commits = {e.commit for e in entries}
    if len(commits) != 1:
        raise ListError(f"{program} lists no single commit ({', '.join(sorted(commits)) or 'none'})")
    return commits.pop()
