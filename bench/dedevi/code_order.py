#!/usr/bin/env python3
"""Writes the order in which the converter's command's functions are laid out
(src/dedevi_child/command.order, for pelunox-convert and dedevi_convert_file).

    code_order.py COMMAND ORDER_FILE FILE...

Runs COMMAND (a dedevi_convert_file, with libpelunox-pdf.so beside it) on
each FILE under callgrind and writes to ORDER_FILE the symbols of the
command's own functions that ran: first those every file ran, then, file by
file in the order given, those that file ran and no file before it. The
link lays them out in that order at the start of the command's code, the
entry point among them, and after them the parts of those functions that
the compiler moved out of line. Among the FILEs there should be a PDF of a
few pages and one of some hundred: a long document runs code a short one
does not (its pages read on two threads, their words packed).

Why: the kernel maps the 64 KiB around every page of code that runs, so a
conversion keeps resident every window that holds one function it called.
Spread over the whole 2.4 MB of code, the few hundred functions a PDF calls
kept 900 KiB to 1.7 MB of it; laid side by side, they fit in a fraction.

A function missing from the file is laid out after them, as before: a stale
order file costs memory, never a wrong result. Run it again after large
changes to the readers (see src/dedevi_child/CMakeLists.txt).

The manager's order (bench/chat/manager_order.py) reads its symbols and
callgrind's counts, and lays its functions out, with the functions here.
"""
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile


def functions_run(command, path, work, symbols):
    """The mangled names of the command's functions that ran on `path`."""
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}", command, path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ran = functions_in(out, command, symbols)
    os.unlink(out)
    return ran


def functions_in(out, command, symbols):
    """The mangled names of `command`'s own functions that ran, as the
    callgrind output `out` counts them, the most run first."""
    # Names are written once in full ("fn=(12) name", or as a callee,
    # "cfn=(12) name") and then by number; cost lines follow every function
    # that ran.
    objects, names, ran = {}, {}, {}
    current_object, current_function = None, None
    name_line = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(out, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = name_line.match(line.rstrip("\n"))
            if match:
                kind, number, name = match.groups()
                table = objects if kind.endswith("ob") else names
                if name is not None:
                    table[number] = name
                if kind == "ob":
                    current_object = table.get(number)
                elif kind == "fn":
                    current_function = table.get(number)
                continue
            if line[:1].isdigit() or line[:1] in "+-*":
                name = linked_name(current_function, symbols) if current_object == command and current_function else None
                if name:
                    ran.setdefault(name, 0)
                    ran[name] += 1
    # Each cost line is a stretch of a function's code that ran: the
    # functions with the most of them come first within their group.
    return sorted(ran, key=lambda name: -ran[name])


class Symbols:
    """The command's functions as its symbol table gives them (local ones
    too): their names and where each begins."""

    def __init__(self, command):
        listing = subprocess.run(["nm", "-n", command], capture_output=True, text=True, check=True).stdout
        self.starts, self.names = [], []
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "tTwW":
                self.starts.append(int(parts[0], 16))
                self.names.append(parts[2])
        self.known = set(self.names)

    def at(self, address):
        """The function that holds `address`."""
        index = bisect.bisect_right(self.starts, address) - 1
        return self.names[index] if index >= 0 else None


def linked_name(function, symbols):
    """The symbol the link knows `function` by, as callgrind names it."""
    # Code callgrind found no name for ("0x...": the C runtime's start-up
    # functions among it) is named by the symbol that holds it.
    if function.startswith("0x"):
        return symbols.at(int(function, 16))
    # The program's entry point, which every run starts in.
    if function == "(below main)":
        return "_start"
    # A function called again from within its own calls: "name'2".
    return re.sub(r"'\d+$", "", function)


def without_debug(path, work):
    """A copy of the binary at `path` in `work` without its debug sections
    (callgrind reads no compressed line tables of zstd); its path."""
    copy = os.path.join(work, os.path.basename(path))
    subprocess.run(["strip", "--strip-debug", "-o", copy, path], check=True)
    return copy


def layout(runs, symbols):
    """The order of the functions that `runs` ran (each the list of one run,
    the most run first): first those every run ran, in the first run's
    order, then run by run those that run ran and no run before it, then
    the unlikely parts of them all."""
    everywhere = set.intersection(*(set(run) for run in runs))
    order, placed = [], set()
    for name in runs[0]:
        if name in everywhere:
            order.append(name)
            placed.add(name)
    for run in runs:
        for name in run:
            if name not in placed:
                order.append(name)
                placed.add(name)
    # The parts of those functions that the compiler judged unlikely lie in
    # sections of their own, away from the rest, and some do run (one of
    # libdeflate's, on a long PDF): they follow the functions, where the
    # few that run cost no window of code of their own.
    order += [name + ".cold" for name in list(order) if name + ".cold" in symbols.known]
    return order, everywhere


def write_order(order_file, order, header=""):
    """Writes the names one a line, after the comment lines of `header`."""
    with open(order_file, "w") as f:
        f.write(header)
        for name in order:
            f.write(name + "\n")


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    command, order_file, files = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as work:
        copy = without_debug(command, work)
        beside = os.path.join(os.path.dirname(command), "libpelunox-pdf.so")
        if os.path.exists(beside):
            without_debug(beside, work)
        symbols = Symbols(copy)
        runs = [functions_run(copy, os.path.abspath(path), work, symbols) for path in files]
    order, everywhere = layout(runs, symbols)
    write_order(order_file, order)
    print(f"{len(order)} functions, {len(everywhere)} of them run by every file")


if __name__ == "__main__":
    main()
