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
    ("only the network layer's headers include Asio or Beast; sources may",
     {"src/http/stream.hpp": "#pragma once\n#include <boost/asio/ip/tcp.hpp>\n",
      "src/llm/CMakeLists.txt": "pelunox_module(llm SOURCES call.cpp DEPS pelunox_http)\n",
      "src/llm/call.hpp": "#pragma once\n#include <vector>\n#include <boost/asio/awaitable.hpp>\n"
                          "  #  include <boost/beast/http.hpp>\n#include <boost/json.hpp>\n",
      "src/llm/call.cpp": '#include "llm/call.hpp"\n#include <boost/asio/co_spawn.hpp>\n'},
     ["src/llm/call.hpp:3: includes <boost/asio/awaitable.hpp> outside the network layer (NETWORK_LAYER); "
      "name Awaitable and Executor of core/awaitable.hpp and keep the library to the sources",
      "src/llm/call.hpp:4: includes <boost/beast/http.hpp> outside the network layer (NETWORK_LAYER); "
      "name Awaitable and Executor of core/awaitable.hpp and keep the library to the sources"]),
]


# Folder x keeps a store low and its run part in x/run/, which includes y,
# which includes the store: no module cycle, a folder cycle but through the
# split.
SPLIT_TREE = {
    "src/x/CMakeLists.txt": "pelunox_module(x SOURCES store.cpp)\n"
                            "pelunox_module(x_run SOURCES run/run.cpp DEPS pelunox_y)\n",
    "src/x/store.hpp": "#pragma once\n",
    "src/x/store.cpp": '#include "x/store.hpp"\n',
    "src/x/run/run.cpp": '#include "y/y.hpp"\n',
    "src/y/CMakeLists.txt": "pelunox_module(y SOURCES y.cpp PUBLIC_DEPS pelunox_x)\n",
    "src/y/y.hpp": '#include "x/store.hpp"\n',
    "src/y/y.cpp": '#include "y/y.hpp"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**BASE, **files})
                # The module checks alone; folder cycles have a test of their own.
                self.assertEqual(check_includes.check(root, folder_cycles=False,
                                                      network_layer=("http/stream.hpp",)), expected)

    def test_folder_cycles_fail_but_through_a_named_split(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, **SPLIT_TREE})
            self.assertEqual(check_includes.check(root, splits=(), folder_cycles=True),
                             ["folders include each other in a cycle: x -> y"])
            self.assertEqual(check_includes.check(root, splits=("x/run",), folder_cycles=True), [])
            # Reported only while the check does not fail on them.
            self.assertEqual(check_includes.check(root, splits=(), folder_cycles=False), [])

    def test_the_readme_drawing_equals_the_layers(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, **SPLIT_TREE})
            _, edges = check_includes.scan(root, ("x/run",))
            self.assertEqual(check_includes.drawing(edges), " 2  x/run/\n 1  http/ y/\n 0  core/ x/\n")
            _, knotted = check_includes.scan(root, ())
            self.assertEqual(check_includes.drawing(knotted), " 1  http/\n 0  core/ [x/ y/]\n")

            readme = os.path.join(root, "README.md")
            make_tree(root, {"README.md": "# T\n\n" + check_includes.README_BEGIN + "\n```\n 0  core/\n```\n" +
                                          check_includes.README_END + "\n\nmore\n"})
            stale = check_includes.check(root, splits=("x/run",))
            self.assertEqual(len(stale), 1)
            self.assertIn("README.md: the layer drawing differs", stale[0])

            run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check_includes.py"),
                                  "--write-readme", root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            with open(readme, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith("# T\n\n") and text.endswith("\n\nmore\n"), text)
            self.assertEqual(check_includes.readme_block(text), check_includes.drawing(
                check_includes.scan(root)[1]))

            make_tree(root, {"README.md": "# no drawing\n"})
            self.assertIn("README.md: no layer drawing", check_includes.check(root, splits=("x/run",))[0])

    def test_the_project_itself(self):
        run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check_includes.py"), ROOT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
