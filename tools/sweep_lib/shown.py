"""Names (files, folders, paths) as the sweep writes them.

A name arrives as text decoded with surrogateescape (os.fsdecode, argv), so
a byte that is not UTF-8 is a lone surrogate U+DC80..U+DCFF. Three forms:

- shown_name: the terminal's, the charts' and (through md_text) the
  Markdown's: every control byte (0x00-0x1F, 0x7F) and every byte that is
  not UTF-8 as \\xHH, everything else as it is, as blocktally prints names.
- name_field: the reversible form of the CSV and the journal: the same, and
  a literal backslash written \\\\. name_bytes maps it back to the name's
  bytes: \\\\ is one backslash, \\xHH the byte HH, any other character its
  UTF-8 bytes.
- md_text, md_code: shown_name in Markdown text (its punctuation that
  Markdown would read escaped with a backslash) and in a code span.
"""
import os
import re

_SHOWN = re.compile(r"[\x00-\x1f\x7f\ud800-\udfff]")
_FIELD = re.compile(r"[\\\x00-\x1f\x7f\ud800-\udfff]")
_ESCAPE = re.compile(r"\\(\\|x[0-9a-fA-F]{2})")
# Read by Markdown (GitHub's included) in running text: escapes, table cells,
# math, HTML, links, code spans.
_MARKDOWN = re.compile(r"([\\|$<>\[\]`])")


def _bytes_of(ch: str) -> bytes:
    """The bytes a character of a decoded name stands for."""
    return ch.encode("utf-8", "surrogateescape" if "\udc80" <= ch <= "\udcff" else "surrogatepass")


def _hex(ch: str) -> str:
    return "".join(f"\\x{b:02x}" for b in _bytes_of(ch))


def shown_name(text: str) -> str:
    """The text with every control character and every byte that is not
    UTF-8 as \\xHH: a file name can neither drive the terminal nor split a
    message's line, and always encodes."""
    return _SHOWN.sub(lambda m: _hex(m.group()), text)


def name_field(name: str) -> str:
    """The reversible form of a name: shown_name's, with a backslash as \\\\."""
    return _FIELD.sub(lambda m: "\\\\" if m.group() == "\\" else _hex(m.group()), name)


def name_bytes(field: str) -> bytes:
    """The bytes of the name a name_field stands for."""
    out = bytearray()
    at = 0
    for m in _ESCAPE.finditer(field):
        out += field[at:m.start()].encode("utf-8", "surrogatepass")
        code = m.group(1)
        out += b"\\" if code == "\\" else bytes([int(code[1:], 16)])
        at = m.end()
    out += field[at:].encode("utf-8", "surrogatepass")
    return bytes(out)


def name_of(field: str) -> str:
    """The name (as the os module takes it) of a name_field."""
    return os.fsdecode(name_bytes(field))


def md_text(text: str) -> str:
    """Text shown in Markdown (a heading, a list item, a table cell) as
    shown_name shows it, whatever its punctuation."""
    return _MARKDOWN.sub(r"\\\1", shown_name(text))


def md_code(text: str) -> str:
    """A code span holding shown_name(text), fenced by more backticks than
    any run of them inside (not for table cells: a | would split one)."""
    shown = shown_name(text)
    fence = "`" * (max((len(r) for r in re.findall("`+", shown)), default=0) + 1)
    pad = " " if shown.startswith("`") or shown.endswith("`") else ""
    return f"{fence}{pad}{shown}{pad}{fence}"
