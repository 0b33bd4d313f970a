#!/usr/bin/env python3
"""Sources that share a unity-build unit do not reach each other's file-local names.

    check_unity.py BUILD_DIR

A unit of the unity build (BUILD_DIR/**/unity/*.cpp, written by
cmake/Pelunox.cmake) includes several sources one after the other. A name a
source keeps to itself (anonymous namespace, `static`) stays visible to the sources after it in the unit: a later
source that defines the same name fails to compile, and one that calls a
function of that name from an outer namespace may silently call the earlier
file's instead. A macro a source defines, or #undefs, leaks the same way.

Prints one line per name defined by one source of a unit and named again,
unqualified and in the same or a nested namespace, by a later source; exits 1
when there is any. The usual fix is to rename one of the two, or to give one
source the SKIP_UNITY_BUILD_INCLUSION property in its CMakeLists.txt.
"""

import glob
import os
import re
import sys

from cpp_text import strip, tokens

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
DEFINE = re.compile(r"^[ \t]*#[ \t]*(define|undef)[ \t]+(\w+)", re.M)
TYPE_KEYS = {"struct", "class", "union", "enum"}
# Words after which a name is used, not declared.
USE_AFTER = {"return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do", "new", "delete",
             "sizeof", "not", "and", "or", "typeid", "decltype", "noexcept", "alignof"}
SKIP_HEAD = {"template", "typename", "static", "inline", "constexpr", "const", "extern", "friend", "virtual"}
NAME_START = re.compile(r"[A-Za-z_]")
NAME = re.compile(r"[A-Za-z_]\w*$")


def blank(match):
    """Keeps the line count of what a pattern removes."""
    return "\n" * match.group(0).count("\n") + (" " if match.group(0).startswith(("/", '"', "'", "R")) else "")


class Source:
    """The file-local names a source defines and the names it uses."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        self.macros = {}  # name -> ("define" or "undef", line), the last one wins
        for m in DEFINE.finditer(raw):
            self.macros[m.group(2)] = (m.group(1), raw.count("\n", 0, m.start()) + 1)
        self.defined = []  # (name, namespace, line, kind)
        self.uses = []  # (name, namespace, line)
        self._scan(strip(raw, blank))

    def _scan(self, text):
        toks = list(tokens(text, TOKEN))
        stack = []  # (kind, names): "ns", "anon", "extern" or "block"
        head = []
        local = set()
        # Whether no block is open, and the names of the open namespaces:
        # worked out again only when the stack changes.
        at_ns, namespace = True, ()

        def stack_changed():
            return (all(kind != "block" for kind, _ in stack), tuple(n for _, names in stack for n in names))

        i = 0
        while i < len(toks):
            tok, line = toks[i]
            if tok == "namespace" and at_ns:
                j, names = i + 1, []
                while j < len(toks) and toks[j][0] not in ("{", ";", "="):
                    if toks[j][0] not in ("::", "inline"):
                        names.append(toks[j][0])
                    j += 1
                if j < len(toks) and toks[j][0] == "{":
                    stack.append(("ns", tuple(names)) if names else ("anon", ()))
                    at_ns, namespace = stack_changed()
                else:
                    while j < len(toks) and toks[j][0] != ";":
                        j += 1
                head = []
                i = j + 1
                continue
            if tok == "{":
                if at_ns and head and head[0][0] == "extern":
                    stack.append(("extern", ()))
                else:
                    if at_ns and head:
                        self._define(head, stack, namespace, body=True)
                    stack.append(("block", ()))
                at_ns, namespace = stack_changed()
                head = []
                i += 1
                continue
            if tok == "}":
                if stack:
                    stack.pop()
                    at_ns, namespace = stack_changed()
                head = []
                if at_ns and i + 1 < len(toks) and toks[i + 1][0] == ";":
                    i += 1
                i += 1
                continue
            if at_ns and not head:
                local = set()  # names declared by the definition that starts here
            if at_ns:
                if tok == ";":
                    if head:
                        self._define(head, stack, namespace, body=False)
                    head = []
                else:
                    head.append((tok, line))
            if NAME_START.match(tok):
                if self._declares_or_qualified(toks, i):
                    local.add(tok)
                elif tok not in local:
                    self.uses.append((tok, namespace, line))
            i += 1

    @staticmethod
    def _declares_or_qualified(toks, i):
        """Whether toks[i] is a member, a qualified name or a name being declared."""
        prev = toks[i - 1][0] if i else ""
        if prev in (".", "->", "::", "[", ">"):
            return True
        if prev in ("*", "&") and i > 1:
            prev = toks[i - 2][0]
            if prev in (">", "&", "*"):
                return True
        return bool(NAME.match(prev)) and prev not in USE_AFTER

    def _define(self, head, stack, namespace, body):
        words = [t for t, _ in head]
        internal = any(kind == "anon" for kind, _ in stack)
        # Skip a template parameter list and attributes.
        k = 0
        while k < len(words) and words[k] in SKIP_HEAD | {"["}:
            if words[k] == "template" and k + 1 < len(words) and words[k + 1] == "<":
                depth, k = 0, k + 1
                while k < len(words):
                    depth += {"<": 1, ">": -1}.get(words[k], 0)
                    k += 1
                    if depth == 0:
                        break
                continue
            if words[k] == "[":
                while k < len(words) and words[k] != "]":
                    k += 1
            k += 1
        rest = words[k:]
        if not rest or words[0] in ("using",) and "=" not in words or words[0] in ("extern",) and '"' in words:
            return
        if "static" in words[:k]:
            internal = True
        if rest[0] in TYPE_KEYS:
            names = [w for w in rest[1:] if NAME.match(w) and w not in ("class", "struct", "final")]
            if body and names and internal:
                self.defined.append((names[0], namespace, head[0][1], "type"))
            return
        if words[0] == "using" and "=" in words:
            if internal:
                self.defined.append((words[1], namespace, head[0][1], "alias"))
            return
        # A function or a variable: the name before the first ( = { or [.
        depth = 0
        for n, w in enumerate(rest):
            depth += {"<": 1, ">": -1}.get(w, 0)
            if depth <= 0 and w in ("(", "=", "{", "["):
                name = rest[n - 1] if n else ""
                is_function = w == "("
                if not NAME.match(name) or name == "operator" or (n > 1 and rest[n - 2] == "::"):
                    return
                # TEST(...) { ... } and other macros that expand to definitions.
                if is_function and name.isupper():
                    return
                if internal and (body or not is_function):
                    self.defined.append((name, namespace, head[0][1], "function" if is_function else "variable"))
                return


def units(build_dir):
    for unit in sorted(glob.glob(os.path.join(build_dir, "**", "unity", "*.cpp"), recursive=True)):
        folder = os.path.dirname(unit)
        with open(unit, encoding="utf-8") as f:
            text = f.read()
        paths = [os.path.normpath(os.path.join(folder, s)) for s in re.findall(r'#include "([^"]+)"', text)]
        # A unit whose sources are gone is a leftover of a target that no
        # longer exists (CMake does not remove it from the build tree).
        if all(os.path.isfile(p) for p in paths):
            yield unit, paths


def problems(build_dir):
    found = []
    for unit, paths in units(build_dir):
        sources = [Source(p) for p in paths]
        for n, earlier in enumerate(sources):
            leaked = {}
            for name, namespace, line, kind in earlier.defined:
                leaked.setdefault(name, (namespace, line, "is defined", kind))
            for name, (kind, line) in earlier.macros.items():
                leaked.setdefault(name, ((), line, "is a macro " + ("#undef'd" if kind == "undef" else "defined"), "macro"))
            for later in sources[n + 1:]:
                seen = set()
                for own, ns, line, kind in later.defined:
                    if own in leaked and own not in seen and ns == leaked[own][0]:
                        seen.add(own)
                        # The same alias twice is allowed and harmless.
                        if not (kind == "alias" and leaked[own][3] == "alias"):
                            found.append(report(unit, own, leaked[own], earlier, later, line))
                for name, namespace, line in later.uses:
                    if name not in leaked or name in seen:
                        continue
                    where = leaked[name][0]
                    if namespace[:len(where)] != where:
                        continue
                    # The later file's own name in a nested namespace hides the earlier one.
                    if any(own == name and len(ns) > len(where) and namespace[:len(ns)] == ns
                           for own, ns, _, _ in later.defined):
                        continue
                    seen.add(name)
                    found.append(report(unit, name, leaked[name], earlier, later, line))
    return found


def report(unit, name, leak, earlier, later, line):
    _, def_line, what, _ = leak
    return (f"{os.path.basename(unit)}: '{name}' {what} in {earlier.path}:{def_line} "
            f"and named again in {later.path}:{line}")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    found = problems(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
