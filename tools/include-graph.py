#!/usr/bin/env python3
"""The include graph of the product code, checked against its layers.

Each folder is one layer and one library; a layer may include only itself and
the layers below it:

    core (0)  <-  midi (1)  <-  session (2)  <-  cli (3)  <-  app (4)
                  sim: core and midi only (a program beside the product)

and nothing may form a circle: a header and its source count as one unit, so
"a.cpp includes b.h while b.cpp includes a.h" is a circle too. The plain core
includes no framework header; only the windows (app/) include the
framework's graphics and widget modules.

    tools/include-graph.py            the folder graph and any fault (exit 1)
    tools/include-graph.py --dot      the unit graph, for Graphviz
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RANK = {"core": 0, "midi": 1, "session": 2, "cli": 3, "app": 4}
# Programs beside the product, and the layers each may use.
PROGRAMS = {"sim": {"core", "midi"}}
# Framework modules only the windows may include.
WIDGET_MODULES = ("juce_gui_basics", "juce_gui_extra", "juce_graphics")
SOURCE = {".h", ".hpp", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def product_files():
    for folder in list(RANK) + list(PROGRAMS):
        base = ROOT / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCE and "tests" not in path.relative_to(base).parts:
                yield path


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m:
                yield m.group(1), m.group(2)


def resolve(including, quote, name):
    """The project file an include names, or None for a system or framework header."""
    if quote != '"':
        return None
    for candidate in (including.parent / name, ROOT / name):
        if candidate.is_file():
            return candidate.resolve()
    return None


def folder_of(path):
    return path.relative_to(ROOT).parts[0]


def unit_of(path):
    return str(path.relative_to(ROOT).with_suffix(""))


def allowed(source_folder, target_folder):
    if source_folder in PROGRAMS:
        return target_folder == source_folder or target_folder in PROGRAMS[source_folder]
    if target_folder not in RANK:
        return False
    return RANK[target_folder] <= RANK[source_folder]


def circles(edges):
    """The strongly connected units of more than one (Tarjan), each sorted."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main(argv):
    faults = []
    unit_edges = defaultdict(set)
    folder_edges = defaultdict(int)
    for path in product_files():
        source_folder = folder_of(path)
        rel = path.relative_to(ROOT)
        for quote, name in includes(path):
            module = name.split("/")[0]
            if quote == "<" and module.startswith("juce_"):
                if source_folder == "core":
                    faults.append(f"{rel}: the plain core includes the framework (<{name}>)")
                elif module in WIDGET_MODULES and source_folder != "app":
                    faults.append(f"{rel}: widgets below the windows (<{name}>)")
                continue
            target = resolve(path, quote, name)
            if target is None:
                if quote == '"' and "/" in name and name.split("/")[0] in set(RANK) | set(PROGRAMS):
                    faults.append(f'{rel}: includes "{name}", which is not there')
                continue
            if ROOT not in target.parents:
                continue
            target_folder = folder_of(target)
            if target_folder not in RANK and target_folder not in PROGRAMS:
                continue  # generated or resource headers
            if not allowed(source_folder, target_folder):
                faults.append(f"{rel}: {source_folder}/ includes {target.relative_to(ROOT)} ({target_folder}/ is not below it)")
            if unit_of(path) != unit_of(target):
                unit_edges[unit_of(path)].add(unit_of(target))
            if source_folder != target_folder:
                folder_edges[(source_folder, target_folder)] += 1

    for component in circles(unit_edges):
        faults.append("a circle: " + " -> ".join(component + [component[0]]))

    if "--dot" in argv:
        print("digraph includes {")
        for source in sorted(unit_edges):
            for target in sorted(unit_edges[source]):
                print(f'  "{source}" -> "{target}";')
        print("}")
    else:
        print("Folders (an arrow: includes from; the count of include lines):")
        for (source, target), count in sorted(folder_edges.items()):
            print(f"  {source:8} -> {target:8} {count:4}")
    sys.stdout.flush()
    for fault in faults:
        print("FAULT:", fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} fault(s) in the include graph", file=sys.stderr)
        return 1
    print("No circle, no arrow back up.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
