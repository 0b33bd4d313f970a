#!/usr/bin/env python3
"""The manager's resident memory per mapping at two moments of one run.

Reads two /proc/PID/smaps files that history_bench keeps (HISTORY_BENCH_SMAPS
set to a folder: idle.smaps, first-turn.smaps (30 s after the first turn),
after-turns.smaps, a-minute-later.smaps, each with the program's place in
the run before it) and prints, per library and
for the executable's segments (rodata, text, relro, data, bss), the resident
kB split into file-backed and anonymous at each moment, the growth, and which
mappings appear only at the second moment.

    smaps_table.py BEFORE.smaps AFTER.smaps [EXECUTABLE_NAME]
"""

import collections
import os
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) ([0-9a-f]+) \S+ (\d+)\s*(.*)$")


def mappings(path):
    """[(start, end, perms, inode, name, {field: kB})] in address order."""
    out = []
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                start, end, perms, _, inode, name = m.groups()
                out.append([int(start, 16), int(end, 16), perms, int(inode), name.strip(), {}])
            elif out and ":" in line:
                key, _, rest = line.partition(":")
                parts = rest.split()
                if len(parts) == 2 and parts[1] == "kB":
                    out[-1][5][key] = int(parts[0])
    return out


def grouped(path, executable):
    """{label: [rss, anonymous]} (kB): each file's segments by what they
    hold, the executable's bss and the heap apart from the other anonymous
    mappings."""
    groups = collections.defaultdict(lambda: [0, 0])
    maps = mappings(path)
    seen_exec_text = {}
    last_file = None
    for start, end, perms, inode, name, fields in maps:
        rss, anon = fields.get("Rss", 0), fields.get("Anonymous", 0)
        if name.startswith("/"):
            base = os.path.basename(name)
            # A library's own segments in file order: headers and rodata
            # (r--p before r-xp), text, relro (r--p after text), data.
            text_seen = seen_exec_text.get(name, False)
            if "x" in perms:
                seen_exec_text[name] = True
                segment = "text"
            elif "w" in perms:
                segment = "data"
            else:
                segment = "relro" if text_seen else "rodata"
            if executable and base == executable:
                label = f"{base} {segment}"
            else:
                label = base if segment != "data" and segment != "relro" else f"{base} relro+data"
            last_file = (name, end)
        elif name == "" and last_file and last_file[1] == start and executable and \
                os.path.basename(last_file[0]) == executable:
            label = f"{executable} bss"
            last_file = None
        else:
            if name == "":
                label = "[anonymous: heaps, stacks, arenas]"
            elif name.startswith("[stack"):
                label = "[stack]"
            else:
                label = name
            last_file = None
        groups[label][0] += rss
        groups[label][1] += anon
    return groups


def main():
    before_path, after_path = sys.argv[1], sys.argv[2]
    executable = sys.argv[3] if len(sys.argv) > 3 else "pelunox"
    before, after = grouped(before_path, executable), grouped(after_path, executable)
    labels = sorted(set(before) | set(after), key=lambda k: -(after.get(k, [0, 0])[0] - before.get(k, [0, 0])[0]))
    print(f"{'mapping':<40} {'before file':>11} {'anon':>6} | {'after file':>10} {'anon':>6} | {'+file':>6} {'+anon':>6}")
    total = [0, 0, 0, 0]
    for label in labels:
        b = before.get(label, [0, 0])
        a = after.get(label, [0, 0])
        bf, ba, af, aa = b[0] - b[1], b[1], a[0] - a[1], a[1]
        total = [total[0] + bf, total[1] + ba, total[2] + af, total[3] + aa]
        if (bf, ba, af, aa) == (0, 0, 0, 0):
            continue
        new = " (new)" if label not in before else ""
        print(f"{label + new:<40} {bf:>11} {ba:>6} | {af:>10} {aa:>6} | {af - bf:>+6} {aa - ba:>+6}")
    print(f"{'total (kB)':<40} {total[0]:>11} {total[1]:>6} | {total[2]:>10} {total[3]:>6} | "
          f"{total[2] - total[0]:>+6} {total[3] - total[1]:>+6}")


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:  # the table read through `head`
        sys.stderr.close()
