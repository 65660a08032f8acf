#!/usr/bin/env python3
"""Table test of scripts/check-layers: small fixture trees written to a
temporary directory, each checked for the exit status and for the file,
line or cycle named on standard error; then the repository itself."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")

# name, files {path: text}, expected status, texts the report must hold
CASES = [
    ("a clean tree passes",
     {"core/text.h": "/* text */\n",
      "client/json.cpp": '#include "client/json.h"\n#include "core/text.h"\n',
      "client/json.h": "",
      "flows/view.h": "",
      "screens/ui.cpp": '#include "screens/ui.h"\n#include "flows/view.h"\n#include "core/text.h"\n',
      "screens/ui.h": '#include "flows/view.h"\n',
      "app/main.cpp": '#include "screens/ui.h"\n#include "device/power.h"\n#include "client/json.h"\n'},
     0, []),
    ("a backward include fails at its file and line",
     {"model/cache.cpp": '#include "model/cache.h"\n\n#include "client/slack.h"\n',
      "model/cache.h": "", "client/slack.h": ""},
     1, ["model/cache.cpp:3: includes client/slack.h"]),
    ("a lower layer never includes a higher one",
     {"client/slack.h": '#include "screens/ui.h"\n', "screens/ui.h": ""},
     1, ["client/slack.h:1: includes screens/ui.h"]),
    ("screens include no model header",
     {"screens/ui.cpp": '#include "model/model.h"\n', "model/model.h": ""},
     1, ["screens/ui.cpp:1: includes model/model.h"]),
    ("screens reach the flows only through the view",
     {"screens/ui.cpp": '#include "flows/view.h"\n#include "flows/flow.h"\n',
      "flows/view.h": "", "flows/flow.h": ""},
     1, ["screens/ui.cpp:2: includes flows/flow.h"]),
    ("modules that include each other are a cycle",
     {"flows/a.cpp": '#include "flows/a.h"\n#include "flows/b.h"\n', "flows/a.h": "",
      "flows/b.cpp": '#include "flows/b.h"\n#include "flows/a.h"\n', "flows/b.h": ""},
     1, ["include cycle flows/a -> flows/b -> flows/a", "flows/b.cpp:2 includes flows/a"]),
    ("a longer cycle through headers is found too",
     {"screens/k.h": '#include "screens/r.h"\n', "screens/r.h": '#include "screens/u.h"\n',
      "screens/u.cpp": '#include "screens/k.h"\n', "screens/u.h": ""},
     1, ["include cycle screens/k -> screens/r -> screens/u -> screens/k"]),
    ("a module's hooks header is part of the module",
     {"screens/ui.cpp": '#include "screens/ui.h"\n#include "screens/ui_hooks.h"\n',
      "screens/ui.h": "", "screens/ui_hooks.h": '#include "screens/ui.h"\n'},
     0, []),
    ("system and test headers are not the product's",
     {"model/model.cpp": '#include <gtk/gtk.h>\n#include "tests/support/xvfb.h"\n'},
     0, []),
]


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stderr


class CheckLayers(unittest.TestCase):
    def test_fixture_trees(self):
        for name, files, status, texts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.write(text)
                code, err = run(root)
                self.assertEqual(code, status, err)
                for t in texts:
                    self.assertIn(t, err)

    def test_the_repository_is_layered(self):
        code, err = run(ROOT)
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
