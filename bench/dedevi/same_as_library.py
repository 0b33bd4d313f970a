#!/usr/bin/env python3
"""The whole-file command converts as the converter does in the program.

    same_as_library.py COMMAND REFERENCE FIXTURES_DIR

COMMAND is dedevi_convert_file, which carries its own copy of the C++
runtime (a PDF then runs with two: poppler loads the shared one) and, in
the optimised build, code laid out in an order of its own. REFERENCE is
dedevi_convert, the same converter linked the usual way. For every fixture
document both must print the same bytes, the same error and end with the
same code (the log lines compared without their times).
"""
import os
import re
import subprocess
import sys

# The time and level each log line begins with when it goes to a file.
STAMP = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z]+ ", re.M)


def run(command, path):
    done = subprocess.run([command, path], capture_output=True, timeout=60)
    return done.returncode, done.stdout, STAMP.sub(b"", done.stderr)


def main():
    command, reference, fixtures = sys.argv[1:4]
    names = sorted(name for name in os.listdir(fixtures)
                   if not name.endswith((".sh", ".py")) and os.path.isfile(os.path.join(fixtures, name)))
    failures, kinds = [], {"converted": 0, "refused": 0}
    for name in names:
        path = os.path.join(fixtures, name)
        ours, theirs = run(command, path), run(reference, path)
        if ours != theirs:
            failures.append(f"{name}: exit {ours[0]} / {theirs[0]}, {len(ours[1])} / {len(theirs[1])} bytes out, "
                            f"errors {ours[2][:200]!r} / {theirs[2][:200]!r}")
        kinds["converted" if theirs[0] == 0 else "refused"] += 1
    # The fixtures hold readable documents of every kind, PDFs among them,
    # and damaged and locked ones: both outcomes must have been compared.
    if kinds["converted"] < 10 or kinds["refused"] < 2 or not any(n.endswith(".pdf") for n in names):
        failures.append(f"too few fixtures compared: {kinds}")
    for failure in failures:
        print(failure)
    print(f"{len(names)} documents, {kinds['converted']} converted and {kinds['refused']} refused by both")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
