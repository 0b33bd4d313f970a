#!/usr/bin/env python3
"""The reader check on small trees made for each case."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, HERE)

import check_readers  # noqa: E402
from check_includes_test import make_tree  # noqa: E402

TOOLKIT = "use url::parse (src/url/url.hpp)"

# The shapes the URL's host was once read in by hand, one file each, with
# the line the check must name.
OLD_READERS = {
    "src/agent/speech/speech_media.cpp": ("    auto scheme_end = url.find(\"://\");", '"://" searched'),
    "src/updater/fetch.cpp": ("    if (auto at = rest.rfind('@'); at != std::string_view::npos)",
                              "the user information cut at the last '@'"),
    "src/updater/redirect.cpp": ("    if (location.find(\"://\") != std::string::npos)", '"://" searched'),
    "src/secretary/adapters/runner.cpp": ("    auto sep = url.find(\"://\");", '"://" searched'),
    "src/secretary/adapters/lookup.cpp": ("    if (auto sep = entry.find(\"://\"); sep != std::string_view::npos)",
                                          '"://" searched'),
    "src/addonstore/matching.cpp": ("        if (auto next = url.find(\"://\"); next != std::string_view::npos)",
                                    '"://" searched'),
    "src/stores/provider_host.cpp": ("    if (size_t sep = rest.find(\"://\"); sep != std::string_view::npos)",
                                     '"://" searched'),
    "src/script_host/websockets.cpp": ("    if (size_t at = authority.rfind('@'); at != std::string_view::npos)",
                                       "the user information cut at the last '@'"),
    "vendor/browser-automation/src/cdp/ws_url.cpp": (
        "    if (auto at = authority.rfind('@'); at != std::string_view::npos)",
        "the user information cut at the last '@'"),
    "src/secretary/network/fingerprint.cpp": (
        "    if (size_t scheme = url.find(\"://\"); scheme != std::string::npos)", '"://" searched'),
    "src/secretary/network/replay.cpp": (
        "    if (authority.empty() || authority.find('@') != std::string_view::npos)",
        "'@' searched in an authority"),
    "src/desktop/window.cpp": ("    auto scheme_end = s.find(\"://\");", '"://" searched'),
}


PATH_TOOLKIT = "use core/path_within.hpp"

# The shapes a path under a folder was judged in by hand, and the shapes
# that only look alike: (case, file, text, lines the check must name).
PATH_CASES = [
    ("lexically_relative tested for '..'", "src/plugins/install.cpp",
     "bool inside(const fs::path& folder, const fs::path& file)\n"
     "{\n"
     "    auto rel = file.lexically_relative(folder);\n"
     "    return !rel.empty() && *rel.begin() != \"..\";\n"
     "}\n", [3]),
    ("lexically_relative only to name the part below", "src/tools/folders.cpp",
     "const std::string first = real.lexically_relative(m).begin()->string();\n", []),
    ("std::mismatch over two paths", "src/a/b.cpp",
     "auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());\n", [1]),
    ("two paths walked name by name", "src/skills/confine.cpp",
     "bool within(const fs::path& outer, const fs::path& inner)\n"
     "{\n"
     "    auto i = inner.begin();\n"
     "    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {\n"
     "        if (i == inner.end() || *o != *i)\n"
     "            return false;\n"
     "    }\n"
     "    return true;\n"
     "}\n", [4]),
    ("two component lists compared entry by entry", "src/guard/paths.cpp",
     "    auto p = components(path);\n"
     "    auto r = components(root);\n"
     "    if (r.size() > p.size())\n"
     "        return false;\n"
     "    for (size_t i = 0; i < r.size(); ++i)\n"
     "        if (p[i] != r[i])\n"
     "            return false;\n", [6]),
    ("a path's text started with a folder's", "src/tools/git.cpp",
     "if (full.native().starts_with(base))\n", [1]),
    ("a path's text started with a folder's text", "src/x/y.cpp",
     "if (file.string().starts_with(dir.string() + \"/\"))\n", [1]),
    ("a name started with a folder", "src/git_internal/status.cpp",
     "return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');\n", [1]),
    ("rfind at 0 against a folder", "src/x/y.cpp", "if (p.string().rfind(root, 0) == 0)\n", [1]),
    ("compare from 0 against a folder", "src/x/y.cpp", "if (p.native().compare(0, n, folder) == 0)\n", [1]),
    ("a file's name by its start", "src/x/y.cpp",
     "if (folder.filename().string().starts_with(kProfilePrefix))\n", []),
    ("a route by its prefix", "src/api/routes.cpp", "if (path.starts_with(\"/api/\"))\n", []),
    ("a route by a prefix of a list", "src/api/remote.cpp", "if (path.starts_with(prefix))\n", []),
    ("a shape in a comment", "src/x/y.cpp", "// if (path.starts_with(folder))\n", []),
    ("a shape in a literal", "src/x/y.cpp", "auto s = R\"(path.starts_with(folder))\" \"p.string().starts_with(root)\";\n", []),
    ("the toolkit itself", "src/core/path_within.cpp",
     "    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {\n"
     "        if (i == inner.end() || *o != *i)\n", []),
]


def rules(still=()):
    url = check_readers.RULES[0]
    return [check_readers.Rule(url.concern, [(n, p.pattern) for n, p in url.shapes], url.allowed, url.toolkit,
                               still)]


class CheckReadersTest(unittest.TestCase):
    def test_every_old_reader_is_named_with_its_line_and_the_toolkit(self):
        for path, (line, shape) in OLD_READERS.items():
            with self.subTest(path), tempfile.TemporaryDirectory() as root:
                make_tree(root, {path: "#include <string>\n\nnamespace x {\n" + line + "\n}\n"})
                got = check_readers.check(root, rules())
                self.assertEqual(len(got), 1, got)
                self.assertTrue(got[0].startswith(f"{path}:4: a URL read by hand ({shape}); {TOOLKIT}"), got)

    def test_cases(self):
        # (case, files, expected problem prefixes; empty means clean)
        cases = [
            ("the toolkit reads as it must",
             {"src/url/url.cpp": 'auto sep = text.find("://");\nauto at = text.rfind(\'@\');\n'}, []),
            ("words in comments and scheme tests are no reading",
             {"src/a/b.cpp": '// url.find("://") once cut the host\n/* rest.rfind(\'@\') */\n'
                             'bool web = url.starts_with("https://");\nauto at = email.find(\'@\');\n'
                             'auto p = s.find("//");\n'}, []),
            ("a comment after the code does not hide it",
             {"src/a/b.cpp": 'auto at = origin.find_first_of("?#@"); // the authority\n'},
             ["src/a/b.cpp:1: a URL read by hand ('@' searched in an authority)"]),
            ("a reading inside a block comment's line after it ends",
             {"src/a/b.cpp": '/* old */ size_t i = u.rfind("://", 4);\n'},
             ['src/a/b.cpp:1: a URL read by hand ("://" searched)']),
            ("headers count, and every line is named",
             {"vendor/lib/src/u.hpp": 'inline auto f(std::string_view u) { return u.find("://"); }\n\n'
                                      'inline auto g(std::string_view h) { return h.rfind(\'@\'); }\n'},
             ['vendor/lib/src/u.hpp:1: a URL read by hand ("://" searched)',
              "vendor/lib/src/u.hpp:3: a URL read by hand (the user information cut at the last '@')"]),
            ("other files are not read",
             {"src/a/notes.md": 'url.find("://")\n', "tests/a/x_test.cpp": 'url.find("://");\n'}, []),
        ]
        for name, files, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                got = check_readers.check(root, rules())
                self.assertEqual(len(got), len(want), got)
                for g, w in zip(got, want):
                    self.assertTrue(g.startswith(w + "; " + TOOLKIT), (g, w))

    def test_a_reader_still_to_move_passes_until_it_reads_no_more(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"src/a/old.cpp": 'auto at = url.find("://");\n', "src/a/new.cpp": "int x;\n"})
            self.assertEqual(check_readers.check(root, rules(still=("src/a/old.cpp",))), [])
            # A new reader beside it is named all the same.
            make_tree(root, {"src/a/new.cpp": 'auto at = rest.rfind(\'@\');\n'})
            got = check_readers.check(root, rules(still=("src/a/old.cpp",)))
            self.assertEqual(len(got), 1, got)
            self.assertTrue(got[0].startswith("src/a/new.cpp:1: "), got)
            # Once moved, the entry must go.
            make_tree(root, {"src/a/old.cpp": "auto u = url::parse(text);\n", "src/a/new.cpp": "int x;\n"})
            self.assertEqual(check_readers.check(root, rules(still=("src/a/old.cpp",))),
                             ["src/a/old.cpp: named as a URL reader still to move but reads none; "
                              "take it off the rule's list"])

    def test_every_path_shape_is_named_with_its_line_and_the_toolkit(self):
        path_rule = [r for r in check_readers.RULES if r.concern == "path under a folder"]
        for what, rel, text, lines in PATH_CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, {rel: text})
                got = check_readers.check(root, path_rule)
                self.assertEqual([int(g.split(":")[1]) for g in got], lines, got)
                for g in got:
                    self.assertTrue(g.startswith(f"{rel}:"), g)
                    self.assertIn("a path under a folder read by hand (", g)
                    self.assertIn(PATH_TOOLKIT, g)

    def test_every_rule_names_its_toolkit_and_folders(self):
        for rule in check_readers.RULES:
            with self.subTest(rule.concern):
                self.assertTrue(rule.shapes and rule.allowed and rule.toolkit)
                for entry in rule.still:
                    self.assertTrue(os.path.isfile(os.path.join(ROOT, entry)), entry)


if __name__ == "__main__":
    unittest.main()
