#!/usr/bin/env python3
"""The include check on small trees made for each case, and on the project."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import check_includes  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


BASE = {
    "src/core/CMakeLists.txt": "pelunox_module(core SOURCES error.cpp)\n",
    "src/core/error.hpp": "#pragma once\n",
    "src/core/error.cpp": '#include "core/error.hpp"\n',
    "src/http/CMakeLists.txt": "pelunox_module(http SOURCES client.cpp PUBLIC_DEPS pelunox_core)\n",
    "src/http/client.hpp": '#include "core/error.hpp"\n',
    "src/http/client.cpp": '#include "http/client.hpp"\n',
}

# (case, extra files, expected problem fragments; empty means clean)
CASES = [
    ("a source may include a private dependency",
     {"src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp DEPS pelunox_http)\n",
      "src/llm/call.hpp": "#pragma once\n",
      "src/llm/call.cpp": '#include "llm/call.hpp"\n#include "http/client.hpp"\n#include <vector>\n'},
     []),
    ("a source may not include a module it does not declare",
     {"src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp DEPS pelunox_http)\n",
      "src/llm/call.cpp": '#include "http/client.hpp"\n\n#include "core/error.hpp"\n'},
     ['src/llm/call.cpp:3: includes "core/error.hpp" of module core, which module llm does not declare in DEPS']),
    ("a header needs the module in PUBLIC_DEPS",
     {"src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp DEPS pelunox_http)\n",
      "src/llm/call.hpp": '#include "http/client.hpp"\n',
      "src/llm/call.cpp": '#include "llm/call.hpp"\n'},
     ['src/llm/call.hpp:1: includes "http/client.hpp" of module http, which module llm does not declare in PUBLIC_DEPS']),
    ("headers of no module and missing files are not checked",
     {"src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp)\n",
      "src/llm/call.cpp": '#include "sqlite3.h"\n#include "nowhere/x.hpp"\n'},
     []),
    ("an include found beside the file belongs to the file's own module",
     {"vendor/tool/CMakeLists.txt":
          "pelunox_module(tool INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/.. SOURCES src/a.cpp)\n",
      "vendor/tool/src/a.cpp": '#include "core/error.hpp"\n',
      "vendor/tool/src/core/error.hpp": "#pragma once\n"},
     []),
    ("a source the module does not list belongs to another target",
     {"src/main/CMakeLists.txt": "pelunox_module(main SOURCES roles.cpp DEPS pelunox_core)\n",
      "src/main/roles.cpp": '#include "core/error.hpp"\n',
      "src/main/main.cpp": '#include "http/client.hpp"\n'},
     []),
    ("a globbed module checks every source of its folder",
     {"src/api/CMakeLists.txt": "pelunox_module(api SOURCES ${API_SOURCES} DEPS pelunox_core)\n",
      "src/api/sub/route.cpp": '#include "http/client.hpp"\n'},
     ['src/api/sub/route.cpp:1: includes "http/client.hpp" of module http, which module api does not declare in DEPS']),
    ("a loadable library's headers may use its host modules, its sources only what it declares",
     {"src/shell/CMakeLists.txt":
          "pelunox_loadable(shell FILE libshell.so SOURCES win.cpp HOST_DEPS pelunox_http DEPS pelunox_core)\n",
      "src/shell/win.hpp": '#include "http/client.hpp"\n',
      "src/shell/win.cpp": '#include "shell/win.hpp"\n#include "core/error.hpp"\n#include "llm/call.hpp"\n',
      "src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp)\n",
      "src/llm/call.hpp": "#pragma once\n"},
     ['src/shell/win.cpp:3: includes "llm/call.hpp" of module llm, which module shell does not declare in DEPS']),
    ("modules that include each other form a cycle",
     {"src/a/CMakeLists.txt": "pelunox_module(a SOURCES a.cpp DEPS pelunox_b)\n",
      "src/a/a.hpp": "#pragma once\n",
      "src/a/a.cpp": '#include "b/b.hpp"\n',
      "src/b/CMakeLists.txt": "pelunox_module(b SOURCES b.cpp DEPS pelunox_a)\n",
      "src/b/b.hpp": "#pragma once\n",
      "src/b/b.cpp": '#include "a/a.hpp"\n'},
     ["modules include each other in a cycle: a -> b"]),
]


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**BASE, **files})
                self.assertEqual(check_includes.check(root), expected)

    def test_the_project_itself(self):
        run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check_includes.py"), ROOT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
