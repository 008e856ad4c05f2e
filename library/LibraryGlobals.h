// Totals of all loaded device libraries, the device list and the process
// flags. Counters are atomic: loaders, the window and the transfer thread
// change and read them from different threads.
#pragma once

#include <atomic>

#include "DeviceGlobals.h"
#include "DeviceList.h"  // iPods, the device list
#include "ItemList.h"

class CiTunesXml;

extern std::atomic<long> g_totalSongs;      // Song records of all devices
extern std::atomic<long> g_totalSize;       // KB of those songs
extern std::atomic<long> g_totalPhotos;     // Photo records of all devices
extern std::atomic<long> g_totalPhotoSize;  // KB of those photos
extern std::atomic<long> g_checkedSongs;    // checked counted songs and photos
extern std::atomic<long> g_checkedSize;     // KB of those
extern std::atomic<long> g_checkedPls;      // checked playlist records
extern std::atomic<int> g_id;               // number of the next library to register

// Set when the main window closes; ends the disk-mode detection loop.
extern std::atomic<bool> g_bExit;
// "Options/Transfer Artwork", copied before each transfer.
extern std::atomic<bool> g_bCopyArtwork;

// Where the model and the transfer find the iTunes library reader that
// start-up made (HarbexApp's m_pITunesXml): the application registers itself
// while it exists; without a source there is no reader.
class ITunesLibrarySource {
public:
    virtual ~ITunesLibrarySource() = default;
    // The reader, or null.
    virtual CiTunesXml* ITunesXml() = 0;
};

// Replaces the registered source (null: none) and returns the one before;
// a source outlives its registration.
ITunesLibrarySource* SetITunesLibrarySource(ITunesLibrarySource* source);
// The registered source's reader; null without one.
CiTunesXml* ITunesLibrary();
