// The key orders, taken from library files that iTunes 10.1.1 (Mac and
// Windows) and iTunes 12.10 wrote. The few keys those files do not hold
// (Category, Season, Episode Order, Folder, Parent Persistent ID) stand
// beside their nearest relatives.
#include "iTunesEntryLayout.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace harbex::itunes {

namespace {

// Sets keys in track and playlist dictionaries so that they stand in the order iTunes itself
// writes them. Each array lists the keys of one layout, and a key's index in it is its rank.
// LayoutOfVersion picks the layout from the version text, SetTrackKey and SetPlaylistKey pick the
// matching rank table, and SetOrdered replaces the value or finds the place to insert it. Moving a
// string within an array therefore changes where new keys go.
const char* const kTrack10[] = {
    "Track ID", "Name", "Artist", "Album Artist", "Composer", "Album", "Genre", "Kind", "Size",
    "Total Time", "Disc Number", "Disc Count", "Track Number", "Track Count", "Year", "BPM",
    "Date Modified", "Date Added", "Bit Rate", "Sample Rate", "Volume Adjustment",
    "Part Of Gapless Album", "Comments", "Play Count", "Play Date", "Play Date UTC", "Skip Count",
    "Skip Date", "Rating", "Release Date", "Compilation", "Album Rating", "Category", "Season",
    "Episode Order", "Artwork Count", "Sort Album", "Sort Album Artist", "Sort Artist",
    "Sort Name", "Persistent ID", "Disabled", "Explicit", "Track Type", "Purchased", "Podcast",
    "Unplayed", "Has Video", "HD", "Video Width", "Video Height", "Movie", "File Type",
    "Location", "File Folder Count", "Library Folder Count"};

// Here the texts follow the numbers: "Name" comes after "Library Folder Count", not second.
const char* const kTrack12[] = {
    "Track ID", "Size", "Total Time", "Disc Number", "Disc Count", "Track Number", "Track Count",
    "Year", "BPM", "Date Modified", "Date Added", "Bit Rate", "Sample Rate", "Volume Adjustment",
    "Part Of Gapless Album", "Play Count", "Play Date", "Play Date UTC", "Skip Count", "Skip Date",
    "Rating", "Release Date", "Compilation", "Album Rating", "Season", "Episode Order",
    "Artwork Count", "Persistent ID", "Explicit", "Track Type", "Purchased", "File Folder Count",
    "Library Folder Count", "Name", "Artist", "Album Artist", "Composer", "Album", "Genre", "Kind",
    "Category", "Comments", "Sort Name", "Sort Album", "Sort Artist", "Sort Album Artist", "Work",
    "Location"};

const char* const kPlaylist10[] = {
    "Name", "Master", "Playlist ID", "Playlist Persistent ID", "Parent Persistent ID",
    "Distinguished Kind", "Music", "Movies", "TV Shows", "Podcasts", "Party Shuffle", "Folder",
    "Visible", "All Items", "Smart Info", "Smart Criteria", "Playlist Items"};

// "Name" has rank 15 here but 0 in the older order.
const char* const kPlaylist12[] = {
    "Master", "Playlist ID", "Playlist Persistent ID", "Parent Persistent ID",
    "Distinguished Kind", "Music", "Movies", "TV Shows", "Podcasts", "Audiobooks",
    "Purchased Music", "All Items", "Folder", "Visible", "Disliked", "Name", "Smart Info",
    "Smart Criteria", "Playlist Items"};

using Ranks = std::unordered_map<std::string_view, int>;

template <size_t N>
Ranks RanksOf(const char* const (&keys)[N]) {
    // The views point at string literals, which last as long as the program, so no key is copied.
    Ranks ranks;
    for (size_t i = 0; i < N; i++)
        ranks.emplace(keys[i], int(i));
    return ranks;
}

int RankOf(const Ranks& ranks, std::string_view key) {
    const auto found = ranks.find(key);
    // -1 is below every real rank, so an unlisted entry never stops the search in SetOrdered.
    return found == ranks.end() ? -1 : found->second;
}

void SetOrdered(plist::PlistNode& dict, const std::string& key, plist::PlistNode value, const Ranks& ranks) {
    // A key already present keeps its position, even one that is out of order.
    if (plist::PlistNode* old = dict.Find(key)) {
        *old = std::move(value);
        return;
    }
    const int rank = RankOf(ranks, key);
    auto at = dict.dict.end();
    // An unlisted key skips the search and goes to the end.
    if (rank >= 0)
        for (auto it = dict.dict.begin(); it != dict.dict.end(); ++it)
            if (RankOf(ranks, it->first) > rank) {
                // The first entry of higher rank marks the place. In the older layout, adding
                // "Artist" (2) to "Track ID" (0), "Name" (1), "Album" (5) puts it before "Album".
                at = it;
                break;
            }
    dict.dict.emplace(at, key, std::move(value));
}

}  // namespace

ITunesLayout LayoutOfVersion(const std::string& applicationVersion) {
    // atoi stops at the first dot, so "12.10" gives 12 and "10.1.1" gives 10. Empty or non-numeric
    // text gives 0 and so the older layout.
    return std::atoi(applicationVersion.c_str()) >= 12 ? ITunesLayout::kITunes12
                                                       : ITunesLayout::kITunes10;
}

void SetTrackKey(plist::PlistNode& track, const std::string& key, plist::PlistNode value, ITunesLayout layout) {
    // Both tables are built once, on the first call, whichever layout is asked for.
    static const Ranks k10 = RanksOf(kTrack10), k12 = RanksOf(kTrack12);
    SetOrdered(track, key, std::move(value), layout == ITunesLayout::kITunes12 ? k12 : k10);
}

void SetPlaylistKey(plist::PlistNode& list, const std::string& key, plist::PlistNode value, ITunesLayout layout) {
    // Playlists need their own ranks, as "Name" stands elsewhere than in a track.
    static const Ranks k10 = RanksOf(kPlaylist10), k12 = RanksOf(kPlaylist12);
    SetOrdered(list, key, std::move(value), layout == ITunesLayout::kITunes12 ? k12 : k10);
}

}  // namespace harbex::itunes
