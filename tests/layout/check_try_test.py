#!/usr/bin/env python3
"""The TRY check on small sources made for each case, and on a tree."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import check_try  # noqa: E402

# (case, source, the lines flagged)
CASES = [
    ("a record of two fields read in its braces",
     "Result<Rule> read(const Node& n)\n{\n    return Rule{TRY(text(n, \"a\")),\n"
     "                TRY(text(n, \"b\"))};\n}\n",
     [4]),
    ("a braced element pushed, a designated field, an array, a list and a nested record",
     "Result<void> f(V& v)\n{\n    v.push_back({name(), TRY(size())});\n"
     "    Rule r{.a = name(), .b = TRY(text())};\n    std::string xs[2]{name(), TRY(text())};\n"
     "    std::vector<std::string> l{name(), TRY(text())};\n    Outer o{{name(), name()}, TRY(text())};\n"
     "    return ok();\n}\n",
     [3, 4, 5, 6, 7]),
    ("TRY_CTX and STMT_TRY, inside a call and a statement expression in the braces",
     "Result<Rule> f()\n{\n    Rule a{name(), wrap(TRY_CTX(text(), \"ctx\"))};\n"
     "    Rule b{name(), ({ auto t = STMT_TRY(text()); t; })};\n    return a;\n}\n",
     [3, 4]),
    ("values read first; TRY first in the braces; a call's and a constructor's arguments",
     "Result<Rule> f()\n{\n    auto a = TRY(text());\n    auto b = TRY(text());\n"
     "    Wrapper w{TRY(text()), name()};\n    use(name(), TRY(text()));\n    Records r(stream, TRY(offset()));\n"
     "    v.push_back({TRY(text())});\n    return Rule{std::move(a), std::move(b)};\n}\n",
     []),
    ("a lambda or a block inside the braces is a function or a statement of its own",
     "Result<Rule> f()\n{\n    Rule r{name(), [&]() -> Result<int> { auto v = TRY(text()); return 1; }};\n"
     "    if (a) {\n        int x = TRY(n());\n    }\n    for (auto& i : items) {\n        use(TRY(i));\n    }\n"
     "    return r;\n}\n",
     []),
    ("comments, strings and the macros' own definitions are not read",
     "#define TRY(...) ({ auto&& r = (__VA_ARGS__); if (!r) return x; *r; })\n"
     "// Rule{name(), TRY(text())} leaks\nconst char* s = \"Rule{name(), TRY(text())}\";\n"
     "const char* raw = R\"(Rule{name(), TRY(text())})\";\n",
     []),
]


class CheckTryTest(unittest.TestCase):
    def test_cases(self):
        for name, source, lines in CASES:
            with self.subTest(name):
                found = check_try.problems_in(source, "a.cpp")
                self.assertEqual([int(p.split(":")[1]) for p in found], lines, found)
                for p in found:
                    self.assertIn("read the value into a local first", p)

    def test_a_tree_fails_naming_the_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            folder = os.path.join(root, "src", "mod")
            os.makedirs(folder)
            with open(os.path.join(folder, "clean.cpp"), "w", encoding="utf-8") as f:
                f.write(CASES[3][1])
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(check_try.main(["check_try.py", root]), 0)
            with open(os.path.join(folder, "leaky.cpp"), "w", encoding="utf-8") as f:
                f.write(CASES[0][1])
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(check_try.main(["check_try.py", root]), 1)
            self.assertEqual([line.split(":")[:2] for line in out.getvalue().splitlines()],
                             [[os.path.join("src", "mod", "leaky.cpp"), "4"]])


if __name__ == "__main__":
    unittest.main()
