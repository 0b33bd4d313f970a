#!/usr/bin/env python3
"""Every #include "X/..." of a module names a module that the including module
declares in its CMakeLists.txt.

    check_includes.py [ROOT]

Modules are the pelunox_module(...) and pelunox_loadable(...) calls of
ROOT/src/*/CMakeLists.txt and ROOT/vendor/*/CMakeLists.txt. A source file
(.cpp) may include its own module and the modules of DEPS and PUBLIC_DEPS;
a header (.hpp) only its own module and PUBLIC_DEPS, since whoever includes
the header needs them too. A loadable library's HOST_DEPS count as
PUBLIC_DEPS (no other module includes its headers). A quoted
include is looked up beside the including file first, then under every
module's include root. The modules must also include each other without a
cycle. Prints one line per problem and exits 1 when there is any.
"""

import os
import re
import sys

SOURCE_EXTS = (".cpp", ".hpp", ".h", ".cc")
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
    """The module that holds the file a quoted include of `path` names, or None
    for a file of no module (a system or third-party header)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
    if os.path.isfile(beside):
        return owner_of(beside, modules)
    for root_dir in sorted({mod.include_root for mod in modules}):
        candidate = os.path.normpath(os.path.join(root_dir, included))
        if os.path.isfile(candidate):
            target = owner_of(candidate, modules)
            if target:
                return target
    return None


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


def check(root):
    root = os.path.abspath(root)
    modules = load_modules(root)
    problems = []
    edges = {}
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
                allowed = {module.name} | module.public_deps | (set() if is_header else module.deps)
                for m in INCLUDE.finditer(text):
                    included = m.group(1)
                    target = resolve(path, included, modules)
                    if target is None or target is module:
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
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the includes between modules")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
