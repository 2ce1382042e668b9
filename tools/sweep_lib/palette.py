"""The colour and marker of every entry in every chart, by its position in
the programs' list (blocktally's codecs first, then the peers, as
blocktally-peers --list gives them): an entry keeps its look from sweep to
sweep whatever else is swept, and a new peer takes the next place without a
line here. The colours are distinct over the first len(COLOURS) places,
the (colour, marker) pairs over many more."""

COLOURS = ("tab:blue", "tab:cyan", "tab:purple", "tab:red", "tab:green", "tab:orange",
           "darkgoldenrod", "tab:brown", "black", "tab:pink", "mediumvioletred", "tab:olive",
           "tab:gray", "midnightblue", "teal", "darkorange", "slategray", "olivedrab",
           "indianred", "darkviolet", "steelblue", "crimson", "saddlebrown", "darkcyan",
           "royalblue", "yellowgreen", "orchid", "sienna", "cadetblue")
# Their count is prime to the colours', so that pairs repeat late.
MARKERS = ("o", "s", "^", "D", "v", "P", "<", "*", "X", "p", "h", ">", "d", "H")


def colour(position: int) -> str:
    return COLOURS[position % len(COLOURS)]


def marker(position: int, k: int = 0) -> str:
    """The entry's marker; k > 0: that of its k-th dictionary after the first,
    so that an entry's dictionaries of several sizes can be told apart."""
    return MARKERS[(position + k) % len(MARKERS)]
