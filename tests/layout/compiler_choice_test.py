#!/usr/bin/env python3
"""The Makefile and the CMake configuration refuse g++ for the program and
the suite, naming why, and let clang through."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
REASON = "g++ 12 miscompiles coroutines that this code relies on"

# (make goal and variables, whether the run is refused)
MAKE_CASES = [
    (["build", "CXX_PROGRAM=g++", "CC_PROGRAM=gcc"], True),
    (["run", "CXX_PROGRAM=g++-12"], True),
    (["package", "CXX_PROGRAM=/usr/bin/g++"], True),
    (["bench", "CXX_PROGRAM=g++"], True),
    (["test", "TEST_CXX=g++", "TEST_CC=gcc"], True),
    # The other road's compiler is not this goal's.
    (["test", "CXX_PROGRAM=g++"], False),
    (["build", "TEST_CXX=g++"], False),
    (["build"], False),
    (["test"], False),
]


def have(program):
    return shutil.which(program) is not None


@unittest.skipUnless(have("make") and have("g++") and have("clang++-16"), "make, g++ and clang++-16 are needed")
class CompilerChoiceTest(unittest.TestCase):
    def test_make_goals(self):
        for args, refused in MAKE_CASES:
            with self.subTest(args=" ".join(args)):
                # -n: only what the goal would run is printed, nothing is
                # installed or built.
                run = subprocess.run(["make", "-n", "--no-print-directory", "-C", ROOT] + args, capture_output=True, text=True)
                if refused:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(REASON, run.stderr)
                    self.assertIn(args[1].split("=")[0] + "=", run.stderr)
                    self.assertEqual(run.stdout, "")
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertNotIn(REASON, run.stderr)

    def test_cmake_refuses_gxx(self):
        with tempfile.TemporaryDirectory() as tree:
            run = subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DCMAKE_CXX_COMPILER=g++",
                                  "-DCMAKE_C_COMPILER=gcc", "-DPELUNOX_TESTS=OFF"],
                                 capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn(REASON, run.stderr)
            self.assertFalse(os.path.exists(os.path.join(tree, "build.ninja")))


if __name__ == "__main__":
    unittest.main()
