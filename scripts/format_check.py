#!/usr/bin/env python3
"""The lines a change touched follow .clang-format.

    format_check.py [SOURCE_DIR] [--base REF]

Compares the working tree of SOURCE_DIR (the current folder by default) with
REF (by default the commit where HEAD left `main`, or HEAD when there is no
`main`), takes the C++ lines that differ (added or changed, uncommitted ones
included) and runs `clang-format --dry-run -Werror` on those lines only. The
tree as a whole is not laid out by the tool, so untouched lines are never
judged. Prints what clang-format would change and exits 1 when there is
anything; exits 0 when the change is laid out as the tool would lay it out.
"""

import os
import re
import shutil
import subprocess
import sys

SOURCES = re.compile(r"\.(cpp|hpp|h|cc)$")
HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@")
# Folders whose files are not ours to lay out.
SKIPPED = ("vendor/", "build", "frontend/")


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, text=True).stdout


def default_base(root):
    for ref in ("main", "origin/main"):
        try:
            return git(root, "merge-base", "HEAD", ref).strip()
        except subprocess.CalledProcessError:
            continue
    return "HEAD"


def changed_lines(root, base):
    """{file: [(first, last), ...]} of the lines added or changed since `base`."""
    diff = git(root, "diff", "-U0", "--no-color", "--no-ext-diff", "--diff-filter=AMR", base, "--")
    ranges = {}
    current = None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            path = line[4:]
            current = path[2:] if path.startswith("b/") else None
            if current and (not SOURCES.search(current) or current.startswith(SKIPPED)):
                current = None
            continue
        m = HUNK.match(line)
        if m and current:
            first, count = int(m.group(1)), int(m.group(2) or "1")
            if count:
                ranges.setdefault(current, []).append((first, first + count - 1))
    # Files not yet known to git are new in full.
    for path in git(root, "ls-files", "--others", "--exclude-standard").splitlines():
        if SOURCES.search(path) and not path.startswith(SKIPPED):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                ranges[path] = [(1, max(1, sum(1 for _ in f)))]
    return ranges


def main(argv):
    root, base = ".", None
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--base":
            base = args.pop(0)
        else:
            root = arg
    tool = shutil.which("clang-format")
    if not tool:
        print("format_check: clang-format is not installed", file=sys.stderr)
        return 2
    root = os.path.abspath(root)
    base = base or default_base(root)
    failed = False
    for path, spans in sorted(changed_lines(root, base).items()):
        cmd = [tool, "--dry-run", "-Werror", "--style=file"] + [f"--lines={a}:{b}" for a, b in spans] + [path]
        run = subprocess.run(cmd, cwd=root, capture_output=True, text=True)
        if run.returncode != 0:
            failed = True
            sys.stdout.write(run.stderr or run.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
