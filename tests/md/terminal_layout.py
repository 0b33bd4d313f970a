#!/usr/bin/python3
"""Feeds rendered Markdown to a terminal model and checks its layout.

    terminal_layout.py WIDTH FILE

FILE holds the renderer's output (escape sequences included). The terminal
is WIDTH columns wide. Checks that every rendered line lands on its own
screen row unchanged (no line overflows and wraps), and that the border
columns of every frame (code blocks, tables) line up from its top corner to
its bottom corner. Prints each problem and exits 1 when there is any.
"""

import re
import sys

import pyte

SEQUENCE = re.compile(r"\x1b\[[0-9;]*m|\x1b\]8;;[^\x1b]*\x1b\\")
BORDERS = set("│┬┼┴╮╯┤╭├╰")


def main():
    width = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    screen = pyte.Screen(width, len(lines) + 2)
    stream = pyte.Stream(screen)
    stream.feed(text.replace("\n", "\r\n"))

    rows = []
    for y in range(len(lines)):
        row = screen.buffer[y]
        rows.append([row[x].data for x in range(width)])
    problems = []

    for y, line in enumerate(lines):
        expected = SEQUENCE.sub("", line).rstrip(" ")
        shown = "".join(rows[y]).rstrip(" ")
        if shown != expected:
            problems.append(f"row {y}: shown {shown!r}, rendered {expected!r}")
    if screen.buffer[len(lines)] and "".join(c.data for c in screen.buffer[len(lines)].values()).strip():
        problems.append("text past the last rendered line (a line overflowed)")

    # Frames: from a row with a top corner at column c down to the row with
    # the bottom corner at c, the border columns right of c are the same.
    for y, row in enumerate(rows):
        for c, ch in enumerate(row):
            if ch != "╭":
                continue
            top = {x for x in range(c, width) if row[x] in BORDERS}
            z = y + 1
            while z < len(rows) and rows[z][c] in "│├":
                cols = {x for x in range(c, width) if rows[z][x] in BORDERS}
                if not top <= cols:
                    problems.append(f"frame at row {y} col {c}: row {z} borders {sorted(cols)} vs {sorted(top)}")
                z += 1
            if z >= len(rows) or rows[z][c] != "╰":
                problems.append(f"frame at row {y} col {c} has no bottom corner")
                continue
            bottom = {x for x in range(c, width) if rows[z][x] in BORDERS}
            if bottom != top:
                problems.append(f"frame at row {y} col {c}: bottom {sorted(bottom)} vs top {sorted(top)}")

    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
