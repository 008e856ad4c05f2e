#!/usr/bin/env python3
"""An independent reader of the files the database writer produces, written
from the record layouts (standard library only): it shares no code with the
library, so a misreading on either side shows.

  itdb_peer.py itunesdb FILE     iTunesDB or iTunesCDB, either byte order
  itdb_peer.py shuffle FILE      iTunesSD, fixed-record or tagged format
  itdb_peer.py same-records ORIGINAL WRITTEN [--old-text-records]
      the string records of every track and the smart-rule (type 51)
      records of every playlist are byte-identical; with the option the
      word at body offset 8 of the originals' text records may be 0 where
      the written ones hold 1 (databases of version 0x0c hold 0 there,
      newer ones and the writer 1)

Each command checks every header length, total length and count it meets
and the order of the sections; the first inconsistency ends it with
"ERROR: ..." on standard error and status 1. Otherwise it prints what it
read as "key=value" lines, one per fact, for the test to compare with
literals.
"""
import struct
import sys
import zlib

TEXT_TYPES = {1, 2, 3, 4, 5, 6, 8, 9, 12, 13, 14, 18, 19, 20, 21, 22, 23, 24,
              27, 28, 29, 30, 31, 200, 201, 202, 300}


class Bad(Exception):
    pass


def need(cond, message):
    if not cond:
        raise Bad(message)


class Reader:
    def __init__(self, data, big_endian):
        self.d = data
        self.o = ">" if big_endian else "<"
        self.other = "<" if big_endian else ">"
        self.big = big_endian

    def u8(self, at):
        need(at + 1 <= len(self.d), "read past the end at %d" % at)
        return self.d[at]

    def u16(self, at):
        need(at + 2 <= len(self.d), "read past the end at %d" % at)
        return struct.unpack_from(self.o + "H", self.d, at)[0]

    def u32(self, at, order=None):
        need(at + 4 <= len(self.d), "read past the end at %d" % at)
        return struct.unpack_from((order or self.o) + "I", self.d, at)[0]

    def u64(self, at, order=None):
        need(at + 8 <= len(self.d), "read past the end at %d" % at)
        return struct.unpack_from((order or self.o) + "Q", self.d, at)[0]

    def tag(self, at):
        need(at + 4 <= len(self.d), "read past the end at %d" % at)
        t = self.d[at:at + 4]
        return (t[::-1] if self.big else t).decode("latin-1")


def text_of(r, at, total, mtype):
    if mtype in (15, 16):
        return r.d[at + 24:at + total].decode("utf-8")
    enc = r.u32(at + 24)
    length = r.u32(at + 28)
    need(total == 40 + length, "text mhod at %d: total %d for %d bytes" % (at, total, length))
    body = r.d[at + 40:at + 40 + length]
    if r.big:
        need(enc == 2 and r.d[at + 32:at + 36] == b"\x01\0\0\0", "big-endian text mhod at %d" % at)
        return body.decode("utf-8")
    need(enc == 1 and r.u32(at + 32) == 1, "little-endian text mhod at %d" % at)
    return body.decode("utf-16-le")


def read_mhods(r, at, count, end, owner):
    """The count mhods from at, which must end exactly at end."""
    mhods = []
    for _ in range(count):
        need(r.tag(at) == "mhod", "%s: no mhod at %d" % (owner, at))
        need(r.u32(at + 4) == 24, "%s: mhod header length at %d" % (owner, at))
        total = r.u32(at + 8)
        need(total >= 24 and at + total <= end, "%s: mhod length %d at %d" % (owner, total, at))
        mhods.append((r.u32(at + 12), at, total))
        at += total
    need(at == end, "%s: mhods end at %d, record at %d" % (owner, at, end))
    return mhods


def parse_mhod52(r, at, total):
    n = r.u32(at + 28)
    need(total == 72 + 4 * n, "mhod 52 length")
    return r.u32(at + 24), [r.u32(at + 72 + 4 * i) for i in range(n)]


def parse_mhod53(r, at, total):
    k = r.u32(at + 28)
    need(total == 40 + 12 * k, "mhod 53 length")
    ranges = []
    for i in range(k):
        p = at + 40 + 12 * i
        ranges.append((r.u16(p), r.u32(p + 4), r.u32(p + 8)))
    return r.u32(at + 24), ranges


def parse_splrules(r, at, total):
    body = at + 24
    need(r.tag(body) == "SLst", "no SLst")
    count = r.u32(body + 8, r.other)
    p = body + 136
    rules = []
    for _ in range(count):
        field, action = r.u32(p, r.other), r.u32(p + 4, r.other)
        length = r.u32(p + 52, r.other)
        rules.append((field, action, length))
        p += 56 + length
    need(p == at + total, "rules end at %d, mhod at %d" % (p, at + total))
    return rules


def read_itunesdb(data):
    big = data[:4] == b"dbhm"
    need(data[:4] in (b"mhbd", b"dbhm"), "no mhbd")
    r = Reader(data, big)
    out = {}
    hl = r.u32(4)
    out["mhbd.header_length"] = hl
    need(r.u32(8) == len(data), "mhbd total %d, file %d" % (r.u32(8), len(data)))
    out["mhbd.byte_order"] = "big" if big else "little"
    out["mhbd.unk12"] = r.u32(12)
    out["mhbd.version"] = r.u32(16)
    nsections = r.u32(20)
    out["mhbd.id"] = "%016x" % r.u64(24)
    out["mhbd.scheme48"] = r.u16(48)
    out["mhbd.value_108"] = r.u32(108)
    out["mhbd.hash58"] = data[88:108].hex()
    out["mhbd.hash72"] = data[114:160].hex()
    out["mhbd.value_160"] = ",".join(str(r.u16(160 + 2 * i)) for i in range(5))
    body = data
    compressed = hl < len(data) and r.tag(hl) != "mhsd"
    if compressed:
        need(data[168] == 1, "compressed without the flag")
        body = data[:hl] + zlib.decompress(data[hl:])
        r = Reader(body, big)
    out["mhbd.compressed"] = int(compressed)
    at = hl
    order = []
    tracks_by_id = {}
    while at < len(body):
        need(r.tag(at) == "mhsd", "no mhsd at %d" % at)
        need(r.u32(at + 4) == 96, "mhsd header length at %d" % at)
        total = r.u32(at + 8)
        stype = r.u32(at + 12)
        end = at + total
        need(end <= len(body), "mhsd %d runs past the end" % stype)
        order.append(stype)
        read_section(r, at + 96, end, stype, out, tracks_by_id)
        at = end
    need(at == len(body), "sections end at %d" % at)
    need(len(order) == nsections, "mhbd declares %d sections, file has %d" % (nsections, len(order)))
    out["sections"] = ",".join(map(str, order))
    return out


def read_list(r, at, tag):
    need(r.tag(at) == tag, "no %s at %d" % (tag, at))
    need(r.u32(at + 4) == 92, "%s header length" % tag)
    return r.u32(at + 8), at + 92


def read_section(r, at, end, stype, out, tracks_by_id):
    if stype == 1:
        count, at = read_list(r, at, "mhlt")
        out["tracks"] = count
        for i in range(count):
            need(r.tag(at) == "mhit", "track %d: no mhit" % i)
            hl, total, nm = r.u32(at + 4), r.u32(at + 8), r.u32(at + 12)
            need(hl == 584, "mhit header length %d" % hl)
            mhods = read_mhods(r, at + hl, nm, at + total, "track %d" % i)
            key = "track.%d." % i
            tid = r.u32(at + 16)
            tracks_by_id[tid] = i
            out[key + "id"] = tid
            out[key + "pid"] = "%016x" % r.u64(at + 112)
            out[key + "album_id"] = r.u32(at + 288)
            out[key + "artist_id"] = r.u32(at + 480)
            out[key + "composer_id"] = r.u32(at + 500)
            out[key + "size"] = r.u32(at + 36)
            out[key + "mhods"] = ",".join(str(t) for t, _, _ in mhods)
            for mtype, mat, mtotal in mhods:
                if mtype in TEXT_TYPES or mtype in (15, 16):
                    out[key + "text%d" % mtype] = text_of(r, mat, mtotal, mtype)
            at += total
        need(at == end, "track list ends at %d, section at %d" % (at, end))
    elif stype in (2, 3, 5):
        count, at = read_list(r, at, "mhlp")
        out["mhsd%d.playlists" % stype] = count
        for i in range(count):
            at = read_playlist(r, at, end, stype, i, out, tracks_by_id)
        need(at == end, "playlist list ends at %d, section at %d" % (at, end))
    elif stype in (4, 8):
        tag, entry, texts = ("mhla", "mhia", (200, 201, 202)) if stype == 4 else ("mhli", "mhii", (300,))
        count, at = read_list(r, at, tag)
        out["%s.count" % tag] = count
        for i in range(count):
            need(r.tag(at) == entry, "no %s" % entry)
            hl, total, nm = r.u32(at + 4), r.u32(at + 8), r.u32(at + 12)
            need(hl == (88 if stype == 4 else 80), "%s header length" % entry)
            mhods = read_mhods(r, at + hl, nm, at + total, entry)
            key = "%s.%d." % (entry, i)
            out[key + "id"] = r.u32(at + 16)
            for mtype, mat, mtotal in mhods:
                need(mtype in texts, "%s holds mhod %d" % (entry, mtype))
                out[key + "text%d" % mtype] = text_of(r, mat, mtotal, mtype)
            at += total
        need(at == end, "%s ends early" % tag)
    elif stype in (6, 10):
        count, at = read_list(r, at, "mhlt")
        need(count == 0 and at == end, "section %d not empty" % stype)
    elif stype == 9:
        out["genius"] = r.d[at:end].decode("utf-8")
    else:
        raise Bad("unknown section type %d" % stype)


def read_playlist(r, at, end, stype, i, out, tracks_by_id):
    need(r.tag(at) == "mhyp", "playlist %d: no mhyp" % i)
    hl, total, nm, items = r.u32(at + 4), r.u32(at + 8), r.u32(at + 12), r.u32(at + 16)
    need(hl == 108, "mhyp header length %d" % hl)
    need(at + total <= end, "playlist %d runs past its section" % i)
    key = "mhsd%d.pl.%d." % (stype, i)
    out[key + "type"] = r.u8(at + 20)
    out[key + "id"] = "%016x" % r.u64(at + 28)
    out[key + "parent_id"] = "%016x" % r.u64(at + 48)
    out[key + "podcast_flag"] = r.u16(at + 42)
    p = at + hl
    kinds = []
    for _ in range(nm):
        need(r.tag(p) == "mhod", "playlist %d: mhod count" % i)
        mtype, mtotal = r.u32(p + 12), r.u32(p + 8)
        kinds.append(mtype)
        if mtype == 1:
            out[key + "name"] = text_of(r, p, mtotal, 1)
        elif mtype == 100:
            need(mtotal == 648, "long mhod 100 length %d" % mtotal)
        elif mtype == 52:
            s, positions = parse_mhod52(r, p, mtotal)
            out[key + "mhod52.%d" % s] = ",".join(map(str, positions))
        elif mtype == 53:
            s, ranges = parse_mhod53(r, p, mtotal)
            out[key + "mhod53.%d" % s] = ",".join("%s:%d:%d" % (chr(l), st, c) for l, st, c in ranges)
        elif mtype == 51:
            out[key + "rules"] = ";".join("%x/%x/%d" % rule for rule in parse_splrules(r, p, mtotal))
        p += mtotal
    out[key + "mhods"] = ",".join(map(str, kinds))
    members = []
    for e in range(items):
        need(r.tag(p) == "mhip", "playlist %d: entry %d missing" % (i, e))
        ehl, etotal, enm = r.u32(p + 4), r.u32(p + 8), r.u32(p + 12)
        need(ehl == 76 and enm == 1, "mhip header")
        mhods = read_mhods(r, p + ehl, enm, p + etotal, "mhip")
        flag, tid = r.u32(p + 16), r.u32(p + 24)
        if flag == 256:
            need(mhods[0][0] == 1, "group without its name")
            members.append("G" + text_of(r, mhods[0][1], mhods[0][2], 1))
        else:
            need(mhods[0][0] == 100, "entry without its position")
            need(tid in tracks_by_id, "entry names track %d, which is not in the file" % tid)
            members.append(str(tid))
        p += etotal
    need(p == at + total, "playlist %d: entries end at %d, playlist at %d" % (i, p, at + total))
    out[key + "items"] = items
    out[key + "members"] = ",".join(members)
    return at + total


def read_shuffle(data):
    out = {}
    if data[:4] in (b"bdhs", b"shdb"):
        big = data[:4] == b"shdb"
        r = Reader(data, big)
        need(r.u32(8) == 64, "bdhs header length")
        n, p = r.u32(12), r.u32(16)
        out["format"] = "tagged"
        out["tracks"] = n
        out["playlists"] = p
        out["music_tracks"] = r.u32(32)
        hths, hphs = r.u32(36), r.u32(40)
        need(hths == 64 and r.tag(hths) == "hths" and r.u32(hths + 4) == 20 + 4 * n and r.u32(hths + 8) == n,
             "hths header")
        at = hths + 20 + 4 * n
        for i in range(n):
            need(r.u32(hths + 20 + 4 * i) == at, "offset of track %d" % i)
            need(r.tag(at) == "rths" and r.u32(at + 4) == 372, "rths %d" % i)
            path = data[at + 24:at + 280].split(b"\0")[0].decode("utf-8")
            k = "track.%d." % i
            out[k + "path"] = path
            out[k + "filetype"] = r.u32(at + 20)
            out[k + "volume"] = struct.unpack_from(r.o + "i", data, at + 16)[0]
            out[k + "shuffle"] = r.u8(at + 284)
            out[k + "album_id"] = r.u32(at + 312)
            out[k + "artist_id"] = r.u32(at + 336)
            at += 372
        need(hphs == at and r.tag(at) == "hphs" and r.u32(at + 4) == 20 + 4 * p and r.u16(at + 8) == p,
             "hphs header")
        out["hphs.counts"] = ",".join(str(r.u16(at + o)) for o in (12, 14, 16))
        at += 20 + 4 * p
        for i in range(p):
            need(r.u32(hphs + 20 + 4 * i) == at, "offset of playlist %d" % i)
            need(r.tag(at) == "lphs", "lphs %d" % i)
            count = r.u32(at + 8)
            need(r.u32(at + 4) == 44 + 4 * count, "lphs %d length" % i)
            k = "playlist.%d." % i
            out[k + "count"] = count
            out[k + "music"] = r.u32(at + 12)
            out[k + "kind"] = r.u32(at + 24)
            out[k + "members"] = ",".join(str(r.u32(at + 44 + 4 * m)) for m in range(count))
            at += 44 + 4 * count
        need(at == len(data), "iTunesSD ends at %d, file at %d" % (at, len(data)))
        return out

    def u24(at, big=True):
        b = data[at:at + 3]
        need(len(b) == 3, "read past the end")
        return int.from_bytes(b, "big" if big else "little")

    big = u24(6) == 18
    need(big or u24(6, False) == 18, "fixed header length")
    n = u24(0, big)
    out["format"] = "fixed"
    out["tracks"] = n
    out["version"] = "%06x" % u24(3, big)
    need(len(data) == 18 + 558 * n, "file of %d bytes for %d entries" % (len(data), n))
    for i in range(n):
        e = 18 + 558 * i
        need(u24(e, big) == 558, "entry %d length" % i)
        k = "track.%d." % i
        out[k + "raw"] = data[e:e + 558].hex()
        out[k + "start"] = u24(e + 6, big)
        out[k + "stop"] = u24(e + 15, big)
        out[k + "volume"] = u24(e + 24, big)
        out[k + "filetype"] = u24(e + 27, big)
        out[k + "path"] = data[e + 33:e + 555].decode("utf-16-le").rstrip("\0")
        out[k + "shuffle"] = data[e + 555]
        out[k + "bookmark"] = data[e + 556]
    return out


def records(data):
    """Raw bytes of the string mhods per track (in the order a write gives
    the tracks) and of the type-51 mhods per playlist name."""
    big = data[:4] == b"dbhm"
    r = Reader(data, big)
    hl = r.u32(4)
    if hl < len(data) and r.tag(hl) != "mhsd":
        data = data[:hl] + zlib.decompress(data[hl:])
        r = Reader(data, big)
    tracks, playlists, mpl, order = {}, {}, None, []
    at = hl
    while at < len(data):
        total, stype = r.u32(at + 8), r.u32(at + 12)
        end = at + total
        p = at + r.u32(at + 4)
        if stype == 1:
            count = r.u32(p + 8)
            p += r.u32(p + 4)
            for _ in range(count):
                tid = r.u32(p + 16)
                recs = []
                q = p + r.u32(p + 4)
                for _ in range(r.u32(p + 12)):
                    mt, mtot = r.u32(q + 12), r.u32(q + 8)
                    if mt in TEXT_TYPES or mt in (15, 16):
                        recs.append(bytes(data[q:q + mtot]))
                    q += mtot
                tracks[tid] = sorted(recs)
                order.append(tid)
                p += r.u32(p + 8)
        elif stype in (2, 5) and (stype == 5 or mpl is None):
            count = r.u32(p + 8)
            p += r.u32(p + 4)
            for _ in range(count):
                q = p + r.u32(p + 4)
                name, recs = None, []
                for _ in range(r.u32(p + 12)):
                    mt, mtot = r.u32(q + 12), r.u32(q + 8)
                    if mt == 1:
                        name = text_of(r, q, mtot, 1)
                    if mt == 51:
                        recs.append(bytes(data[q:q + mtot]))
                    q += mtot
                members = []
                for _ in range(r.u32(p + 16)):
                    members.append(r.u32(q + 24))
                    q += r.u32(q + 8)
                if r.u8(p + 20) == 1 and stype == 2:
                    mpl = members
                playlists[(stype, name)] = recs
                p += r.u32(p + 8)
        at = end
    # A write puts the master playlist's tracks first; without members the
    # file order stays.
    listed = [t for t in (mpl or []) if t in tracks]
    rest = [t for t in order if t not in set(listed)]
    return [tracks[t] for t in listed + rest], playlists


def same_records(a, b, old_text=False):
    ta, pa = records(a)
    tb, pb = records(b)
    if old_text:
        def patched(rec):
            if len(rec) >= 40 and rec[32:36] == bytes(4):
                rec = rec[:32] + struct.pack("<I", 1) + rec[36:]
            return rec
        ta = [sorted(patched(r) for r in recs) for recs in ta]
    need(len(ta) == len(tb), "%d tracks against %d" % (len(ta), len(tb)))
    n = 0
    for i, (x, y) in enumerate(zip(ta, tb)):
        need(x == y, "track %d: string records differ" % i)
        n += len(x)
    rules = 0
    for key, recs in pa.items():
        if not recs:
            continue
        need(key in pb, "playlist %r missing" % (key,))
        need(recs == pb[key], "playlist %r: smart records differ" % (key,))
        rules += len(recs)
    return {"tracks": len(ta), "string_records": n, "smart_records": rules}


def main(argv):
    try:
        if argv[1] == "itunesdb":
            out = read_itunesdb(open(argv[2], "rb").read())
        elif argv[1] == "shuffle":
            out = read_shuffle(open(argv[2], "rb").read())
        elif argv[1] == "same-records":
            out = same_records(open(argv[2], "rb").read(), open(argv[3], "rb").read(),
                               "--old-text-records" in argv[4:])
        else:
            raise Bad("unknown command " + argv[1])
    except (Bad, struct.error, UnicodeDecodeError, zlib.error) as e:
        sys.stderr.write("ERROR: %s\n" % e)
        return 1
    for k, v in out.items():
        sys.stdout.write("%s=%s\n" % (k, str(v).replace("\n", "\\n")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
