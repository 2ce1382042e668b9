"""What results.md says around its tables: headings, the notes and the lines
of the skipped and failed runs, in one place. Every function returns
Markdown; names in its arguments are plain text, escaped here."""
from typing import Iterable, Optional, Sequence, Union

from . import corpus
from .details import VARIABLE as DETAILS_VARIABLE
from .programs import DICTIONARY_VARIABLE, Entry
from .records import VARIABLE as RECORDS_VARIABLE
from .results import NO_FIGURE, TRAINED, Skip, phrase, size_text, summary_name
from .shown import md_code, md_text
from .training import file_name, what_trained

FIXED_BLOCKS = "Fixed blocks"
SKIPPED = "Skipped (refused by blocktally or blocktally-peers)"
FAILED = "Failed"


def records_heading(label: str) -> str:
    return f"Records: {label}"


def beside_none_heading(title: str) -> str:
    return f"{title}: dictionaries beside none"


def summary_heading(files: int) -> str:
    return summary_name(files)[1:-1].capitalize()


def title_what(total_bytes: int, rounds: int, attempts: int, min_time: Optional[float]) -> str:
    """What follows the name of what was swept in the titles."""
    what = f" ({total_bytes:,} bytes), {rounds} round{'s' if rounds > 1 else ''} of " \
           f"the best of {attempts} attempt" + ("s" if attempts > 1 else "")
    if min_time is not None:
        what += f", more where a run's passes took under {min_time:g} s"
    return what


def rounds_line(rounds: int, seed: int, order: str, calibrated: bool) -> str:
    line = (f"Rounds: {rounds}, the first in the planned order (block size by block size), "
            f"{order} (`--seed {seed}` repeats the order)" if order else
            "Rounds: 1, in the planned order")
    if calibrated:
        line += "; the attempts chosen in a calibration run before the rounds"
    return line


def records_note(given: str, label: str, lines: Iterable[str]) -> str:
    return (f"Records ({md_code('--records ' + given)}): {md_text(label)}, each coded on its own "
            f"after the codec's reset ({RECORDS_VARIABLE}); their rows have tables, a frontier and "
            "chart panels of their own, apart from fixed blocks. " +
            "; ".join(md_text(line) for line in lines) + ".")


def _framing_words(listed: Sequence[Entry]) -> tuple[str, str]:
    """(who has no method byte, the payload's framing per record), from the
    framing each entry lists: 5 is the length and the method byte."""
    bare = [e for e in listed if e.framing == 4]
    method = "method byte" + (f", all {'codecs' if all(not e.peer for e in bare) else 'entries'} "
                              f"but {phrase([e.name for e in bare])}" if bare else "")
    others: dict[int, list[str]] = {}
    for e in listed:
        if e.framing != 5:
            others.setdefault(e.framing, []).append(e.name)
    per_record = "5 bytes a record" + "".join(f", {n} for {phrase(names)}"
                                              for n, names in others.items())
    return method, per_record


def standing_notes(listed: Sequence[Entry]) -> list[str]:
    """What every results.md says of its figures."""
    method, per_record = _framing_words(listed)
    return [
        f"Ratio: input bytes / compressed bytes, every block counted with its 4-byte length "
        f"(and {method}). Payload bytes: the compressed bytes without that framing "
        f"({per_record}), from the details file or else counted from the records. Speeds in "
        "MB/s (2^20 bytes per second) of each round's fastest pass, as blocktally prints them: "
        "the median over the rounds, and ± half the range (max - min) over the median.",
        "Peers (dashed lines in the chart): libraries beside blocktally's codecs, run by "
        "blocktally-peers in the same run frame at their own levels: the same blocks, records "
        "(length, method byte, payload or the stored block), timing and round-trip check.",
        "Frontier, per block size (and per record cut), with each speed known as [min, max] over "
        "the rounds: C where no other run has a ratio at least as high and a max compression "
        "speed at least this run's min (none can beat it even within noise); C~ where no other "
        "run clearly beats it (a ratio at least as high and a min speed above this one's max, or "
        "a higher ratio and a min speed at least this one's max) but it is not a clear C: within "
        "noise it may or may not be on the frontier; D and D~ the same for decompression speed. "
        "A run that failed in a round takes no part.",
        "State bytes, decode µs per block (p50 / p99) and setup µs per block (resetting the "
        "codec before a block, compress / decompress) come from the details file each run "
        f"writes ({DETAILS_VARIABLE}): warm-cache figures from one extra untimed pass (a store "
        "that reads one record cold pays more); \"inside coding\" where the codec's reset runs "
        f"inside its coding call; {NO_FIGURE} where the program wrote none.",
    ]


def built_in_note(names: list[str]) -> str:
    """names: the entries that ran with the built-in dictionary."""
    return (f"The built-in dictionary ({phrase(names)} without a dictionary of your own) was "
            "trained on the project's synthetic sample: on other data it usually makes records "
            "larger than no dictionary. To train dictionaries on your own records and measure "
            "them beside none, in one command: `tools/sweep FILE --records lines "
            "--train-dictionary --dictionary-sizes 1K,4K` (or train one alone: "
            "`BLOCKTALLY_RECORDS=lines blocktally-peers --train-dictionary my.dict 4K FILE`, then "
            "`BLOCKTALLY_DICTIONARY=my.dict`).")


def beside_none_note(pairs: list[tuple[str, str]]) -> str:
    """pairs: (entry with a dictionary, its partner without one)."""
    said = ", ".join(f"every {d} run beside the {p} run" + (" of its level" if i == 0 else "")
                     for i, (d, p) in enumerate(pairs))
    return (f"Dictionaries beside none: {said}, with the dictionary's size and how many bytes it "
            "saves; a dictionary that makes the records larger than none is marked **loses**.")


def caller_dictionary_note(names: list[str], path: str) -> str:
    return (f"{DICTIONARY_VARIABLE} was set: {phrase(names)} used {md_code(path)} in place of the "
            "built-in dictionary.")


SUMMARY_NOTE = (
    "Summary: every file's bytes in and out added up, in each round speeds over the total time "
    "of the files' fastest passes, and their median and spread over the rounds; the state bytes "
    "of the largest file, decode p50 and setup the median over the files, p99 the worst file's; "
    "the charts show the summary.")


def partial_note(partial: list[tuple[str, int, Union[int, str]]]) -> str:
    """The combinations a summary leaves out: (label, level, block KiB or cut)."""
    return ("Not in the summary (not measured on every file in a round): " +
            md_text(", ".join(f"{c} level {lv} with " +
                              (f"{b} KiB blocks" if isinstance(b, int) else f"records {b}")
                              for c, lv, b in partial)))


def frontier_note(clear: int, noisy: int, rows: int) -> str:
    return f"Frontier: {clear + noisy} marks over {rows} rows, {noisy} of them within noise (~)."


def unreadable_note(items: list[str]) -> str:
    return ("Details files the sweep could not read (their figures are not shown): " +
            md_text("; ".join(items)))


def interrupted_note(stopped_in: str) -> str:
    return f"**Interrupted** in the {stopped_in}: this sweep did not run to the end."


def training_note(how: str, samples: str, trainings: Iterable[corpus.Training],
                  unusable: Iterable[int]) -> str:
    """The dictionaries trained, size by size."""
    lines = []
    for t in trainings:
        if t.trained:
            line = f"- {size_text(t.size)}: trained, {md_code(file_name(t.size))} {what_trained(t)}"
        else:
            line = f"- {size_text(t.size)}: **not trained**: {md_text(t.message)}"
        line += f"; {md_code(t.command)}"
        if t.warnings:
            line += "; zstd said: " + " ".join(f"\"{md_text(w)}\"" for w in t.warnings)
        lines.append(line)
    lines += [f"- {size_text(n)}: not trained: larger than any entry swept can use"
              for n in unusable]
    head = (f"Dictionaries: {md_text(how)}, {samples}, with blocktally-peers "
            "--train-dictionary (libzstd's fastCover trainer). Runs marked "
            f"`+{TRAINED} SIZE` use the dictionary trained for that size through "
            f"{DICTIONARY_VARIABLE}. No measured byte was trained on. By size:")
    return head + "\n\n" + "\n".join(lines)


def samples_text(records: bool, sample_kib: int, blocks_too: bool) -> str:
    """What one training sample is."""
    text = "a sample per record" if records else f"a sample per block of {sample_kib} KiB"
    if records and blocks_too:
        text += (" (the fixed blocks use the same dictionaries; one trained on blocks, by the "
                 "same sweep without --records, may suit them better)")
    return text


# The lines of the skipped runs (plain text: the writers escape them).

def skip_lines(skipped: Iterable[Skip]) -> list[str]:
    """One line per entry and reason: a codec not built yet refuses every
    combination, a block size it does not support every level."""
    groups: dict[tuple[str, str], tuple[dict[int, None], dict[Union[int, str], None]]] = {}
    for s in skipped:
        levels, blocks = groups.setdefault((s.label, s.why), ({}, {}))
        levels[s.level] = blocks[s.where] = None

    def where(blocks: Iterable[Union[int, str]]) -> str:
        sizes = [str(b) for b in blocks if isinstance(b, int)]
        return " and ".join(([f"{','.join(sizes)} KiB blocks"] if sizes else []) +
                            [b for b in blocks if isinstance(b, str)])
    return [f"{label} level{'s' if len(levels) > 1 else ''} {','.join(map(str, levels))} with "
            f"{where(blocks)}: {why}"
            for (label, why), (levels, blocks) in groups.items()]


def not_trained_line(users: list[str], size: int, message: str) -> str:
    return f"{' and '.join(users)} with a {size_text(size)} dictionary: not trained: {message}"


def too_large_line(label: str, sizes: list[int], most: int) -> str:
    """An entry left without the dictionaries it cannot use."""
    return (f"{label} with the {phrase([size_text(n) for n in sizes])} "
            f"dictionar{'y' if len(sizes) == 1 else 'ies'}: larger than the {size_text(most)} it "
            "can use")
