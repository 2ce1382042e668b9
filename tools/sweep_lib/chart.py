"""chart.png: ratio against compression speed (log scale), one panel per
block size, one series per codec with its levels as points, peers in grey."""
import math

from .results import PEER_SUFFIX

# The five codecs keep their colours across panels and sweeps.
CODEC_COLOURS = {"zstd": "tab:blue", "zstddict": "tab:cyan", "zstddate": "tab:purple",
                 "ppmd": "tab:red", "qlfc": "tab:green"}
# Peers in greys, told apart by their markers.
PEER_STYLES = {"deflate": ("0.35", "s"), "libdeflate": ("0.5", "P"), "bzip2": ("0.55", "^"),
               "xz": ("0.15", "D"), "lz4": ("0.45", "v"), "lz4hc": ("0.6", "<"),
               "brotli": ("0.25", "*"), "snappy": ("0.65", "X"), "zstdframe": ("0.3", "p"),
               "zstdframedict": ("0.4", "h")}
OTHER_COLOURS = ["tab:orange", "tab:brown", "tab:pink", "tab:olive"]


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


def draw_chart(path, rows, title):
    """Writes the chart; raises ImportError when matplotlib is missing."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    blocks = sorted({r.block_kib for r in rows})
    ncols = 2 if len(blocks) == 4 else min(3, max(1, len(blocks)))
    nrows = max(1, math.ceil(len(blocks) / ncols))
    fig, axes = plt.subplots(nrows, ncols, figsize=(max(8.0, 5.6 * ncols), 4.6 * nrows + 0.8),
                             squeeze=False)
    handles = {}
    others = iter(OTHER_COLOURS * 10)
    colours = {}
    for ax in axes.flat[len(blocks):]:
        ax.set_visible(False)
    for ax, block in zip(axes.flat, blocks):
        hidden = 0
        for label, series in _series([r for r in rows if r.block_kib == block]).items():
            shown = [r for r in series if math.isfinite(r.compress_mbps) and r.compress_mbps > 0
                     and math.isfinite(r.ratio)]
            hidden += len(series) - len(shown)
            if not shown:
                continue
            first = series[0]
            if first.peer:
                colour, marker = PEER_STYLES.get(label[:-len(PEER_SUFFIX)], ("0.5", "o"))
                style = dict(color=colour, marker=marker, linestyle="--", linewidth=1,
                             markersize=5)
            else:
                if label not in colours:
                    colours[label] = CODEC_COLOURS.get(label) or next(others)
                style = dict(color=colours[label], marker="o", linestyle="-", linewidth=1.5,
                             markersize=6)
            (line,) = ax.plot([r.compress_mbps for r in shown], [r.ratio for r in shown], **style)
            handles.setdefault(label, line)
            for r in shown:
                ax.annotate(str(r.level), (r.compress_mbps, r.ratio), textcoords="offset points",
                            xytext=(4, 3), fontsize=7, color=style["color"])
        ax.set_xscale("log")
        ax.set_title(f"{block} KiB blocks")
        ax.set_xlabel("compression speed, MB/s (log scale)")
        ax.set_ylabel("ratio (input / compressed)")
        ax.grid(True, which="both", alpha=0.3)
        if hidden:
            ax.text(0.01, 0.01, f"{hidden} run(s) without a measurable speed not shown",
                    transform=ax.transAxes, fontsize=7, color="0.3")
    fig.suptitle(title + "\nnumbers at the points are levels", fontsize=11)
    per_row = 3 if ncols == 1 else 8
    legend_rows = math.ceil(len(handles) / per_row)
    if handles:
        # Legend order is first appearance, so codecs of a later panel that
        # an earlier one lacked come last; sort to the series order instead.
        order = list(_series(rows))
        labels = sorted(handles, key=order.index)
        fig.legend([handles[k] for k in labels], labels, loc="lower center",
                   ncol=min(len(labels), per_row), fontsize=8, frameon=False)
    bottom = 0.045 * legend_rows / nrows
    fig.tight_layout(rect=(0, bottom + 0.01, 1, 0.94 if nrows > 1 else 0.92))
    fig.savefig(path, dpi=110)
    plt.close(fig)
