// The iTunes library reader over whole library files. Built as
// fuzz_itunes_xml: the streaming reader gives the records of the document
// walk it replaced. Built with FUZZ_READER_ALONE as fuzz_itunes_xml_reader:
// the streaming reader alone, and the match of a song against what it read
// is the linear scan's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <libxml/parser.h>

#include "CiTunesXml.h"
#include "Records.h"
#include "itdb_itunesdb.h"
#include "itunes_xml_reference.h"

static void QuietXml(void*, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, QuietXml);
        return true;
    }();
    (void)quiet;
    const char* text = reinterpret_cast<const char*>(data);
    CiTunesXml reader;
    const bool loaded = reader.LoadLibraryFromMemory(text, size);
#ifndef FUZZ_READER_ALONE
    bool parsed = false;
    const auto expected = harbex::test::ReferenceLibraryRecords(text, size, &parsed);
    const std::string difference = harbex::test::CompareRecords(expected, reader.m_lib);
    if (loaded != parsed || !difference.empty()) {
        std::fprintf(stderr, "loaded %d, parsed %d: %s\n", int(loaded), int(parsed),
                     difference.c_str());
        __builtin_trap();
    }
#else
    (void)loaded;
    if (reader.m_lib.GetCount() > 0) {
        const CLibSongInfo& first = reader.m_lib[0];
        Itdb_Track* track = itdb_track_new();
        track->size = first.m_nSize;
        track->length_ms = std::int32_t(first.m_nTotalTime);
        track->bitrate = first.m_nBitRate;
        track->track_number = first.m_nTrackNumber;
        track->disc_number = first.m_nDiscNumber;
        Song song;
        song.m_strTitle = first.m_strName;
        song.m_strArtist = first.m_strArtist;
        song.m_strAlbum = first.m_strAlbum;
        song.m_strGenre = first.m_strGenre;
        song.m_pTrack = track;
        if (reader.GetIndexBySong(&song) != reader.GetIndexBySongScan(&song))
            __builtin_trap();
        itdb_track_free(track);
    }
#endif
    return 0;
}
