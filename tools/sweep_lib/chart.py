"""The charts of a sweep:

- chart.png: per record cut and per block size, ratio against compression
  speed and against decompression speed (log scales), one series per codec
  or peer drawn in speed order, each point's spread over the rounds as a
  whisker, the frontier ringed (a dashed ring where only within noise);
- ratio-by-block.png: ratio against block size, a line per codec and level
  (fixed blocks only);
- latency.png: decode time per block, p50 with a whisker to p99, per codec
  and level at each record cut and block size (only when the runs wrote
  details);
- dictionaries.png: per record cut and block size, every dictionary run's
  ratio beside the run of its level without one, the dictionary's size on
  its bar, the bars of dictionaries that lose to none marked.
Every draw_* function returns whether it wrote its file and raises
ImportError when matplotlib is missing."""
import math
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Optional

from . import palette
from .results import (BUILT_IN, PEER_SUFFIX, Group, Row, dictionary_order, frontier_kinds,
                      group_title, partners, size_text, versus)
from .shown import shown_name

SPEEDS = (("compress_mbps", "compression"), ("decompress_mbps", "decompression"))
FRONTIER = "Pareto frontier"
WITHIN_NOISE = "frontier within noise"
UNLISTED = 1 << 30  # the position of an entry the programs did not list: after the others

Style = dict[str, Any]


def _pyplot() -> Any:
    import matplotlib
    matplotlib.use("Agg")
    # Names are plain text: neither TeX nor mathtext reads a $ in them.
    matplotlib.rcParams["text.usetex"] = False
    import matplotlib.pyplot as plt
    return plt


# For every Text that holds a name (a title): drawn as it is, no math.
PLAIN = {"parse_math": False}


def _series(rows: Iterable[Row]) -> dict[str, list[Row]]:
    """{label: [rows sorted by level]}: the codecs, then the peers, each in
    the programs' order; an entry with dictionaries before its dictionaries'
    series, smallest first."""
    def key(r: Row) -> tuple:
        return (r.peer, UNLISTED if r.position is None else r.position, r.name,
                r.dictionary_bytes or 0 if "+" in r.codec else -1, r.codec, r.level)
    out: dict[str, list[Row]] = {}
    for r in sorted(rows, key=key):
        out.setdefault(r.codec, []).append(r)
    return out


def _styles(rows: Iterable[Row]) -> dict[str, Style]:
    """The look of every series: colour and marker by the entry's position
    (entries the programs did not list take the places after the last
    one); peers dashed; a dictionary's series dotted with hollow markers."""
    series = _series(rows)
    listed = [r.position for s in series.values() for r in s if r.position is not None]
    unlisted: dict[str, int] = {}
    styles: dict[str, Style] = {}
    dictionaries: dict[str, list[str]] = {}
    for label, mine in series.items():
        r = mine[0]
        position = r.position if r.position is not None else unlisted.setdefault(
            r.name, max(listed, default=-1) + 1 + len(unlisted))
        trained = "+" in label
        k = 0
        if trained:
            seen = dictionaries.setdefault(r.name, [])
            seen.append(label)
            k = len(seen) - 1
        colour = palette.colour(position)
        styles[label] = dict(color=colour, marker=palette.marker(position, k),
                             linestyle=":" if trained else "--" if r.peer else "-",
                             linewidth=1 if r.peer else 1.5, markersize=6,
                             markerfacecolor="white" if trained else colour)
    return styles


def _shown(r: Row, speed: str) -> bool:
    v = getattr(r, speed)
    return math.isfinite(v) and v > 0 and math.isfinite(r.ratio)


def _log_axis(axis: Any) -> None:
    """Log scale with the ticks between decades (2 and 5) labelled too."""
    from matplotlib.ticker import FuncFormatter, LogLocator
    axis.set_major_locator(LogLocator(base=10))
    axis.set_minor_locator(LogLocator(base=10, subs=(2.0, 5.0)))
    fmt = FuncFormatter(lambda v, _: f"{v:g}")
    axis.set_major_formatter(fmt)
    axis.set_minor_formatter(fmt)


class _Labels:
    """Places labels near their points without overlapping each other, the
    points, or the panel's edge; a label that fits nowhere is dropped unless
    it must be shown, then it takes the least crowded place."""

    OFFSETS = [(5, 4), (5, -11), (-11, 4), (-11, -11), (5, 12), (-11, 12), (5, -19),
               (-11, -19), (14, -4), (-20, -4)]

    def __init__(self, ax: Any, renderer: Any) -> None:
        self.ax, self.renderer = ax, renderer
        self.boxes: list[Any] = []
        self.frame = ax.get_window_extent(renderer)

    def avoid_points(self, xy: Iterable[tuple[float, float]], size: float = 7.0) -> None:
        from matplotlib.transforms import Bbox
        for x, y in xy:
            px, py = self.ax.transData.transform((x, y))
            self.boxes.append(Bbox.from_extents(px - size / 2, py - size / 2, px + size / 2,
                                                py + size / 2))

    def _cost(self, box: Any) -> float:
        inside = (box.x0 >= self.frame.x0 and box.x1 <= self.frame.x1 and
                  box.y0 >= self.frame.y0 and box.y1 <= self.frame.y1)
        overlap = sum(max(0.0, min(box.x1, b.x1) - max(box.x0, b.x0)) *
                      max(0.0, min(box.y1, b.y1) - max(box.y0, b.y0)) for b in self.boxes)
        return overlap + (0.0 if inside else 1e6)

    def place(self, text: str, xy: tuple[float, float], colour: str, must: bool = False
              ) -> None:
        ann = self.ax.annotate(text, xy, textcoords="offset points", xytext=self.OFFSETS[0],
                               fontsize=7, color=colour, zorder=5)
        best: Optional[tuple[float, tuple[int, int], Any]] = None
        for off in self.OFFSETS:
            ann.xyann = off
            box = ann.get_window_extent(self.renderer)
            cost = self._cost(box)
            if best is None or cost < best[0]:
                best = (cost, off, box)
            if cost == 0:
                break
        assert best is not None
        cost, off, box = best
        if cost > 0 and not must:
            ann.remove()
            return
        ann.xyann = off
        self.boxes.append(box)


def _panel(ax: Any, rows: list[Row], speed: str, what: str, styles: dict[str, Style],
           handles: dict[str, Any]) -> tuple[int, list[tuple[Row, str]]]:
    """One panel of chart.png, without its labels; returns (rows it could
    not show, [(row, frontier kind)] of the frontier)."""
    hidden = 0
    for label, series in _series(rows).items():
        shown = sorted((r for r in series if _shown(r, speed)), key=lambda r: getattr(r, speed))
        hidden += len(series) - len(shown)
        if not shown:
            continue
        style = styles[label]
        xs, ys = [getattr(r, speed) for r in shown], [r.ratio for r in shown]
        # The line faint, so that where a cluster's lines cross the points stay clear.
        ax.plot(xs, ys, color=style["color"], linestyle=style["linestyle"],
                linewidth=style["linewidth"], alpha=0.55, zorder=3)
        (line,) = ax.plot(xs, ys, **dict(style, linestyle="none"), zorder=3.5)
        handles.setdefault(label, ax.plot([], [], **style)[0])
        lo = [getattr(r, speed) - r.spread(speed)[0] for r in shown]
        hi = [r.spread(speed)[1] - getattr(r, speed) for r in shown]
        if any(v > 0 for v in lo + hi) and all(math.isfinite(v) for v in lo + hi):
            ax.errorbar([getattr(r, speed) for r in shown], [r.ratio for r in shown],
                        xerr=[lo, hi], fmt="none", ecolor=style["color"], elinewidth=0.8,
                        capsize=2, alpha=0.7, zorder=2)
    plotted = [r for r in rows if _shown(r, speed) and not r.failed]
    kinds = frontier_kinds([(r.ratio, *r.spread(speed)) for r in plotted])
    best = sorted(((plotted[i], k) for i, k in kinds.items()), key=lambda p: getattr(p[0], speed))
    if best:
        ax.plot([getattr(r, speed) for r, _ in best], [r.ratio for r, _ in best], color="black",
                linestyle=":", linewidth=0.8, zorder=1)
        for kind, name, dash in (("", FRONTIER, "solid"), ("~", WITHIN_NOISE, "dashed")):
            mine = [r for r, k in best if k == kind]
            if mine:
                ring = ax.scatter([getattr(r, speed) for r in mine], [r.ratio for r in mine],
                                  s=120, facecolors="none", edgecolors="black", linewidths=1.0,
                                  linestyles=dash, zorder=4)
                handles.setdefault(name, ring)
    ax.set_xscale("log")
    _log_axis(ax.xaxis)
    ax.set_xlabel(f"{what} speed, MB/s (log scale)")
    ax.set_ylabel("ratio (input / compressed)")
    ax.grid(True, which="major", alpha=0.35)
    ax.grid(True, which="minor", alpha=0.12)
    return hidden, best


def _label_panel(ax: Any, renderer: Any, rows: list[Row], speed: str, styles: dict[str, Style],
                 best: list[tuple[Row, str]]) -> None:
    """Levels at the frontier's points and at both ends of every line."""
    labels = _Labels(ax, renderer)
    shown = [r for r in rows if _shown(r, speed)]
    labels.avoid_points((getattr(r, speed), r.ratio) for r in shown)
    for r, _ in best:
        labels.place(str(r.level), (getattr(r, speed), r.ratio), styles[r.codec]["color"],
                     must=True)
    on = {id(r) for r, _ in best}
    for label, series in _series(shown).items():
        ordered = sorted(series, key=lambda r: getattr(r, speed))
        for r in {id(x): x for x in (ordered[0], ordered[-1])}.values():
            if id(r) not in on:
                labels.place(str(r.level), (getattr(r, speed), r.ratio), styles[label]["color"])


def _legend(fig: Any, handles: dict[str, Any], order: list[str], per_row: int = 6) -> int:
    labels = sorted(handles, key=lambda k: order.index(k) if k in order else len(order))
    fig.legend([handles[k] for k in labels], labels, loc="lower center",
               ncol=min(len(labels), per_row), fontsize=8, frameon=False)
    return math.ceil(len(labels) / per_row)


def _panel_title(group: Group, rows: list[Row]) -> str:
    """"8 KiB blocks", "a record per line (1 KiB block size)"."""
    title = shown_name(group_title(group))
    if group[0] == 0:
        blocks = sorted({r.block_kib for r in rows})
        title += f" ({'-'.join(map(str, (blocks[0], blocks[-1])[:len(blocks)]))} KiB block size)"
    return title


def draw_chart(path: str, rows: list[Row], title: str) -> bool:
    plt = _pyplot()
    groups = sorted({r.group for r in rows})
    nrows = max(1, len(groups))
    height = 4.8 * nrows + 1.4
    fig, axes = plt.subplots(nrows, 2, figsize=(14.0, height), squeeze=False)
    styles = _styles(rows)
    handles: dict[str, Any] = {}
    fronts: list[tuple[Any, list[Row], str, list[tuple[Row, str]]]] = []
    for (left, right), group in zip(axes, groups):
        mine = [r for r in rows if r.group == group]
        for ax, (speed, what) in zip((left, right), SPEEDS):
            hidden, best = _panel(ax, mine, speed, what, styles, handles)
            fronts.append((ax, mine, speed, best))
            ax.set_title(f"{_panel_title(group, mine)}: ratio against {what} speed",
                         fontsize=10, **PLAIN)
            if hidden:
                ax.text(0.01, 0.01, f"{hidden} run(s) without a measurable speed not shown",
                        transform=ax.transAxes, fontsize=7, color="0.3")
    fig.suptitle(title + "\nnumbers are levels (at the frontier and the ends of each line); "
                 "whiskers: min to max over the rounds; ringed: the frontier, a dashed ring "
                 "where only within noise", fontsize=10, **PLAIN)
    legend_rows = _legend(fig, handles, list(_series(rows)) + [FRONTIER, WITHIN_NOISE]) \
        if handles else 0
    fig.tight_layout(rect=(0, (0.28 * legend_rows + 0.1) / height, 1, 1 - 0.5 / height))
    renderer = fig.canvas.get_renderer()
    for ax, mine, speed, best in fronts:
        _label_panel(ax, renderer, mine, speed, styles, best)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def _end_labels(ax: Any, ends: list[tuple[str, tuple[float, float], str]], dpi: float) -> None:
    """Labels at the right end of lines, pushed apart vertically."""
    step = 9.0  # points between two labels
    placed: list[float] = []
    for text, (x, y), colour in sorted(ends, key=lambda e: e[1][1]):
        py = ax.transData.transform((x, y))[1] * 72 / dpi
        want = py if not placed or py - placed[-1] >= step else placed[-1] + step
        placed.append(want)
        ax.annotate(text, (x, y), xytext=(8, want - py), textcoords="offset points",
                    fontsize=7, color=colour, va="center",
                    arrowprops=dict(arrowstyle="-", color=colour, lw=0.4, alpha=0.6))


def draw_ratio_by_block(path: str, rows: list[Row], title: str) -> bool:
    """Ratio against block size: the codecs in one panel, the peers in
    another, a line per codec and level, labelled at its right end. Fixed
    blocks only: a record cut has no block size of its own."""
    rows = [r for r in rows if math.isfinite(r.ratio) and not r.cut]
    if not rows:
        return False
    plt = _pyplot()
    groups = [(g, [r for r in rows if r.peer == peer]) for g, peer in
              (("blocktally's codecs", False), ("peers", True))]
    groups = [(g, rs) for g, rs in groups if rs]
    fig, axes = plt.subplots(1, len(groups), figsize=(7.5 * len(groups), 6.5), squeeze=False)
    styles = _styles(rows)
    blocks = sorted({r.block_kib for r in rows})
    ends = []
    for ax, (group, mine) in zip(axes[0], groups):
        lines: dict[tuple[str, int], list[Row]] = {}
        for r in mine:
            lines.setdefault((r.codec, r.level), []).append(r)
        for (codec, level), line in lines.items():
            line.sort(key=lambda r: r.block_kib)
            style = dict(styles[codec])
            # A codec's higher levels darker, so that its lines can be told apart.
            levels = sorted({lv for c, lv in lines if c == codec})
            style["alpha"] = 0.5 + 0.5 * (levels.index(level) + 1) / len(levels)
            ax.plot([r.block_kib for r in line], [r.ratio for r in line], **style)
            last = line[-1]
            ends.append((ax, _name_level(line[-1]).replace(PEER_SUFFIX, ""),
                         (last.block_kib, last.ratio), style["color"]))
        ax.set_xscale("log", base=2)
        ax.set_xticks(blocks)
        ax.set_xticklabels([str(b) for b in blocks])
        ax.minorticks_off()
        ax.set_xlim(blocks[0] / 1.15, blocks[-1] * (2.2 if len(blocks) > 1 else 1.6))
        ax.set_xlabel("block size, KiB (log scale)")
        ax.set_ylabel("ratio (input / compressed)")
        ax.set_title(f"{group}: ratio against block size", fontsize=10, **PLAIN)
        ax.grid(True, alpha=0.3)
    fig.suptitle(title + "\na line per codec and level; higher: smaller records", fontsize=10,
                 **PLAIN)
    fig.tight_layout()
    for ax in axes[0]:
        _end_labels(ax, [(t, xy, c) for a, t, xy, c in ends if a is ax], fig.dpi)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def draw_latency(path: str, rows: list[Row], title: str) -> bool:
    """Decode time per block, per codec and level at each block size: p50
    as a point, a whisker to p99. Written only when some run had details."""
    def p50(r: Row) -> float:
        return (r.details.decode_p50_ns if r.details else None) or 0.0
    known = [r for r in rows if p50(r)]
    if not known:
        return False
    plt = _pyplot()
    groups = sorted({r.group for r in known})
    per_group = {g: sorted((r for r in known if r.group == g), key=p50) for g in groups}
    tallest = max(len(v) for v in per_group.values())
    height = 0.24 * tallest + 2.0
    fig, axes = plt.subplots(1, len(groups), figsize=(5.2 * len(groups), height), squeeze=False)
    styles = _styles(rows)
    for ax, group in zip(axes[0], groups):
        mine = per_group[group]
        for y, r in enumerate(mine):
            style = styles[r.codec]
            median = p50(r) / 1000
            worst = ((r.details.decode_p99_ns if r.details else None) or p50(r)) / 1000
            ax.plot([median, max(median, worst)], [y, y], color=style["color"], linewidth=1.2,
                    marker="|", markevery=[1], markersize=7)
            ax.plot([median], [y], marker=style["marker"], color=style["color"], markersize=6,
                    markerfacecolor=style["markerfacecolor"], linestyle="none")
        ax.set_yticks(range(len(mine)))
        ax.set_yticklabels([_name_level(r) for r in mine], fontsize=7)
        ax.set_ylim(-0.7, len(mine) - 0.3)
        ax.set_xscale("log")
        _log_axis(ax.xaxis)
        ax.set_xlabel("µs per block (log scale)")
        ax.set_title(_panel_title(group, mine), fontsize=10, **PLAIN)
        ax.grid(True, axis="x", which="both", alpha=0.25)
    fig.suptitle(title + "\ndecode time per block, reset included: p50 (point) to p99 (end "
                 "of the line); warm cache", fontsize=10, **PLAIN)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def _name_level(r: Row) -> str:
    """"zstd 19", "xz 6 (peer)"."""
    if r.codec.endswith(PEER_SUFFIX):
        return f"{r.codec[:-len(PEER_SUFFIX)]} {r.level}{PEER_SUFFIX}"
    return f"{r.codec} {r.level}"


def draw_dictionaries(path: str, rows: list[Row], title: str) -> bool:
    """Per record cut and block size, a group of bars per codec family and
    level: the run without a dictionary, then each dictionary's run, the
    dictionary's size under its bar; a dictionary that makes the records
    larger than none hatched and marked "loses". Written only when some
    dictionary run has its run without one."""
    paired = partners(rows)
    if not any(p is not None for p in paired.values()):
        return False
    plt = _pyplot()
    ordered = [r for r in dictionary_order(rows) if math.isfinite(r.ratio)]
    groups = sorted({r.group for r in ordered})
    widest = max(len([r for r in ordered if r.group == g]) for g in groups)
    height = 3.6 * len(groups) + 1.2
    fig, axes = plt.subplots(len(groups), 1, figsize=(max(7.0, 0.7 * widest + 3.0), height),
                             squeeze=False)
    styles = _styles(rows)
    for (ax,), group in zip(axes, groups):
        mine = [r for r in ordered if r.group == group]
        x, ticks, names, family = 0.0, [], [], None
        for r in mine:
            this = (r.peer, r.level, r.name if not r.dictionary else
                    next((p.name for p in [paired[id(r)]] if p is not None), r.name))
            if family is not None and this != family:
                x += 0.8  # a gap between the groups of bars
            family = this
            loses = r.dictionary and (versus(r, paired[id(r)]) or 0) > 1
            colour = styles[r.codec]["color"]
            ax.bar(x, r.ratio, width=0.8, color=colour if not r.dictionary else "white",
                   edgecolor=colour, hatch="//" if loses else None, linewidth=1.2)
            label = ("none" if not r.dictionary else
                     "built-in" if r.dictionary == BUILT_IN else
                     size_text(r.dictionary_bytes) if r.dictionary_bytes else "file")
            ax.text(x, r.ratio, f"{r.ratio:.2f}" + ("\nloses" if loses else ""), ha="center",
                    va="bottom", fontsize=7, color="firebrick" if loses else "0.2")
            ticks.append(x)
            names.append(f"{r.name} {r.level}\n{label}")
            x += 1.0
        ax.set_xticks(ticks)
        ax.set_xticklabels(names, fontsize=7)
        ax.set_ylabel("ratio (input / compressed)")
        ax.set_ylim(0, max(r.ratio for r in mine) * 1.18)
        ax.set_title(f"{_panel_title(group, mine)}: no dictionary, then each dictionary",
                     fontsize=10, **PLAIN)
        ax.grid(True, axis="y", alpha=0.3)
    fig.suptitle(title + "\nratio by dictionary (its size under each bar); hatched: larger "
                 "than with no dictionary", fontsize=10, **PLAIN)
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.5 / height))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


@dataclass(frozen=True)
class Chart:
    """A chart of the sweep: the file it goes to in --out, and what draws it
    (from the rows shown and the title; False: nothing to draw)."""
    file: str
    draw: Callable[[str, list[Row], str], bool]


# Every chart, each written on its own: a new one is one more line here.
CHARTS = (Chart("chart.png", draw_chart), Chart("ratio-by-block.png", draw_ratio_by_block),
          Chart("latency.png", draw_latency), Chart("dictionaries.png", draw_dictionaries))
