"""Names (files, folders, paths) as the sweep's messages print them."""
import re

_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def shown_name(text):
    """The text with every control character (0x00-0x1F, 0x7F) as \\xHH, as
    blocktally prints names, and every other character as it is: a file name
    cannot drive the terminal or split a message's line."""
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)
