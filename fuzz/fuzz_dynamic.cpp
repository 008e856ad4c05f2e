// Fuzzes the reader of a device's "Dynamic.itdb" (play counts and ratings
// kept by iOS): the input is the file, read for four tracks of persistent
// ids 0x5001 to 0x5004 as a library load reads it.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <wx/string.h>

#include "XiPod.h"
#include "fuzz_util.h"
#include "itdb_itunesdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzFile file;
    static Itdb_Track* tracks[4];
    static std::unordered_map<std::uint64_t, Itdb_Track*>* byPersistentId;
    if (!file.path) {
        fuzz_quiet();
        fuzz_file_init(&file, "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb");
        byPersistentId = new std::unordered_map<std::uint64_t, Itdb_Track*>();
        for (int i = 0; i < 4; i++) {
            tracks[i] = itdb_track_new();
            tracks[i]->persistent_id = 0x5001 + i;
            (*byPersistentId)[tracks[i]->persistent_id] = tracks[i];
        }
    }
    fuzz_file_set(&file, data, size);
    for (Itdb_Track* track : tracks) {
        track->rating = 0;
        track->play_count = 0;
    }
    ReadDynamicStats(wxString::FromUTF8(file.path), *byPersistentId);
    for (Itdb_Track* track : tracks)
        if (track->rating > 0x7FFFFFFF || track->play_count > 0x7FFFFFFF)
            __builtin_trap();  // only counts above zero are taken
    return 0;
}
