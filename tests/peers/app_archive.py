#!/usr/bin/env python3
"""Writes the small app archives the archive-helper tests read.

app_archive.py OUT_FOLDER makes:
  app.ipa     Payload/, Payload/Sim.app/, Payload/Sim.app/Info.plist,
              iTunesMetadata.plist and big.bin (10,485,761 zero bytes)
  nofolder.ipa  only Payload/Sim.app/Info.plist (no folder entries)
"""
import os
import sys
import zipfile


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with zipfile.ZipFile(os.path.join(out, "app.ipa"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("iTunesMetadata.plist", "<plist>metadata</plist>")
        z.writestr("Payload/", "")
        z.writestr("Payload/Sim.app/", "")
        z.writestr("Payload/Sim.app/Info.plist", "<plist>info</plist>")
        z.writestr("big.bin", b"\0" * 10485761)
    with zipfile.ZipFile(os.path.join(out, "nofolder.ipa"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Payload/Sim.app/Info.plist", "<plist>info</plist>")


if __name__ == "__main__":
    main()
