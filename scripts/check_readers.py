#!/usr/bin/env python3
"""Each concern is read in one place: a line of src/ or vendor/ that reads by
hand what a toolkit reads fails the check, naming the file, the line and the
toolkit to use.

    check_readers.py [ROOT]     check, exit 1 on a problem

RULES is the table of concerns. Each rule names what it finds (one regular
expression per shape of a hand reader, matched against each line of C++
with its comments left out, or, for a shape that spans lines, a function of
the file's lines giving the indexes of the lines it names), the folders
where that reading is the toolkit's own (`allowed`; a folder ends in "/"), the toolkit to use instead, and the readers still to move
(`still`: files of the present tree, each taken off when its caller moves; a
new file never goes there, and an entry that no longer reads by hand fails
the check until it is taken off).
"""

import os
import re
import sys

from cpp_text import source_files

TOP_FOLDERS = ("src", "vendor")


class Rule:
    def __init__(self, concern, shapes, allowed, toolkit, still=(), literals=True):
        self.concern = concern
        # Whether the shapes read the text of literals ("://"); when not,
        # each literal but ".." is read as an empty one.
        self.literals = literals
        self.shapes = [(name, pattern if callable(pattern) else re.compile(pattern)) for name, pattern in shapes]
        self.allowed = tuple(allowed)
        self.toolkit = toolkit
        self.still = tuple(still)


# A word that names a path or a folder (a prefix of a route or a name is
# neither).
_PATHISH = r"\w*(?:path|dir|folder|root|home|base|parent|outer|inner)\w*"
# A path's text (a file's name, "filename().string()", is not a path).
_PATH_TEXT = r"(?<!filename\(\))\.\s*(?:native|string|generic_string|u8string)\s*\(\s*\)"
# One side of a comparison by the start: a path's word, member or text.
_SIDE = r"(?:\b" + _PATHISH + r"\s*(?:" + _PATH_TEXT + r")?|\w+\s*" + _PATH_TEXT + r")"
_BY_START = re.compile(
    _SIDE + r"\s*\.\s*(?:starts_with\s*\(\s*" + _SIDE + r"\s*[)+]"
    r"|rfind\s*\(\s*" + _SIDE + r"\s*,\s*0\s*\)\s*==\s*0"
    r"|compare\s*\(\s*0\s*,[^;]*?,\s*" + _SIDE + r"\s*\))")


def _relative_tested_for_dots(lines):
    """lexically_relative( whose result is tested for ".." on its line or the
    next three."""
    found = []
    for i, line in enumerate(lines):
        if "lexically_relative(" not in line:
            continue
        window = " ".join(lines[i:i + 4])
        if re.search(r'"\.\."', window):
            found.append(i)
    return found


def _two_paths_walked_together(lines):
    """A loop over two paths' components side by side: two iterators from
    .begin() stepped together and compared name by name."""
    found = []
    for i, line in enumerate(lines):
        if not re.search(r"\bfor\s*\(", line):
            continue
        head = " ".join(lines[i:i + 2])
        if not re.search(r"\+\+\s*\w+\s*,\s*\+\+\s*\w+|\w+\+\+\s*,\s*\w+\+\+", head):
            continue
        if len(re.findall(r"\.\s*begin\s*\(\s*\)", " ".join(lines[max(0, i - 3):i + 1]))) < 2:
            continue
        body = " ".join(lines[i:i + 6])
        if re.search(r"\*\s*\w+\s*!=\s*\*\s*\w+", body) and re.search(_PATHISH, " ".join(lines[max(0, i - 3):i + 2])):
            found.append(i)
    return found


def _component_lists_compared(lines):
    """Two paths' component lists (made by a components() helper) compared
    entry by entry."""
    found = []
    for i, line in enumerate(lines):
        if re.search(r"\b(\w+)\[(\w+)\]\s*!=\s*\w+\[\2\]", line) and any(
                re.search(r"\bcomponents\s*\(", earlier) for earlier in lines[max(0, i - 8):i]):
            found.append(i)
    return found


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

    Rule(
        concern="path under a folder",
        shapes=[
            ('lexically_relative() tested for ".."', _relative_tested_for_dots),
            ("std::mismatch over two paths", r"std::mismatch\s*\(.*" + _PATHISH),
            ("two paths walked name by name", _two_paths_walked_together),
            ("two paths' component lists compared entry by entry", _component_lists_compared),
            ("a path compared with a folder by its start", _BY_START.pattern),
        ],
        allowed=("src/core/path_within.cpp", "src/core/path_within.hpp"),
        toolkit="core/path_within.hpp: path_is_under, path_is_strictly_under, path_part_under "
                "(path_text_is_under for plain names), after the caller's choice of lexical or real paths",
        literals=False,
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


def check(root, rules=RULES):
    """The problems of the tree at `root`, one text each, and the STILL
    entries that no longer name a reader."""
    problems = []
    used = set()
    for full in source_files(root, TOP_FOLDERS):
        rel = os.path.relpath(full, root).replace(os.sep, "/")
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        codes = []
        in_block = False
        for line in lines:
            code, in_block = _code_of(line, in_block)
            codes.append(code)
        bare = [_LITERAL.sub(lambda m: m.group(0) if m.group(0) == '".."' else '""', code) for code in codes]
        for rule in rules:
            if rel.startswith(rule.allowed):
                continue
            read = codes if rule.literals else bare
            found = []
            for shape, pattern in rule.shapes:
                if callable(pattern):
                    found += [(i + 1, shape) for i in pattern(read)]
                else:
                    found += [(i + 1, shape) for i, code in enumerate(read) if pattern.search(code)]
            seen = set()
            for number, shape in sorted(found):
                if number in seen:
                    continue
                seen.add(number)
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
