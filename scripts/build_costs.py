#!/usr/bin/env python3
"""Where a build's time went, from the .ninja_log of a build tree.

    build_costs.py BUILD_DIR [--top N]      (also: make build-profile)

Reads the last run of every step (ninja keeps one line per output; a step
with several outputs is counted once) and prints the wall time of the steps
by kind (compiling module sources, test sources, fuzz and bench sources,
linking, the rest), the compile time by folder (src/<module>, tests/<area>,
...), then the N costliest compile units and links. From ninja's deps log it
adds what the compile units include: the share of units, and of their time,
that include Asio, Beast or the manager's root state (app/app_state.hpp),
the headers that reach the network libraries being the usual cause of a
slow unit. On a machine where each job has a core to itself the wall time of
a step is about its CPU time, so the sums say what a cold build on two cores
pays (about half the total compile and link time). mold links in a child
process that ninja does not wait on for its accounting: measure links with
-Wl,--no-fork.
"""

import argparse
import os
import subprocess
import sys

# What a unit's dependency list is searched for, by name.
INCLUDES = {
    "Asio": "/boost/asio/",
    "Beast": "/boost/beast/",
    "root state": "/src/app/app_state.hpp",
}


def steps(build_dir):
    """(seconds, output) for each step of the last build, once per command."""
    path = os.path.join(build_dir, ".ninja_log")
    with open(path) as log:
        header = log.readline()
        if not header.startswith("# ninja log"):
            sys.exit(f"{path}: not a ninja log")
        by_output = {}
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            start, end, _, output, command_hash = fields
            by_output[output] = (int(end) - int(start), output, command_hash)
    seen = set()
    for ms, output, command_hash in sorted(by_output.values(), key=lambda s: s[1]):
        key = (command_hash, ms)
        if key in seen:
            continue
        seen.add(key)
        yield ms / 1000.0, output


def kind(output):
    if output.endswith(".o"):
        top = output.split("/", 1)[0]
        return {"src": "compile: modules", "vendor": "compile: modules", "tests": "compile: tests",
                "fuzz": "compile: fuzz", "bench": "compile: bench"}.get(top, "compile: other")
    if output.endswith(".gch"):
        return "precompiled headers"
    if output.endswith(".a"):
        return "archives"
    base = os.path.basename(output)
    if "." not in base or output.endswith(".so"):
        return "links"
    return "other"


def folder(output):
    """src/<module>, tests/<area>, ... of an object's path in the build tree."""
    parts = output.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def included(build_dir):
    """{object: set of INCLUDES names it depends on}, from ninja's deps log."""
    try:
        text = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True,
                              text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    found, current = {}, None
    for line in text.splitlines():
        if not line.startswith(" ") and ": #deps" in line:
            current = line.split(": #deps", 1)[0]
            found[current] = set()
        elif current and line.strip():
            for name, needle in INCLUDES.items():
                if needle in line:
                    found[current].add(name)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--top", type=int, default=20)
    args = parser.parse_args()
    all_steps = list(steps(args.build_dir))
    totals = {}
    for seconds, output in all_steps:
        count, total = totals.get(kind(output), (0, 0.0))
        totals[kind(output)] = (count + 1, total + seconds)
    print(f"{'kind':<22}{'steps':>7}{'seconds':>10}")
    for name, (count, total) in sorted(totals.items(), key=lambda t: -t[1][1]):
        print(f"{name:<22}{count:>7}{total:>10.0f}")
    print(f"{'all':<22}{len(all_steps):>7}{sum(s for s, _ in all_steps):>10.0f}")
    units = [(s, o) for s, o in all_steps if kind(o).startswith("compile")]
    unit_seconds = sum(s for s, _ in units) or 1.0
    by_folder = {}
    for seconds, output in units:
        count, total = by_folder.get(folder(output), (0, 0.0))
        by_folder[folder(output)] = (count + 1, total + seconds)
    print(f"\ncompile time by folder (top {args.top}):")
    for name, (count, total) in sorted(by_folder.items(), key=lambda t: -t[1][1])[:args.top]:
        print(f"{total:8.0f} s {100 * total / unit_seconds:5.1f}% {count:5} units  {name}")
    deps = included(args.build_dir)
    if deps:
        print("\nunits that include:")
        for name in INCLUDES:
            hit = [(s, o) for s, o in units if name in deps.get(o, ())]
            print(f"{name:<12}{len(hit):5} of {len(units)} units ({100 * len(hit) / max(len(units), 1):4.0f}%),"
                  f" {100 * sum(s for s, _ in hit) / unit_seconds:4.0f}% of compile time")
    for title, wanted in (("compile units", lambda o: kind(o).startswith("compile")),
                          ("links", lambda o: kind(o) == "links")):
        print(f"\ncostliest {title}:")
        for seconds, output in sorted((s for s in all_steps if wanted(s[1])), reverse=True)[:args.top]:
            print(f"{seconds:8.1f}  {output}")


if __name__ == "__main__":
    main()
