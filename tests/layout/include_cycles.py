#!/usr/bin/env python3
"""Fails when the includes of src/ and programs/ go round in a circle.

Two graphs are checked, both made of the quoted includes that name a file of
those trees:
  - folders: src/driver, src/ppmd, programs/common, ... (a folder that
    includes a header of another which, directly or not, includes one of its
    own);
  - units: a header and the source of the same stem (driver/record_cut.h and
    .cpp) are one unit, so that record_cut.cpp including run_frame.h while
    run_frame.cpp includes record_cut.h is a circle though no header
    includes itself.
Every circle found is printed, shortest first; the exit status is 1 when
there is one that is not known (KNOWN below, each with why it is still
there), 0 otherwise.

  include_cycles.py ROOT
"""
import os
import re
import sys

TREES = ("src", "programs")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".cpp", ".S", ".in")

# Circles that another change removes; each is a frozenset of unit names.
KNOWN: set = set()


def files(root):
    for tree in TREES:
        for folder, _, names in os.walk(os.path.join(root, tree)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def unit_of(path):
    stem = path
    for suffix in (".cpp.in", ".h", ".cpp", ".S"):
        if stem.endswith(suffix):
            return stem[: -len(suffix)]
    return stem


def folder_of(path):
    return os.path.dirname(path)


def resolve(root, name):
    for tree in TREES:
        candidate = os.path.join(tree, name)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def edges(root):
    """(from file, to file) for every include of a file of the trees."""
    out = []
    for path in files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            target = resolve(root, name)
            if target is not None and target != path:
                out.append((path, target))
    return out


def graph(pairs, key):
    g = {}
    for a, b in pairs:
        ka, kb = key(a), key(b)
        if ka != kb:
            g.setdefault(ka, set()).add(kb)
            g.setdefault(kb, set())
    return g


def components(g):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(g[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                members.append(w)
                if w == v:
                    break
            if len(members) > 1:
                found.append(frozenset(members))

    sys.setrecursionlimit(10000)
    for v in sorted(g):
        if v not in index:
            visit(v)
    return found


def shortest_circle(g, members):
    """One shortest circle through the component, as a list of nodes."""
    best = None
    for start in sorted(members):
        # Breadth-first from start back to start, inside the component.
        paths = {start: [start]}
        queue = [start]
        while queue:
            v = queue.pop(0)
            for w in sorted(g[v]):
                if w not in members:
                    continue
                if w == start:
                    circle = paths[v] + [start]
                    if best is None or len(circle) < len(best):
                        best = circle
                    queue = []
                    break
                if w not in paths:
                    paths[w] = paths[v] + [w]
                    queue.append(w)
    return best


def which_includes(pairs, key, a, b):
    return sorted(f"{x} includes {y}" for x, y in pairs if key(x) == a and key(y) == b)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    pairs = edges(root)
    bad = 0
    for what, key in (("folders", folder_of), ("units", unit_of)):
        g = graph(pairs, key)
        for members in sorted(components(g), key=lambda m: (len(m), sorted(m))):
            known = what == "units" and members in KNOWN
            print(f"{'known' if known else 'CIRCLE'} among {what}: {', '.join(sorted(members))}")
            print(f"    for one: {' -> '.join(shortest_circle(g, members))}")
            for a in sorted(members):
                for b in sorted(g[a] & members):
                    for line in which_includes(pairs, key, a, b):
                        print(f"    {line}")
            if not known:
                bad += 1
    folders = graph(pairs, folder_of)
    # A known unit circle inside one folder is no folder circle; a known
    # one that is gone leaves a line in KNOWN that can go too.
    units = graph(pairs, unit_of)
    live = set(components(units))
    for members in sorted(KNOWN - live, key=sorted):
        print(f"note: the known circle {' and '.join(sorted(members))} is gone; its line in KNOWN can go")
    print(f"{len(pairs)} includes, {len(folders)} folders, {len(units)} units: "
          f"{bad} circle{'s' if bad != 1 else ''} not known")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
