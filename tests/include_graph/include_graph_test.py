"""scripts/include-graph.py on small source trees made for each case: what it counts as an
include between folders, and that it fails on a cycle and on base/ including another folder."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "include-graph.py")

# name, files of the tree (path -> text), exit status, texts the output must hold, texts it
# must not hold (standard output and error together).
CASES = [
    ("layered folders pass; a subfolder belongs to its folder",
     {"base/text.h": "#pragma once\n#include <string>\n",
      "platform/files.h": '#include "base/text.h"\n',
      "platform/linux/files.cpp": '#include "platform/files.h"\n#include "helper.h"\n',
      "platform/linux/helper.h": "",
      "convert/job.cpp": '#include "platform/files.h"\n#include "base/text.h"\n'},
     0, ["base     -> (nothing)\n", "platform -> base\n", "convert  -> base platform\n",
         "no cycle"], ["linux"]),
    ("base including another folder fails and names the include",
     {"base/env.cpp": '#include "base/text.h"\n\n#include "platform/environment.h"\n',
      "base/text.h": "", "platform/environment.h": ""},
     1, ["base/ includes files of other folders", 'base/env.cpp:3 includes "platform/environment.h"'],
     ["no cycle"]),
    ("a cycle through three folders fails and shows each step",
     {"a/a.h": '#include "b/b.h"\n', "b/b.h": '#include "c/c.h"\n', "c/c.h": '#include "a/a.h"\n',
      "base/x.h": ""},
     1, ["the folders a, b, c include each other, for one: a -> b -> c -> a",
         'a/a.h:1 includes "b/b.h"', 'b/b.h:1 includes "c/c.h"', 'c/c.h:1 includes "a/a.h"'],
     []),
    ("a system header named like a folder of ours is not ours",
     {"base/socket.cpp": "#include <net/if.h>\n#include \"net/if.h\"\n",
      "net/http.h": '#include "base/socket.h"\n', "base/socket.h": ""},
     0, ["base -> (nothing)\n", "net  -> base\n"], []),
    ("an angled include of a file of ours counts",
     {"base/a.cpp": "#include <platform/files.h>\n", "platform/files.h": ""},
     1, ["base     -> platform", "base/a.cpp:1 includes <platform/files.h>"], []),
    ("a header made from a template counts, and templates are read",
     {"base/version.cpp.in": '#include "app/deployment.h"\n', "app/deployment.h.in": "",
      "app/app.cpp": '#include "app/deployment.h"\n'},
     1, ['base/version.cpp.in:1 includes "app/deployment.h"'], []),
    ("a quoted include relative to the including file counts by where it lands",
     {"base/x.cpp": '#include "../platform/p.h"\n', "platform/p.h": ""},
     1, ['base/x.cpp:1 includes "../platform/p.h"'], []),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout + done.stderr


class IncludeGraph(unittest.TestCase):
    def test_cases(self):
        for name, files, status, present, absent in CASES:
            with self.subTest(name):
                code, output = run(files)
                self.assertEqual(code, status, output)
                for text in present:
                    self.assertIn(text, output)
                for text in absent:
                    self.assertNotIn(text, output)

    def test_a_missing_folder_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            done = subprocess.run([sys.executable, SCRIPT, os.path.join(root, "none")],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("is not a folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
