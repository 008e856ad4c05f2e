// A bare walk of an iTunesDB held in memory: the same records, in the same
// order, and the same header fields as the reader, with range checks, but no
// record, list, text conversion or allocation. The reader's benchmark runs it
// beside the parse so that the parse's cost is seen against the file's own.
#include "itunesdb_walk.h"

#include <cstring>

namespace {

// Run calls Header, which settles the byte order and notes where the sections start, then walks
// tracks and playlists from those offsets. What is read is added to counts_.sum, which leaves with
// the result, so the compiler cannot drop the reads. The data is borrowed and must outlive the
// walker.
class Walker {
public:
    Walker(const unsigned char* data, size_t length) : data_(data), length_(length) {}

    WalkCounts Run();

private:
    // Compares against the space left instead of computing pos + len, which could wrap. With a
    // length of 100, position 96 and length 4 fit, since 4 <= 100 - 96, while length 5 does not.
    bool In(uint64_t pos, uint64_t len) const { return pos <= length_ && len <= length_ - pos; }

    // In a big-endian file the tag's bytes are stored reversed, so "mhbd" is matched as "dbhm". A
    // tag that would run past the end counts as absent.
    bool Tag(uint64_t pos, const char* tag) const {
        if (!In(pos, 4))
            return false;
        const unsigned char* p = data_ + pos;
        if (big_)
            return p[0] == tag[3] && p[1] == tag[2] && p[2] == tag[1] && p[3] == tag[0];
        return std::memcmp(p, tag, 4) == 0;
    }

    // Unchecked reads inside a range the caller checked.
    uint32_t U8(uint64_t pos) const { return data_[pos]; }
    uint32_t U16(uint64_t pos) const {
        const unsigned char* p = data_ + pos;
        return big_ ? (uint32_t(p[0]) << 8 | p[1]) : (p[0] | uint32_t(p[1]) << 8);
    }
    uint32_t U32(uint64_t pos) const {
        const unsigned char* p = data_ + pos;
        return big_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                    : (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    uint64_t U64(uint64_t pos) const {
        return big_ ? (uint64_t(U32(pos)) << 32 | U32(pos + 4))
                    : (U32(pos) | uint64_t(U32(pos + 4)) << 32);
    }

    // A checked 32-bit read; a read outside the file ends the walk.
    bool Get32(uint64_t pos, uint32_t* out) {
        // On failure *out is left unset, so callers must test the result before using the value.
        if (!In(pos, 4))
            return false;
        *out = U32(pos);
        return true;
    }

    // Every text byte is read once, as a conversion would.
    void Text(uint64_t pos, uint64_t len) {
        uint64_t s = 0;
        for (uint64_t i = 0; i < len; ++i)
            s += data_[pos + i];
        counts_.sum += s;
    }

    bool Header();
    bool Tracks(uint64_t mhsd);
    bool TrackFields(uint64_t p, uint32_t hl);
    // Here and in Entries, seek is both input and output: it moves past the last record on success
    // and stays unchanged on failure.
    bool TrackMhods(uint64_t* seek, uint32_t count);
    bool Playlists(uint64_t mhsd);
    bool Playlist(uint64_t p, uint32_t* total);
    bool Entries(uint64_t* seek, uint32_t count);

    const unsigned char* data_;
    uint64_t length_;
    // Header settles this before the other reads, since every multi-byte read and tag test depends
    // on it.
    bool big_ = false;
    WalkCounts counts_;
    // Indexed by section type, holding the section's offset plus one; users subtract the one
    // again.
    uint64_t sections_[10] = {};
};

// Types whose body holds a length and text. Types 15 and 16 are left out because TrackMhods reads
// their body as plain bytes.
bool IsStringType(uint32_t t) {
    return (t >= 1 && t <= 6) || t == 8 || t == 9 || (t >= 12 && t <= 14) ||
           (t >= 18 && t <= 24) || (t >= 27 && t <= 31);
}

bool Walker::Header() {
    if (!Tag(0, "mhbd")) {
        // The tag did not match in little-endian order, so the same test is repeated in big-endian
        // order before the file is rejected.
        big_ = true;
        if (!Tag(0, "mhbd"))
            return false;
    }
    uint32_t hl, n;
    if (!Get32(4, &hl) || hl < 32 || !Get32(20, &n))
        return false;
    // The header values the reader keeps for the writer.
    static const struct { uint32_t off, size; } kValues[] = {
        {16, 4}, {24, 8}, {32, 2}, {34, 2}, {36, 8}, {70, 2}, {72, 8}, {80, 4}, {84, 4},
        {108, 4}, {160, 2}, {162, 2}, {164, 2}, {166, 2}, {168, 2}};
    for (const auto& v : kValues) {
        // Shorter headers lack the later values, which are skipped and not treated as an error.
        // With a header of 104 bytes, the value at 84 is read (84 + 4 = 88) and the one at 108 is
        // not.
        if (v.off + v.size > hl || !In(v.off, v.size))
            continue;
        counts_.sum += v.size == 2 ? U16(v.off) : v.size == 4 ? U32(v.off) : U64(v.off);
    }
    uint64_t seek = hl;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t total, type;
        if (!Tag(seek, "mhsd") || !Get32(seek + 8, &total) || !Get32(seek + 12, &type) || total < 16)
            return false;
        // The first section of a type wins, and types from 10 up are stepped over. The total of at
        // least 16 required above keeps the loop moving forward.
        if (type < 10 && !sections_[type])
            sections_[type] = seek + 1;  // 0 stands for none
        seek += total;
    }
    return true;
}

// Reads without range checks: the caller must have ensured that hl is at least 156 and that the
// header lies in the file. The fixed part ends exactly there, at 152 + 4. Each later group is read
// only if hl reaches its threshold, which is never below the group's last byte.
bool Walker::TrackFields(uint64_t p, uint32_t hl) {
    uint64_t s = 0;
    for (uint32_t off = 16; off < 28; off += 4)
        s += U32(p + off);
    for (uint32_t off = 28; off < 32; ++off)
        s += U8(p + off);
    for (uint32_t off = 32; off < 112; off += 4)
        s += U32(p + off);
    s += U64(p + 112);
    s += U8(p + 120) + U8(p + 121);
    for (uint32_t off = 122; off < 128; off += 2)
        s += U16(p + off);
    for (uint32_t off = 128; off < 144; off += 4)
        s += U32(p + off);
    s += U16(p + 144) + U16(p + 146) + U32(p + 148) + U32(p + 152);
    if (hl >= 244) {
        s += U32(p + 156) + U32(p + 160);
        for (uint32_t off = 164; off < 168; ++off)
            s += U8(p + off);
        s += U64(p + 168);
        for (uint32_t off = 176; off < 180; ++off)
            s += U8(p + off);
        s += U32(p + 180) + U32(p + 184) + U64(p + 188);
        for (uint32_t off = 196; off < 244; off += 4)
            s += U32(p + off);
    }
    if (hl >= 328)
        s += U32(p + 244) + U32(p + 248) + U32(p + 252) + U16(p + 256) + U16(p + 258);
    if (hl >= 388)
        s += U32(p + 352);
    counts_.sum += s;
    return true;
}

bool Walker::TrackMhods(uint64_t* seek, uint32_t count) {
    uint64_t q = *seek;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t hl, total, type;
        if (!Tag(q, "mhod") || !Get32(q + 4, &hl) || !Get32(q + 8, &total) ||
            !Get32(q + 12, &type) || total < 16 || !In(q, total))
            return false;
        // The header length is not checked by itself; the reads from body on are each checked
        // against the file. With q = 1000 and hl = 24, the length is at 1028 and the text starts
        // at 1040.
        const uint64_t body = q + hl;
        if (IsStringType(type)) {
            uint32_t enc, len;
            if (!Get32(body, &enc) || !Get32(body + 4, &len) || !In(body + 16, len))
                return false;
            counts_.sum += enc;
            Text(body + 16, len);
        } else if (type == 15 || type == 16) {
            // Without this test the unsigned subtraction below would wrap: a total of 40 and a
            // header of 48 would give almost 4 GiB.
            if (total < hl)
                return false;
            Text(body, total - hl);
        }
        // Counts records of other types too, though their bodies are not read.
        ++counts_.track_mhods;
        q += total;
    }
    *seek = q;
    return true;
}

bool Walker::Tracks(uint64_t mhsd) {
    uint32_t shl, mhlt_hl, n;
    if (!Get32(mhsd + 4, &shl))
        return false;
    const uint64_t mhlt = mhsd + shl;
    if (!Tag(mhlt, "mhlt") || !Get32(mhlt + 4, &mhlt_hl) || !Get32(mhlt + 8, &n))
        return false;
    uint64_t p = mhlt + mhlt_hl;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t hl;
        // The last two conditions are what TrackFields relies on, and they also cover the
        // unchecked read of the mhod count at offset 12.
        if (!Tag(p, "mhit") || !Get32(p + 4, &hl) || hl < 156 || !In(p, hl))
            return false;
        TrackFields(p, hl);
        uint64_t q = p + hl;
        if (!TrackMhods(&q, U32(p + 12)))
            return false;
        ++counts_.tracks;
        // The next track starts where this one's mhods ended; the track's own total length is not
        // consulted.
        p = q;
    }
    return true;
}

bool Walker::Entries(uint64_t* seek, uint32_t count) {
    uint64_t e = *seek;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t hl, total, nmhods;
        if (!Tag(e, "mhip") || !Get32(e + 4, &hl) || hl < 36 || !In(e, hl))
            return false;
        total = U32(e + 8);
        nmhods = U32(e + 12);
        counts_.sum += U32(e + 24);
        if (total < hl)
            return false;
        uint64_t m = e + hl;
        bool have_pos = false;
        for (uint32_t j = 0; j < nmhods; ++j) {
            uint32_t mtotal, mtype;
            // A bad mhod ends this entry's list without failing the walk, unlike in TrackMhods.
            if (!Tag(m, "mhod") || !Get32(m + 8, &mtotal) || !Get32(m + 12, &mtype) || mtotal < 16)
                break;
            if (!have_pos && mtype == 100) {
                uint32_t pos;
                // Both checks are needed: mtotal may be as small as 16, and then the field at 24
                // lies beyond it.
                if (!In(m, mtotal) || !Get32(m + 24, &pos))
                    return false;
                counts_.sum += pos;
                have_pos = true;
            }
            m += mtotal;
        }
        // Adds 1 or 0, so an entry without a type 100 record is walked but not counted.
        counts_.entries += have_pos;
        // Some entries give a total that covers just their header, with the mhods following it.
        // With hl = total = 76 and one mhod of 44 bytes, the next entry is at e + 120, as it would
        // be with a total of 120.
        e = (nmhods > 0 && total == hl) ? m : e + total;
    }
    *seek = e;
    return true;
}

bool Walker::Playlist(uint64_t p, uint32_t* total) {
    uint32_t hl, nmhods, nentries;
    if (!Tag(p, "mhyp") || !Get32(p + 4, &hl) || hl < 48 || !In(p, hl))
        return false;
    *total = U32(p + 8);
    nmhods = U32(p + 12);
    nentries = U32(p + 16);
    if (*total < hl)
        return false;
    uint64_t s = U8(p + 20) + U8(p + 21) + U8(p + 22) + U8(p + 23) + U32(p + 24) + U64(p + 28) +
                 U16(p + 42) + U32(p + 44) + U64(p + 48);
    if (hl >= 108)
        s += U16(p + 80);
    counts_.sum += s;
    uint64_t m = p + hl;
    for (uint32_t i = 0; i < nmhods; ++i) {
        uint32_t mhl, mtotal, mtype;
        // A missing tag means fewer mhods than announced; the entries are then expected at this
        // position. A record that has the tag but is cut short fails the playlist.
        if (!Tag(m, "mhod"))
            break;
        if (!Get32(m + 4, &mhl) || !Get32(m + 8, &mtotal) || !Get32(m + 12, &mtype) || mtotal < 16)
            return false;
        if (mtype == 1) {
            uint32_t len;
            if (!In(m, mtotal) || !Get32(m + mhl + 4, &len) || !In(m + mhl + 16, len))
                return false;
            Text(m + mhl + 16, len);
        }
        m += mtotal;
    }
    if (!Entries(&m, nentries))
        return false;
    ++counts_.playlists;
    return true;
}

bool Walker::Playlists(uint64_t mhsd) {
    uint32_t shl, mhlp_hl, n;
    if (!Get32(mhsd + 4, &shl))
        return false;
    const uint64_t mhlp = mhsd + shl;
    if (!Tag(mhlp, "mhlp") || !Get32(mhlp + 4, &mhlp_hl) || !Get32(mhlp + 8, &n))
        return false;
    uint64_t p = mhlp + mhlp_hl;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t total;
        if (!Playlist(p, &total))
            return false;
        // Steps by the playlist's stated total, not by where its entries ended. Playlist has made
        // sure that the total is at least the header length, so the walk advances.
        p += total;
    }
    return true;
}

WalkCounts Walker::Run() {
    // Any failure returns the counts gathered so far without setting ok.
    if (!Header() || !sections_[1] || !Tracks(sections_[1] - 1))
        return counts_;
    // The reader's choice of sections: type 3, else type 2, then type 5.
    const uint64_t lists = sections_[3] ? sections_[3] : sections_[2];
    if (!lists || !Playlists(lists - 1))
        return counts_;
    // Section 5 is optional, but once present it must walk cleanly; its playlists add to the same
    // counts.
    if (sections_[5] && !Playlists(sections_[5] - 1))
        return counts_;
    counts_.ok = true;
    return counts_;
}

}  // namespace

// Input shorter than four bytes fails both tag tests before any byte is read.
WalkCounts WalkItunesDb(const unsigned char* data, size_t length) {
    return Walker(data, length).Run();
}
