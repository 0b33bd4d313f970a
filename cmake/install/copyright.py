#!/usr/bin/env python3
"""Writes the package's copyright file (Debian's machine-readable format):
PeluNox's own licence, then one Files: paragraph for each component the
package holds a copy of, with its notices and licence text as the machine
has them:
  - the libraries linked in from their static archives and the header-only
    libraries compiled in, from the copyright file of the Debian package that
    installed the archive or header (/usr/share/doc/<package>/copyright,
    which a user of the package does not have);
  - the packages the web interface's bundle holds (the dependencies of
    frontend/package.json and theirs, as package-lock.json lists them), from
    node_modules/<name>/package.json and its licence file.

  copyright.py --license LICENSE --out copyright --lock package-lock.json \
      --modules node_modules [--linked FILE]... [--compiled FILE]...
A file named but not found, or held by no package, fails the build: the
copyright file would leave out a component the package ships.
"""

import argparse
import json
import os
import re
import subprocess
import sys

HOMEPAGE_FIELDS = ("Source", "Upstream-Contact")


def field_block(text):
    """The text as continuation lines of a field: indented, an empty line
    written " ."."""
    out = []
    for line in text.strip("\n").split("\n"):
        line = line.rstrip()
        out.append(" " + line if line else " .")
    return "\n".join(out)


def paragraphs(text):
    """The paragraphs of a control-style file, each a list of (field, value)
    with the value's continuation lines kept (leading space removed)."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and fields:
                name, value = fields[-1]
                cont = line[1:]
                fields[-1] = (name, value + "\n" + ("" if cont.strip() == "." else cont))
            elif ":" in line and not line.startswith("#"):
                name, value = line.split(":", 1)
                fields.append((name.strip(), value.strip()))
        if fields:
            out.append(fields)
    return out


def owning_package(path):
    real = os.path.realpath(path)
    for candidate in (path, real):
        found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def package_version(package):
    found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return found.stdout.strip() if found.returncode == 0 else ""


def debian_component(path):
    """(name, version, package, copyright lines, licence name, licence text) of
    the component whose archive or header is at `path`."""
    package = owning_package(path)
    if not package:
        sys.exit(f"copyright.py: {path} belongs to no installed package")
    text_path = f"/usr/share/doc/{package}/copyright"
    if not os.path.exists(text_path):
        sys.exit(f"copyright.py: {text_path} is missing (the copyright file of {package})")
    with open(text_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    paras = paragraphs(text)
    header = dict(paras[0]) if paras and "Format" in dict(paras[0]) else {}
    name = header.get("Upstream-Name", package).split("\n")[0]
    files = [dict(p) for p in paras if "Files" in dict(p)]
    main = next((p for p in files if p["Files"].split()[:1] == ["*"]), files[0] if files else None)
    licences = {dict(p)["License"].split("\n")[0].strip(): dict(p)["License"] for p in paras
                if "License" in dict(p) and "Files" not in dict(p)}
    if main is None:
        # A copyright file in no machine-readable form: its whole text.
        return name, package_version(package), package, "", "other", text
    copyright = main.get("Copyright", "").strip()
    licence = main.get("License", "")
    licence_name = licence.split("\n")[0].strip()
    body = licence.split("\n", 1)[1] if "\n" in licence else ""
    if not body.strip():
        # The licence's text in its own paragraph; the names of an "or" or
        # "and" of licences each in theirs.
        parts = [n for n in re.split(r"\s+(?:or|and)\s+", licence_name) if n]
        texts = []
        for n in parts:
            stand = licences.get(n)
            if stand and "\n" in stand:
                texts.append((n + ":\n" if len(parts) > 1 else "") + stand.split("\n", 1)[1])
        body = "\n\n".join(texts)
    if not body.strip():
        common = f"/usr/share/common-licenses/{licence_name}"
        if os.path.exists(common):
            with open(common, encoding="utf-8", errors="replace") as f:
                body = f.read()
    return name, package_version(package), package, copyright, licence_name, body


def licence_file(folder):
    for entry in sorted(os.listdir(folder)):
        if re.match(r"(?i)^(licen[cs]e|copying)([-.][a-z0-9]+)*(\.(md|txt|markdown))?$", entry):
            with open(os.path.join(folder, entry), encoding="utf-8", errors="replace") as f:
                return f.read()
    return ""


def bundled_packages(lock_path, modules):
    """The packages of the lock file that are not only for development: the
    web bundle's dependencies and theirs."""
    with open(lock_path, encoding="utf-8") as f:
        lock = json.load(f)
    out = []
    for key, entry in sorted(lock.get("packages", {}).items()):
        if not key.startswith("node_modules/") or entry.get("dev") or entry.get("devOptional"):
            continue
        name = key[len("node_modules/"):].split("/node_modules/")[-1]
        folder = os.path.join(modules, key[len("node_modules/"):])
        manifest_path = os.path.join(folder, "package.json")
        if not os.path.exists(manifest_path):
            sys.exit(f"copyright.py: {manifest_path} is missing (npm ci installs it)")
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        text = licence_file(folder)
        if not text.strip():
            sys.exit(f"copyright.py: {folder} holds no licence file")
        licence = manifest.get("license", entry.get("license", ""))
        if isinstance(licence, dict):
            licence = licence.get("type", "")
        # An SPDX expression written as Debian's format writes one.
        licence = re.sub(r"\s+OR\s+", " or ", re.sub(r"\s+AND\s+", " and ", licence.strip().strip("()")))
        out.append((name, manifest.get("version", entry.get("version", "")), licence or "other", text))
    return out


def copyright_lines(text):
    """The notices of a licence file ("Copyright (c) ..." lines), for the
    Copyright field."""
    found = [line.strip() for line in text.split("\n") if re.match(r"(?i)^\s*(copyright|\(c\)|©)\s", line)]
    return "\n".join(found)


COMMON_LICENSES = "/usr/share/common-licenses"


def common_reference(licence):
    """For a licence (or an "or"/"and" of licences) whose every text every
    Debian system has in /usr/share/common-licenses, the sentence that points
    there, as Debian's copyright files do rather than repeat those texts."""
    parts = [p for p in re.split(r"\s+(?:or|and)\s+", licence.strip()) if p]
    if not parts or not all(os.path.isfile(os.path.join(COMMON_LICENSES, p)) for p in parts):
        return None
    return "\n".join(f"On Debian systems, the full text of the {p} licence is in {COMMON_LICENSES}/{p}." for p in parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--license", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--lock", required=True)
    ap.add_argument("--modules", required=True)
    ap.add_argument("--linked", action="append", default=[], help="a static archive linked into a program")
    ap.add_argument("--compiled", action="append", default=[], help="a header of a library compiled in")
    args = ap.parse_args()

    with open(args.license, encoding="utf-8") as f:
        own = f.read()
    out = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: PeluNox\n"
        "Upstream-Contact: PeluNox <support@pelunox.app>\n"
        "Comment: The programs hold copies of the components below, each in a\n"
        " paragraph of its own with its notices and licence: the libraries linked in\n"
        " from Debian's static archives and the header-only libraries compiled in\n"
        " (usr/bin and usr/lib/pelunox), and the packages of the web interface's\n"
        " bundle (usr/share/pelunox-web).\n",
        "Files: *\nCopyright: 2026-2027 PeluNox\nLicense: proprietary\n" + field_block(own) + "\n",
    ]
    seen = set()
    for kind, paths in (("linked", args.linked), ("compiled", args.compiled)):
        for path in paths:
            if not os.path.exists(path):
                sys.exit(f"copyright.py: {path} is missing")
            name, version, package, notices, licence, body = debian_component(path)
            if package in seen:
                continue
            seen.add(package)
            how = ("linked from its static archive " + os.path.basename(path)) if kind == "linked" else \
                "its headers compiled in"
            files = "usr/bin/* usr/lib/pelunox/*"
            body = common_reference(licence) or body
            out.append(f"Files: {files}\n"
                       f"Copyright:\n{field_block(notices or 'the authors of ' + name)}\n"
                       f"License: {licence}\n{field_block(body or 'See the notices above.')}\n"
                       f"Comment: {name} {version}, {how}, from Debian's package {package}.\n")
    for name, version, licence, text in bundled_packages(args.lock, args.modules):
        out.append(f"Files: usr/share/pelunox-web/*\n"
                   f"Copyright:\n{field_block(copyright_lines(text) or 'the authors of ' + name)}\n"
                   f"License: {licence}\n{field_block(common_reference(licence) or text)}\n"
                   f"Comment: {name} {version}, from npm, in the web interface's bundle.\n")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
