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

    def test_every_rule_names_its_toolkit_and_folders(self):
        for rule in check_readers.RULES:
            with self.subTest(rule.concern):
                self.assertTrue(rule.shapes and rule.allowed and rule.toolkit)
                for entry in rule.still:
                    self.assertTrue(os.path.isfile(os.path.join(ROOT, entry)), entry)


if __name__ == "__main__":
    unittest.main()
