#!/usr/bin/env python3
"""The unity check on small units made for each case, and on the build."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import check_unity  # noqa: E402

FIRST = """namespace pelunox::chat {
namespace {
std::string string_member(const Json& j, std::string_view key) { return j.value(key, ""); }
using S = Step;
}
#define LOCAL_MACRO 1
std::string first() { return string_member(j, "a"); }
}
"""

# (case, second source, expected problem fragments; empty means clean)
CASES = [
    ("a call that would reach the first file's helper",
     "namespace pelunox::chat {\nvoid f() { const std::string* v = string_member(j, \"k\"); }\n}\n",
     ["'string_member' is defined"]),
    ("the same helper defined again",
     "namespace pelunox::chat {\nnamespace {\nvoid string_member(int) {}\n}\n}\n",
     ["'string_member' is defined"]),
    ("a macro left defined",
     "namespace pelunox::chat {\nint g() { return LOCAL_MACRO; }\n}\n",
     ["'LOCAL_MACRO' is a macro defined"]),
    ("members, locals, parameters and other namespaces are not the helper",
     "namespace pelunox::chat {\nvoid f(std::string string_member) { x.string_member(); }\n"
     "void g() { auto string_member = 1; use(string_member); chat::string_member(1); }\n}\n"
     "namespace pelunox::api {\nint string_member(int) { return 0; }\nint h() { return string_member(1); }\n}\n",
     []),
    ("a helper of its own in a nested namespace, and the same alias again",
     "namespace pelunox::chat::sub {\nnamespace {\nint string_member(int) { return 0; }\nusing S = Step;\n}\n"
     "int h() { return string_member(1); }\n}\n",
     []),
]


class CheckUnityTest(unittest.TestCase):
    def test_cases(self):
        for name, second, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                unity = os.path.join(root, "src", "chat", "unity")
                os.makedirs(unity)
                for file, text in (("first.cpp", FIRST), ("second.cpp", second)):
                    with open(os.path.join(root, file), "w", encoding="utf-8") as f:
                        f.write(text)
                with open(os.path.join(unity, "pelunox_chat_0.cpp"), "w", encoding="utf-8") as f:
                    f.write('#include "../../../first.cpp"\n#include "../../../second.cpp"\n')
                found = check_unity.problems(root)
                self.assertEqual(len(found), len(expected), found)
                for fragment, line in zip(expected, found):
                    self.assertIn(fragment, line)

    def test_a_leftover_unit_of_a_removed_target_is_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            unity = os.path.join(root, "src", "gone", "unity")
            os.makedirs(unity)
            with open(os.path.join(unity, "pelunox_gone_0.cpp"), "w", encoding="utf-8") as f:
                f.write('#include "../../../moved_away.cpp"\n')
            self.assertEqual(check_unity.problems(root), [])


if __name__ == "__main__":
    unittest.main()
