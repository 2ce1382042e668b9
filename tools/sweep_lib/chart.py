"""chart.png: per block size, two panels side by side: ratio against
compression speed and ratio against decompression speed (log scales), one
series per codec with its levels as points, peers in grey, and the Pareto
frontier of each panel marked."""
import math

from .results import PEER_SUFFIX, frontier

# The five codecs keep their colours across panels and sweeps.
CODEC_COLOURS = {"zstd": "tab:blue", "zstddict": "tab:cyan", "zstddate": "tab:purple",
                 "ppmd": "tab:red", "qlfc": "tab:green"}
# Peers in greys, told apart by their markers.
PEER_STYLES = {"deflate": ("0.35", "s"), "libdeflate": ("0.5", "P"), "bzip2": ("0.55", "^"),
               "xz": ("0.15", "D"), "lz4": ("0.45", "v"), "lz4hc": ("0.6", "<"),
               "brotli": ("0.25", "*"), "snappy": ("0.65", "X"), "zstdframe": ("0.3", "p"),
               "zstdframedict": ("0.4", "h")}
OTHER_COLOURS = ["tab:orange", "tab:brown", "tab:pink", "tab:olive"]
SPEEDS = (("compress_mbps", "compression"), ("decompress_mbps", "decompression"))


def _series(rows):
    """{label: [rows sorted by level]}: the codecs in their usual order, then
    any other codec, then the peers."""
    known = list(CODEC_COLOURS) + [p + PEER_SUFFIX for p in PEER_STYLES]

    def key(r):
        return (r.peer, known.index(r.codec) if r.codec in known else len(known), r.codec,
                r.level)
    out = {}
    for r in sorted(rows, key=key):
        out.setdefault(r.codec, []).append(r)
    return out


def _shown(r, speed):
    v = getattr(r, speed)
    return math.isfinite(v) and v > 0 and math.isfinite(r.ratio)


def _panel(ax, rows, speed, what, styles, handles):
    """One panel; returns how many rows it could not show."""
    hidden = 0
    for label, series in _series(rows).items():
        shown = [r for r in series if _shown(r, speed)]
        hidden += len(series) - len(shown)
        if not shown:
            continue
        style = styles[label]
        (line,) = ax.plot([getattr(r, speed) for r in shown], [r.ratio for r in shown], **style)
        handles.setdefault(label, line)
        for r in shown:
            ax.annotate(str(r.level), (getattr(r, speed), r.ratio), textcoords="offset points",
                        xytext=(4, 3), fontsize=7, color=style["color"])
    plotted = [r for r in rows if _shown(r, speed)]
    best = sorted((plotted[i] for i in frontier([(r.ratio, getattr(r, speed)) for r in plotted])),
                  key=lambda r: getattr(r, speed))
    if best:
        (ring,) = ax.plot([getattr(r, speed) for r in best], [r.ratio for r in best],
                          color="black", linestyle=":", linewidth=1, marker="o", markersize=11,
                          markerfacecolor="none", markeredgewidth=1.2, zorder=0)
        handles.setdefault("Pareto frontier", ring)
    ax.set_xscale("log")
    ax.set_xlabel(f"{what} speed, MB/s (log scale)")
    ax.set_ylabel("ratio (input / compressed)")
    ax.grid(True, which="both", alpha=0.3)
    return hidden


def _styles(rows):
    styles, others = {}, iter(OTHER_COLOURS * 10)
    for label, series in _series(rows).items():
        if series[0].peer:
            colour, marker = PEER_STYLES.get(label[:-len(PEER_SUFFIX)].split("+")[0], ("0.5", "o"))
            if "+" in label:
                marker = "o"
            styles[label] = dict(color=colour, marker=marker, linestyle="--", linewidth=1,
                                 markersize=5)
        else:
            colour = CODEC_COLOURS.get(label) or next(others)
            styles[label] = dict(color=colour, marker="o", linestyle="-", linewidth=1.5,
                                 markersize=6)
    return styles


def draw_chart(path, rows, title):
    """Writes the chart; raises ImportError when matplotlib is missing."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    blocks = sorted({r.block_kib for r in rows})
    nrows = max(1, len(blocks))
    fig, axes = plt.subplots(nrows, 2, figsize=(13.0, 4.4 * nrows + 1.0), squeeze=False)
    styles = _styles(rows)
    handles = {}
    for (left, right), block in zip(axes, blocks):
        mine = [r for r in rows if r.block_kib == block]
        for ax, (speed, what) in zip((left, right), SPEEDS):
            hidden = _panel(ax, mine, speed, what, styles, handles)
            ax.set_title(f"{block} KiB blocks: ratio against {what} speed")
            if hidden:
                ax.text(0.01, 0.01, f"{hidden} run(s) without a measurable speed not shown",
                        transform=ax.transAxes, fontsize=7, color="0.3")
    fig.suptitle(title + "\nnumbers at the points are levels; ringed points: the Pareto "
                 "frontier of the panel", fontsize=11)
    per_row = 7
    legend_rows = math.ceil(len(handles) / per_row)
    if handles:
        order = list(_series(rows)) + ["Pareto frontier"]
        labels = sorted(handles, key=order.index)
        fig.legend([handles[k] for k in labels], labels, loc="lower center",
                   ncol=min(len(labels), per_row), fontsize=8, frameon=False)
    height = 4.4 * nrows + 1.0
    bottom = 0.3 * legend_rows / height
    fig.tight_layout(rect=(0, bottom + 0.01, 1, 1 - 0.75 / height))
    fig.savefig(path, dpi=110)
    plt.close(fig)
