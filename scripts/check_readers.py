#!/usr/bin/env python3
"""Each concern is read in one place: a line of src/ or vendor/ that reads by
hand what a toolkit reads fails the check, naming the file, the line and the
toolkit to use.

    check_readers.py [ROOT]     check, exit 1 on a problem

RULES is the table of concerns. Each rule names what it finds (one regular
expression per shape of a hand reader, matched against each line of C++
with its comments left out), the folders where that reading is the toolkit's
own (`allowed`), the toolkit to use instead, and the readers still to move
(`still`: files of the present tree, each taken off when its caller moves; a
new file never goes there, and an entry that no longer reads by hand fails
the check until it is taken off).
"""

import os
import re
import sys

SOURCE_EXTS = (".cpp", ".hpp", ".h", ".cc")
TOP_FOLDERS = ("src", "vendor")


class Rule:
    def __init__(self, concern, shapes, allowed, toolkit, still=()):
        self.concern = concern
        self.shapes = [(name, re.compile(pattern)) for name, pattern in shapes]
        self.allowed = tuple(allowed)
        self.toolkit = toolkit
        self.still = tuple(still)


# The variables a URL or its authority is held in, as the hand readers name them.
_URL_NAMES = r"\b(?:url|uri|href|address|authority|origin|rest|entry|location|endpoint)\w*"

RULES = [
    Rule(
        concern="URL",
        shapes=[
            ('"://" searched', r"""\b(?:r?find|find_first_of|find_last_of|search)\s*\(\s*"://"\s*[,)]"""),
            ("the user information cut at the last '@'", r"""\.\s*rfind\s*\(\s*'@'"""),
            ("'@' searched in an authority",
             _URL_NAMES + r"""\s*\.\s*(?:find|find_first_of)\s*\(\s*(?:'@'|"[^"]*@[^"]*")"""),
        ],
        allowed=("src/url/",),
        toolkit='url::parse (src/url/url.hpp): host(), origin(), parse(text, base) for a reference',
        still=(
            "src/api/remote/forward.cpp",  # the relay's addresses, refused when unusual
            "src/api/remote/stream.cpp",
            "src/cli/screen/text_helpers.cpp",  # names shown for an address
            "src/guard/shell_words.cpp",  # a shell word that looks like an address
            "src/main/command_line.cpp",
            "src/platform/launch.cpp",  # below the URL reader's module (ICU stays out of every program)
            "src/secretary/onboarding/registration.cpp",  # an app's id from its address
            "src/skills/web_adapter.cpp",  # allowed origins taken as written
        ),
    ),
]

_LITERAL = re.compile(r'"(?:\\.|[^"\\])*"' + r"|'(?:\\.|[^'\\])+'")


def _code_of(line, in_block):
    """The line without comments; whether a block comment runs on."""
    out = []
    i = 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_block = False
            continue
        m = _LITERAL.match(line, i)
        if m:
            out.append(m.group(0))
            i = m.end()
            continue
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            in_block = True
            i += 2
            continue
        out.append(line[i])
        i += 1
    return "".join(out), in_block


def _files(root):
    for top in TOP_FOLDERS:
        base = os.path.join(root, top)
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_EXTS):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check(root, rules=RULES):
    """The problems of the tree at `root`, one text each, and the STILL
    entries that no longer name a reader."""
    problems = []
    used = set()
    for rel, full in _files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        in_block = False
        for number, line in enumerate(lines, 1):
            code, in_block = _code_of(line, in_block)
            for rule in rules:
                if rel.startswith(rule.allowed):
                    continue
                for shape, pattern in rule.shapes:
                    if not pattern.search(code):
                        continue
                    if rel in rule.still:
                        used.add((rule.concern, rel))
                        continue
                    problems.append(f"{rel}:{number}: a {rule.concern} read by hand ({shape}); use {rule.toolkit}")
    for rule in rules:
        for entry in rule.still:
            if (rule.concern, entry) not in used:
                problems.append(f"{entry}: named as a {rule.concern} reader still to move but reads none; "
                                "take it off the rule's list")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
