#!/usr/bin/env python3
# What ships is what runs: the program and the folder libraries it is built
# from define no code that only tests use (the seams' setters, the recording
# iTunes stand-in, the device link's test hook). Those live in tests/seams/,
# a library only the tests link. Arguments: the files to look into.
import re
import subprocess
import sys
import unittest

# harbex::seams holds the setters; the hooks they set (harbex::seams::hooks)
# are read by the program and stay in it, empty.
TEST_ONLY = re.compile(r"harbex::seams::(?!hooks::)|ITunesRecorder|ITunesJournal|AmdConnectionSeam")
FILES = []


def defined_symbols(path):
    done = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"nm {path}: {done.stderr.strip()}")
    # "address type name", or "type name" without an address; member
    # headers ("File.cpp.o:") and blank lines of an archive are skipped.
    symbols = []
    member = ""
    for line in done.stdout.splitlines():
        if line.endswith(".o:"):
            member = line[:-1]
            continue
        parts = line.split(" ", 2)
        if len(parts) == 3 and len(parts[1]) == 1:
            symbols.append((member, parts[2]))
    return symbols


class ShippedSymbols(unittest.TestCase):
    def test_no_test_only_code_ships(self):
        self.assertTrue(FILES, "no files to look into")
        for path in FILES:
            with self.subTest(path):
                found = sorted({f"{member}: {name}" for member, name in defined_symbols(path)
                                if TEST_ONLY.search(name)})
                self.assertEqual(found, [])

    def test_the_pattern_tells_setters_from_hooks(self):
        cases = [
            ("harbex::seams::SetOpenBrowser(std::function<bool (wxString const&)>)", True),
            ("harbex::platform::ITunesRecorder::Connect()", True),
            ("AmdConnectionSeam::SetMaxListing(CAmdConnection&, long)", True),
            ("harbex::seams::hooks::openBrowser", False),
            ("OpenBrowser(wxString const&)", False),
        ]
        for name, test_only in cases:
            with self.subTest(name):
                self.assertEqual(bool(TEST_ONLY.search(name)), test_only)


if __name__ == "__main__":
    FILES.extend(sys.argv[1:])
    unittest.main(argv=sys.argv[:1])
