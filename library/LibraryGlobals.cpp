// Definitions of the model's totals and process flags, and the registered
// source of the iTunes library reader.
#include "LibraryGlobals.h"

std::atomic<long> g_totalSongs{0};
std::atomic<long> g_totalSize{0};
std::atomic<long> g_totalPhotos{0};
std::atomic<long> g_totalPhotoSize{0};
std::atomic<long> g_checkedSongs{0};
std::atomic<long> g_checkedSize{0};
std::atomic<long> g_checkedPls{0};
std::atomic<int> g_id{0};

std::atomic<bool> g_bExit{false};
std::atomic<bool> g_bCopyArtwork{false};

namespace {
std::atomic<ITunesLibrarySource*> g_librarySource{nullptr};
}  // namespace

ITunesLibrarySource* SetITunesLibrarySource(ITunesLibrarySource* source) {
    return g_librarySource.exchange(source);
}

CiTunesXml* ITunesLibrary() {
    ITunesLibrarySource* source = g_librarySource.load();
    return source ? source->ITunesXml() : nullptr;
}
