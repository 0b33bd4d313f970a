#!/usr/bin/env python3
"""Every #include "X/..." of a module names a module that the including module
declares in its CMakeLists.txt.

    check_includes.py [ROOT]              check, exit 1 on a problem
    check_includes.py --layers [ROOT]     print the layer drawing of src/
    check_includes.py --write-readme [ROOT]  put that drawing into README.md

Modules are the pelunox_module(...) and pelunox_loadable(...) calls of
ROOT/src/*/CMakeLists.txt and ROOT/vendor/*/CMakeLists.txt. A source file
(.cpp) may include its own module and the modules of DEPS and PUBLIC_DEPS;
a header (.hpp) only its own module and PUBLIC_DEPS, since whoever includes
the header needs them too. A loadable library's HOST_DEPS count as
PUBLIC_DEPS (no other module includes its headers). A quoted
include is looked up beside the including file first, then under every
module's include root. The modules must also include each other without a
cycle. Prints one line per problem and exits 1 when there is any.

Asio and Beast stay behind the network layer: a header of src/ includes
<boost/asio...> or <boost/beast...> only when it is one of NETWORK_LAYER,
the headers that wrap them (the coroutine and executor aliases, the event
loops, the runtime's channels and locks, the byte stream and the HTTP
engine). Every other header names core/awaitable.hpp's Awaitable and
Executor and leaves the library to its sources.

The folders of src/ must include each other without a cycle too: a folder is
a layer. A subfolder named in SPLITS (a store low in the folder, its run part
high in the subfolder) counts as a folder of its own; a folder cycle fails
the check (FOLDER_CYCLES_FAIL). The README's
layer drawing, between its "layers:begin" and "layers:end" marks, must equal
what --layers prints: each line one height, the folders whose includes reach
furthest down at the bottom, `[a/ b/]` for folders in a cycle.
"""

import os
import re
import sys

SOURCE_EXTS = (".cpp", ".hpp", ".h", ".cc")
# The sound splits of one folder into two layers: the store below, its run
# part (which reaches up to the chat layer) in the subfolder above.
SPLITS = ("staff/run", "groups/run", "routines/run", "workflow_engine/bind")
# Whether a folder cycle fails the check or is only reported.
FOLDER_CYCLES_FAIL = True
README_BEGIN = "<!-- layers:begin (scripts/check_includes.py --write-readme) -->"
README_END = "<!-- layers:end -->"
# The headers of src/ that may include Asio or Beast.
NETWORK_LAYER = (
    "core/awaitable.hpp",       # Awaitable<T>, Executor
    "core/async_mutex.hpp",     # the runtime's locks and channels
    "core/block_on.hpp",
    "core/blocking.hpp",
    "core/handoff.hpp",
    "core/mailbox_receive.hpp",
    "core/race_abandon.hpp",
    "core/stream_channel.hpp",
    "platform/runtime.hpp",     # the process's event loops
    "http/byte_stream.hpp",     # TCP and TLS connections
    "http/engine.hpp",          # the HTTP client engine
    "api/listener.hpp",         # the API server's listening socket
)
NETWORK_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<(boost/(?:asio|beast)[^>]*)>', re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def cmake_calls(text, function):
    """The argument lists of every call of `function` in a CMake file."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b" + function + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[m.end():i - 1].split()


class Module:
    def __init__(self, name, folder, include_root, sources, deps, public_deps):
        self.name = name
        self.folder = folder
        self.include_root = include_root
        self.sources = sources
        self.deps = deps
        self.public_deps = public_deps


def parse_module(args, folder):
    name, key = args[0], None
    lists = {"SOURCES": [], "DEPS": [], "HOST_DEPS": [], "PUBLIC_DEPS": []}
    include_root = os.path.dirname(folder)
    for word in args[1:]:
        if word in lists or word in ("INCLUDE_ROOT", "FILE"):
            key = word
        elif key == "FILE":
            continue
        elif key == "INCLUDE_ROOT":
            include_root = os.path.normpath(word.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder))
        elif key:
            lists[key].append(word)
    targets = lambda words: {w[len("pelunox_"):] for w in words if w.startswith("pelunox_")}
    sources = {os.path.normpath(os.path.join(folder, s)) for s in lists["SOURCES"] if "$" not in s}
    public_deps = targets(lists["PUBLIC_DEPS"]) | targets(lists["HOST_DEPS"])
    module = Module(name, folder, include_root, sources, targets(lists["DEPS"]), public_deps)
    # A list made of variables (a glob) may hold any source of the folder.
    module.listed_only = not any("$" in s for s in lists["SOURCES"])
    return module


def load_modules(root):
    modules = []
    for top in ("src", "vendor"):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for entry in sorted(os.listdir(base)):
            lists = os.path.join(base, entry, "CMakeLists.txt")
            if os.path.isfile(lists):
                with open(lists, encoding="utf-8") as f:
                    text = f.read()
                for function in ("pelunox_module", "pelunox_loadable"):
                    for args in cmake_calls(text, function):
                        modules.append(parse_module(args, os.path.join(base, entry)))
    return modules


def owner_of(path, modules):
    """The module a file belongs to: the one whose folder holds it; in a folder
    of several modules, the one that lists the file (or its .cpp) as a source."""
    candidates = [m for m in modules if path.startswith(m.folder + os.sep)]
    if not candidates:
        return None
    deepest = max(len(m.folder) for m in candidates)
    candidates = [m for m in candidates if len(m.folder) == deepest]
    if len(candidates) == 1:
        return candidates[0]
    stem = os.path.splitext(path)[0]
    for m in candidates:
        if any(os.path.splitext(s)[0] == stem for s in m.sources):
            return m
    return candidates[0]


def resolve(path, included, modules):
    """The module that holds the file a quoted include of `path` names and that
    file, or (None, None) for a file of no module (a system or third-party
    header)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
    if os.path.isfile(beside):
        return owner_of(beside, modules), beside
    for root_dir in sorted({mod.include_root for mod in modules}):
        candidate = os.path.normpath(os.path.join(root_dir, included))
        if os.path.isfile(candidate):
            target = owner_of(candidate, modules)
            if target:
                return target, candidate
    return None, None


def folder_of(path, src, splits):
    """The layer a file of src/ belongs to: its top folder, or the named split
    subfolder that holds it; None outside src/."""
    rel = os.path.relpath(path, src)
    if rel.startswith(".."):
        return None
    parts = rel.split(os.sep)
    if len(parts) < 2:
        return None
    if len(parts) > 2 and parts[0] + "/" + parts[1] in splits:
        return parts[0] + "/" + parts[1]
    return parts[0]


def cycles(edges):
    """The strongly connected groups of more than one module (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def scan(root, splits=SPLITS, network_layer=NETWORK_LAYER):
    """The problems with declared dependencies and with Asio outside the
    network layer, the module edges and the folder edges of the tree."""
    root = os.path.abspath(root)
    src = os.path.join(root, "src")
    modules = load_modules(root)
    problems = []
    edges = {}
    folder_edges = {}
    for module in modules:
        for folder, _, files in os.walk(module.folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_EXTS):
                    continue
                path = os.path.join(folder, name)
                if owner_of(path, modules) is not module:
                    continue
                # A source the module does not list is another target's
                # (the executable's main.cpp beside the roles library).
                if name.endswith((".cpp", ".cc")) and module.listed_only and path not in module.sources:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                is_header = not name.endswith((".cpp", ".cc"))
                in_src = not os.path.relpath(path, src).startswith("..")
                if is_header and in_src and os.path.relpath(path, src) not in network_layer:
                    for m in NETWORK_INCLUDE.finditer(text):
                        line = text.count("\n", 0, m.start()) + 1
                        problems.append(f"{os.path.relpath(path, root)}:{line}: includes <{m.group(1)}> outside the "
                                        "network layer (NETWORK_LAYER); name Awaitable and Executor of "
                                        "core/awaitable.hpp and keep the library to the sources")
                allowed = {module.name} | module.public_deps | (set() if is_header else module.deps)
                for m in INCLUDE.finditer(text):
                    included = m.group(1)
                    target, target_path = resolve(path, included, modules)
                    if target is None:
                        continue
                    here, there = folder_of(path, src, splits), folder_of(target_path, src, splits)
                    if here and there and here != there:
                        folder_edges.setdefault(here, set()).add(there)
                    if target is module:
                        continue
                    edges.setdefault(module.name, set()).add(target.name)
                    if target.name in allowed:
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    where = "PUBLIC_DEPS" if is_header else "DEPS"
                    problems.append(f"{os.path.relpath(path, root)}:{line}: includes \"{included}\" of module "
                                    f"{target.name}, which module {module.name} does not declare in {where}")
    for group in cycles(edges):
        problems.append("modules include each other in a cycle: " + " -> ".join(group))
    for folder in os.listdir(src) if os.path.isdir(src) else ():
        if os.path.isdir(os.path.join(src, folder)):
            folder_edges.setdefault(folder, set())
    return problems, folder_edges


def folder_cycle_lines(folder_edges):
    return ["folders include each other in a cycle: " + " -> ".join(group) for group in cycles(folder_edges)]


def layers(folder_edges):
    """The folders by height: each folder one above the highest it includes;
    the folders of one cycle share a height."""
    group_of = {}
    for group in cycles(folder_edges):
        for f in group:
            group_of[f] = tuple(group)
    nodes = {group_of.get(f, (f,)) for f in folder_edges}
    below = {n: set() for n in nodes}
    for a, targets in folder_edges.items():
        for b in targets:
            na, nb = group_of.get(a, (a,)), group_of.get(b, (b,))
            if na != nb:
                below[na].add(nb)
    height = {}

    def visit(n):
        if n not in height:
            height[n] = 1 + max((visit(m) for m in below[n]), default=-1)
        return height[n]

    for n in nodes:
        visit(n)
    by_height = {}
    for n, h in height.items():
        by_height.setdefault(h, []).append(n)
    return [sorted(by_height[h]) for h in sorted(by_height)]


def drawing(folder_edges, width=78):
    """The layer drawing: the highest layer first."""
    def words(n):
        w = [f + "/" for f in n]
        if len(w) > 1:
            w[0], w[-1] = "[" + w[0], w[-1] + "]"
        return w

    rows = layers(folder_edges)
    lines = []
    for h in range(len(rows) - 1, -1, -1):
        line = f"{h:2} "
        for word in (w for n in rows[h] for w in words(n)):
            if len(line) + 1 + len(word) > width and line.strip() != str(h):
                lines.append(line)
                line = "   "
            line += " " + word
        lines.append(line)
    return "\n".join(lines) + "\n"


def readme_block(text):
    """The drawing between the README's marks (without the code fence), or None."""
    start, end = text.find(README_BEGIN), text.find(README_END)
    if start < 0 or end < start:
        return None
    block = text[start + len(README_BEGIN):end].strip("\n")
    if block.startswith("```") and block.endswith("```"):
        block = block[3:-3].strip("\n")
    return block + "\n"


def with_drawing(text, picture):
    start, end = text.find(README_BEGIN), text.find(README_END)
    return text[:start + len(README_BEGIN)] + "\n```\n" + picture + "```\n" + text[end:]


def check(root, splits=SPLITS, folder_cycles=None, network_layer=NETWORK_LAYER):
    """Every problem of the tree, one line each. Folder cycles count when
    `folder_cycles` (by default FOLDER_CYCLES_FAIL) is set."""
    problems, folder_edges = scan(root, splits, network_layer)
    if folder_cycles if folder_cycles is not None else FOLDER_CYCLES_FAIL:
        problems += folder_cycle_lines(folder_edges)
    readme = os.path.join(root, "README.md")
    if os.path.isfile(readme):
        with open(readme, encoding="utf-8") as f:
            block = readme_block(f.read())
        if block is None:
            problems.append(f"README.md: no layer drawing between {README_BEGIN} and {README_END}")
        elif block != drawing(folder_edges):
            problems.append("README.md: the layer drawing differs from the layers of src/ "
                            "(scripts/check_includes.py --write-readme redraws it)")
    return problems


def main():
    args = sys.argv[1:]
    flag = args.pop(0) if args and args[0].startswith("--") else None
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..")
    if flag == "--layers":
        print(drawing(scan(root)[1]), end="")
        return 0
    if flag == "--write-readme":
        readme = os.path.join(root, "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        if readme_block(text) is None:
            print(f"README.md has no {README_BEGIN} ... {README_END} marks")
            return 1
        with open(readme, "w", encoding="utf-8") as f:
            f.write(with_drawing(text, drawing(scan(root)[1])))
        return 0
    if flag:
        print(f"unknown flag {flag}")
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if not FOLDER_CYCLES_FAIL:
        found = folder_cycle_lines(scan(root)[1])
        for line in found:
            print("note: " + line)
        if found:
            print(f"note: {len(found)} folder cycle(s), reported only until the tree has none")
    if problems:
        print(f"{len(problems)} problem(s) in the includes between modules")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
