#!/usr/bin/env python3
"""Reads a ZIP archive as a strict reader does and prints one JSON line per
entry, in archive order: name, method (0 stored, 8 deflated), whether the
UTF-8 name flag is set, size, and whether its data checks out.

usage: zip_entries.py <archive>
Exit status 1 when the archive cannot be read at all.
"""
import json
import sys
import zipfile


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        archive = zipfile.ZipFile(sys.argv[1])
    except (OSError, zipfile.BadZipFile) as exc:
        print(json.dumps({"error": str(exc)}))
        sys.exit(1)
    with archive:
        for info in archive.infolist():
            try:
                data = archive.read(info)
                intact = len(data) == info.file_size
            except Exception:  # a damaged entry
                data = b""
                intact = False
            print(json.dumps({
                "name": info.filename,
                "method": info.compress_type,
                "utf8": bool(info.flag_bits & 0x800),
                "size": info.file_size,
                "intact": intact,
                "data": data.decode("utf-8", "replace") if len(data) < 64 else "",
            }, ensure_ascii=True, sort_keys=True))


if __name__ == "__main__":
    main()
