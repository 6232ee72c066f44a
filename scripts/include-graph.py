#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails when the includes between folders
go round in a circle or when base/ includes anything of ours from another folder.

    scripts/include-graph.py [--files] [SRC_DIR]

Every folder directly under SRC_DIR (default: the checkout's src/) is one node; its subfolders
belong to it (platform/linux is platform). An #include is one of ours when it resolves to a
file of the tree the way the compiler finds it: a quoted name first beside the including
file, then any name under SRC_DIR, or under the configure step's output when SRC_DIR holds
its template (app/deployment.h from app/deployment.h.in). A system header that shares a
folder's name, such as <net/if.h>, is not ours. Templates (*.h.in, *.cpp.in) are read as
sources of their folder.

The graph is printed one folder a line, each after every folder it includes, and
--files lists under each edge the includes that make it. Exit status: 0 when the graph has
no cycle and base/ includes only itself, 1 otherwise (the offending includes go to standard
error), 2 when SRC_DIR is not a folder.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TOP = "(top)"  # files directly in SRC_DIR, outside every folder


def is_source(name):
    if name.endswith(".in"):
        name = name[: -len(".in")]
    return name.endswith(SOURCE_SUFFIXES)


def folder_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else TOP


def read_sources(src):
    """Yields (path relative to src, text) for every source file under src, in name order."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if is_source(name):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, src).replace(os.sep, "/"), f.read()


def resolve(src, including, kind, name):
    """The path relative to src of the file an include names, or None when it is not ours."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(name)
    for candidate in candidates:
        rel = os.path.normpath(candidate).replace(os.sep, "/")
        if rel.startswith("../") or rel == "..":
            continue
        full = os.path.join(src, rel)
        if os.path.isfile(full) or os.path.isfile(full + ".in"):
            return rel
    return None


def scan(src):
    """Returns (folders, edges): every folder holding sources, and for each pair of folders
    (from, to) the includes that make the edge, as (file, line number, include text)."""
    folders = set()
    edges = {}
    for rel, text in read_sources(src):
        here = folder_of(rel)
        folders.add(here)
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.group(1), m.group(2)
            target = resolve(src, rel, kind, name)
            if target is None:
                continue
            there = folder_of(target)
            if there != here:
                closing = '"' if kind == '"' else ">"
                edges.setdefault((here, there), []).append((rel, number, kind + name + closing))
    for a, b in edges:
        folders.update((a, b))
    return folders, edges


def strongly_connected(folders, out):
    """Tarjan's algorithm, iterative; returns the components of more than one folder."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(folders):
        if start in index:
            continue
        work = [(start, iter(sorted(out[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(out[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def one_cycle(component, out):
    """A shortest path from the component's first folder back to itself, inside it."""
    start = component[0]
    members = set(component)
    previous = {}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(out[node]):
            if child not in members:
                continue
            if child == start:
                path = [node]
                while path[-1] != start:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return [start, start]


def layered(folders, out):
    """The folders, each after every folder it includes (by depth, then name)."""
    depth = {}

    def depth_of(node, seen):
        if node not in depth:
            if node in seen:  # only reached when there is a cycle
                return 0
            seen.add(node)
            depth[node] = 1 + max((depth_of(d, seen) for d in out[node]), default=-1)
            seen.discard(node)
        return depth[node]

    for folder in folders:
        depth_of(folder, set())
    return sorted(folders, key=lambda f: (depth[f], f))


def main():
    default_src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src", nargs="?", default=default_src, help="the source folder")
    parser.add_argument("--files", action="store_true", help="list the includes of each edge")
    args = parser.parse_args()
    if not os.path.isdir(args.src):
        print(f"include-graph: {args.src} is not a folder", file=sys.stderr)
        return 2

    folders, edges = scan(args.src)
    out = {f: set() for f in folders}
    for a, b in edges:
        out[a].add(b)

    width = max((len(f) for f in folders), default=0)
    for folder in layered(folders, out):
        targets = " ".join(sorted(out[folder])) or "(nothing)"
        print(f"{folder:<{width}} -> {targets}")
        if args.files:
            for target in sorted(out[folder]):
                for rel, number, name in edges[(folder, target)]:
                    print(f"{'':<{width}}    {rel}:{number} {name}")

    failed = False
    for component in strongly_connected(folders, out):
        failed = True
        cycle = one_cycle(component, out)
        print(f"include-graph: the folders {', '.join(component)} include each other, "
              f"for one: {' -> '.join(cycle)}", file=sys.stderr)
        for a, b in zip(cycle, cycle[1:]):
            rel, number, name = edges[(a, b)][0]
            print(f"  {rel}:{number} includes {name}", file=sys.stderr)
    upward = sorted((k, v) for k, v in edges.items() if k[0] == "base")
    if upward:
        failed = True
        print("include-graph: base/ includes files of other folders:", file=sys.stderr)
        for _, found in upward:
            for rel, number, name in found:
                print(f"  {rel}:{number} includes {name}", file=sys.stderr)
    if failed:
        return 1
    print("include-graph: no cycle between folders; base/ includes nothing of ours outside itself")
    return 0


if __name__ == "__main__":
    sys.exit(main())
