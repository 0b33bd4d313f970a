#!/usr/bin/env python3
"""No TRY returns from the middle of an aggregate's or a list's initialisation.

    check_try.py [ROOT]

TRY, TRY_CTX and STMT_TRY are statement expressions that `return` from the
enclosing function on a failure. clang does not destroy the members, array
elements or initializer_list elements already made when a statement
expression leaves a braced initialisation that way, so

    return Record{TRY(read_name(n)), TRY(read_value(n))};

leaks the name when the value fails to read. (Arguments of a call or of a
constructor are destroyed: `make(a(), TRY(b()))` is sound. A TRY in the first
element of a brace has made nothing before it and is sound too.)

Reads every C++ source and header under ROOT/src, ROOT/vendor, ROOT/tests,
ROOT/fuzz and ROOT/bench and prints one line per TRY that stands in a braced
initialiser after an element of it (through calls, parentheses and statement
expressions between them, up to the function or lambda body); exits 1 when
there is any. The fix: read the value into a local first, then make the
record of the locals.
"""

import os
import re
import sys

from cpp_text import source_files, strip, tokens

FOLDERS = ("src", "vendor", "tests", "fuzz", "bench")
# The macros that return from the enclosing function.
RETURNING = {"TRY", "TRY_CTX", "STMT_TRY"}
# Words that start a statement: a brace whose own level holds one is a block.
STATEMENT_WORDS = {"return", "co_return", "if", "for", "while", "switch", "do", "try", "goto", "break",
                   "continue", "case", "default", "using", "typedef", "static_assert", "namespace"}

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|\S")


class Bracket:
    def __init__(self, char, index, prev):
        self.char = char
        self.index = index  # of the opening token
        self.prev = prev  # the token before it
        self.commas = 0  # at its own level so far
        self.statement = False  # a `;` or a statement word at its own level
        self.tries = []  # (line, commas of every open bracket, outermost first)


def problems_in(text, name):
    """The lines of `text` (a C++ source) where a TRY returns from a braced
    initialisation after an element of it."""
    toks = list(tokens(strip(text), TOKEN))
    stack = []
    # Every brace once closed: its kind and, for a TRY inside it, how many
    # elements came before the one holding the TRY at each open bracket.
    closed = {}
    pending = []  # (line, [(bracket, commas at the TRY)...] innermost first)
    for i, (tok, line) in enumerate(toks):
        if tok in ("(", "[", "{"):
            stack.append(Bracket(tok, i, toks[i - 1][0] if i else ""))
        elif tok in (")", "]", "}"):
            if not stack:
                continue
            b = stack.pop()
            if b.char == "{":
                following = toks[i + 1][0] if i + 1 < len(toks) else ""
                if b.statement and b.prev == "(" and following == ")":
                    kind = "expression"  # a statement expression: ({ ...; })
                elif b.statement:
                    kind = "block"
                else:
                    kind = "init"
                closed[b.index] = kind
        elif stack and tok == ",":
            stack[-1].commas += 1
        elif stack and (tok == ";" or tok in STATEMENT_WORDS):
            stack[-1].statement = True
        elif tok in RETURNING and i + 1 < len(toks) and toks[i + 1][0] == "(":
            pending.append((line, [(b, b.commas) for b in reversed(stack)]))
    found = []
    lines = set()
    for line, chain in pending:
        if line in lines:
            continue
        for b, commas in chain:
            if b.char != "{":
                continue
            kind = closed.get(b.index, "block")
            if kind == "block":
                break
            if kind == "init" and commas > 0:
                lines.add(line)
                found.append(
                    f"{name}:{line}: TRY inside a braced initialiser after an element of it: a failure returns "
                    "without destroying the elements already made; read the value into a local first")
                break
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    found = []
    for path in source_files(root, FOLDERS):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if not any(m in text for m in RETURNING):
            continue
        found += problems_in(text, os.path.relpath(path, root))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
