#!/usr/bin/env python3
# scripts/check-layers against small source trees: each case writes a tree
# into a temporary folder and checks the breaches the script reports, line
# for line, and its exit status.
import os
import subprocess
import sys
import tempfile
import unittest

# The script beside this file's folder; a command-line argument names
# another (CTest passes the one of the tree it builds).
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check-layers")
ORDER = "(order: io -> plist -> itunes -> platform -> ipoddb -> device -> library -> transfer -> ui)"
INCLUDES = "check-layers: an earlier folder includes a later one " + ORDER
NAMES = "check-layers: an earlier folder names a type of a later one " + ORDER
TWINS = "check-layers: two folders hold a header of one name, which an include cannot tell apart " + ORDER

# What every tree holds besides the case's own files: a type in each of
# three folders, each named the way the layers allow.
BASE = {
    "ipoddb/db.h": "typedef struct _Itdb_DB Itdb_DB;\nstruct _Itdb_DB {\n    int n;\n};\n",
    "device/Link.h": '#include "db.h"\n// The link.\nclass Link {\npublic:\n    Itdb_DB* db;\n};\n',
    "library/Pod.h": '#include "Link.h"\nclass Pod final {\n    Link* link;\n};\n',
    "ui/Frame.h": '#include "Pod.h"\nclass Frame\n    : public Window {\n    friend class Pod;\n};\n',
}

CASES = [
    ("a clean tree", {}, []),
    ("a downward and a same-folder forward declaration",
     {"transfer/Thread.h": "class Pod;\nclass Thread;\nstruct Local;\nvoid Run(class Link* link, struct Local* local);\n"
                           "class Thread {\n    friend class Pod;\n};\nstruct Local {};\n"},
     []),
    ("forward declarations in comments, strings and enum classes",
     {"device/Quiet.h": "// class Frame;\n/* struct Frame *f;\n   class Pod; */\nconst char* k = \"class Frame;\";\n"
                        "enum class Frame { kOne };\n"},
     []),
    ("names of types the folders do not define",
     {"ipoddb/sys.c": "#include <sys/stat.h>\nstruct stat st;\nclass wxWindow;\n"},
     []),
    ("an upward include",
     {"device/Uses.h": '#pragma once\n#include "Pod.h"\n'},
     ["device/Uses.h:2: includes Pod.h of library/", INCLUDES]),
    ("an upward include written relative to the including file",
     {"platform/Uses.cpp": '#include "../ui/Frame.h"\n', "device/sub/Deep.cpp": '#include "../../library/Pod.h"\n'},
     ["device/sub/Deep.cpp:1: includes ../../library/Pod.h of library/",
      "platform/Uses.cpp:1: includes ../ui/Frame.h of ui/", INCLUDES]),
    ("the file layer, the lists and the iTunes stand-in below the platform's stand-ins",
     {"io/File.h": "class File {};\n", "plist/List.h": '#include "File.h"\nclass List {};\n',
      "itunes/Lib.h": '#include "List.h"\n#include "File.h"\n', "platform/Defaults.cpp": '#include "Lib.h"\n',
      "io/Up.cpp": '#include "List.h"\n', "plist/Up.cpp": "#include <Lib.h>\n"},
     ["io/Up.cpp:1: includes List.h of plist/", "plist/Up.cpp:1: includes Lib.h of itunes/", INCLUDES]),
    ("an upward include in angle brackets",
     {"platform/Uses.cpp": "#include <Frame.h>\n#include <string>\n"},
     ["platform/Uses.cpp:1: includes Frame.h of ui/", INCLUDES]),
    ("relative and angle-bracket includes of the own and earlier folders, and the system's",
     {"library/Own.cpp": '#include "../library/Pod.h"\n#include "../device/Link.h"\n#include <db.h>\n'
                         "#include <sys/Frame.h>\n#include <wx/string.h>\n#include <cstdio>\n"},
     []),
    ("an upward forward declaration",
     {"library/Detect.h": "#pragma once\n\nclass Frame;\nvoid Start(Frame* frame);\n"},
     ["library/Detect.h:3: names class Frame of ui/", NAMES]),
    ("an elaborated name in a C declaration and cast",
     {"ipoddb/hooks.h": "typedef void (*Reader) (Itdb_DB *db,\n                        struct Link *link);\n",
      "ipoddb/hooks.c": "void f (void *p)\n{\n    g ((struct Link *) p);\n}\n"},
     ["ipoddb/hooks.c:3: names struct Link of device/", "ipoddb/hooks.h:2: names struct Link of device/", NAMES]),
    ("a friend and a reference of a later folder",
     {"device/Friend.h": "class Keeper {\n    friend class Pod;\n    void Show(class Frame& frame);\n};\n"},
     ["device/Friend.h:2: names class Pod of library/", "device/Friend.h:3: names class Frame of ui/", NAMES]),
    ("a typedef'd C struct of a later folder",
     {"platform/Early.h": "typedef struct _Itdb_DB Itdb_DB;\n"},
     ["platform/Early.h:1: names struct _Itdb_DB of ipoddb/", NAMES]),
    ("two headers of one name",
     {"platform/Value.h": "class Value {};\n", "library/Value.h": "class LibValue {};\n"},
     ["library/Value.h:1: has the name of platform/Value.h", TWINS]),
    ("tests, fuzz and bench may name anything",
     {"tests/t.cpp": '#include "Frame.h"\nclass Frame;\n', "bench/b.h": "class Frame;\n",
      "fuzz/f.c": "struct Link *l;\n", "tests/Value.h": "", "bench/Pod.h": ""},
     []),
]


def run_on(files):
    with tempfile.TemporaryDirectory() as top:
        for path, text in {**BASE, **files}.items():
            full = os.path.join(top, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, top], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr.splitlines()


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                status, out, lines = run_on(files)
                self.assertEqual(out, "")
                # Breaches of one kind come in the order of the walk; the
                # comparison ignores that order but not the summary's place.
                self.assertEqual(sorted(lines[:-1]) + lines[-1:], expected)
                self.assertEqual(status, 1 if expected else 0)

    def test_every_kind_reported_in_one_run(self):
        status, _, lines = run_on({"device/Uses.h": '#include "Pod.h"\n', "library/Detect.h": "class Frame;\n",
                                   "transfer/Pod.h": ""})
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["device/Uses.h:1: includes Pod.h of library/", INCLUDES,
                                 "library/Detect.h:1: names class Frame of ui/", NAMES,
                                 "transfer/Pod.h:1: has the name of library/Pod.h", TWINS])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SCRIPT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
