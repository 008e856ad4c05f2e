// Photo export: every checked photo, camera-roll item and voice memo of a
// device goes into a folder named after its album below the photo folder.
#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <wx/intl.h>

#include "LibraryGlobals.h"
#include "PixbufFile.h"
#include "SafeWriter.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "itdb_photodb.h"
#include "itdb_thumb.h"

namespace {

// Counted in characters; FolderNameRule also limits the name to 255 bytes. An album of 200
// two-byte letters passes this cut and is then shortened to 127 letters (254 bytes).
constexpr size_t kAlbumCut = 255;

}  // namespace

// Returns false as soon as the run is stopped or CountItem ends it, and PlaylistThread then calls
// DoneTransfer. The counters, applyAll and answer come in by reference, so they carry on from the
// playlists and from one device to the next.
bool TransferThread::CopyPhotos(CXiPod* pod, long& copied, long& skipped, long& processed,
                                bool& applyAll, REPLACE_TYPE& answer) {
    for (long i = 0; i < pod->m_Photos.count; i++) {
        if (Stopped())
            return false;
        Photo* photo = static_cast<Photo*>(pod->m_Photos.Get(i));
        if (!photo || !photo->m_bChecked)
            continue;
        wxString dest = m_strPhotoFolder;
        // An empty album name adds only a '/' here, so such photos land directly in the photo
        // folder.
        PathAppend(dest, FolderNameRule(photo->m_strAlbum, kAlbumCut));
        harbex::io::MakeNotedFolder(ToFsPath(dest));
        // The name comes from device data: one component, with room for " N".
        const wxString name = CutUtf8(SafeComponent(photo->m_strName),
                                      kMaxComponentBytes - kNumberRoomBytes);
        PathAppend(dest, name);

        // processed counts the items already dealt with, so the current one is processed + 1.
        NotifyUpdate(Percent(), wxString::Format("Transferring photo files to computer: %ld / %ld",
                                                 processed + 1, g_checkedSongs.load()));
        NotifyUpdate1(0, photo->m_strName);

        Item item;
        item.dest = dest;
        item.pod = pod;
        // Captures by reference, so it has to run before this iteration ends. It writes to the
        // path it is handed, which need not be item.dest.
        item.copy = [&](const wxString& to, wxString& reason) {
            NotifyUpdate1(0, wxString());
            if (!CopyAPhoto(pod, photo, to, reason))
                return false;
            NotifyUpdate1(100, wxString());
            return true;
        };
        // An unsuccessful copy does not by itself leave the loop; CountItem decides from the
        // item's end whether the run goes on.
        if (!CountItem(CopyItem(item, applyAll, answer), copied, skipped, processed))
            return false;
    }
    return true;
}

// Writes stored pixels when the item has dimensions, otherwise copies a file. Some failures return
// false with reason left as it was, so a caller can't count on a text.
bool TransferThread::CopyAPhoto(CXiPod* pod, Photo* photo, const wxString& dest,
                                wxString& reason) {
    const Itdb_Thumb_Ipod_Item* item = photo->m_pThumb;
    wxString source;
    // One non-zero dimension is enough; only an item with both at zero is treated as a file below.
    if (item && (item->width > 0 || item->height > 0)) {
        Itdb_Device* device = pod->m_pPhotoDb ? pod->m_pPhotoDb->device : nullptr;
        if (photo->m_bFullSize) {
            guchar* bytes = get_pixel_data(device, item);
            if (!bytes) {
                reason = "Could not read file content.";
                return false;
            }
            // Full-size data is written as it stands, without passing through a pixbuf.
            const bool ok = harbex::io::SafeWriteFile(ToFsPath(dest), bytes, item->size);
            g_free(bytes);
            if (!ok)
                reason = "Can't open file for writing.";
            return ok;
        }
        GdkPixbuf* pixbuf = itdb_thumb_ipod_item_to_pixbuf(device, item, nullptr);
        if (!pixbuf)
            return false;
        GError* error = nullptr;
        PixbufFailure where = PixbufFailure::None;
        const bool ok = SavePixbufToFile(pixbuf, ToFsPath(dest), &error, &where);
        g_object_unref(pixbuf);
        if (!ok) {
            // Tested before error, so a failure to open or commit the file gets the writing
            // message even when error is set too.
            if (where == PixbufFailure::Open || where == PixbufFailure::Commit) {
                reason = "Can't open file for writing.";
            } else if (error) {
                reason = error->message && *error->message ? wxString::FromUTF8(error->message)
                                                           : wxString("Photo decode/encode error.");
            } else {
                reason = "Can't saving as jpeg/png format.";
            }
            g_clear_error(&error);
            return false;
        }
        return true;
    }
    if (item) {
        source = !photo->m_strPath.empty()
                     ? photo->m_strPath
                     : wxString::FromUTF8(pod->getPhotoFilename(item->filename).c_str());
    } else {
        if (photo->m_strPath.empty())
            return false;
        source = photo->m_strPath;
    }
    if (source.empty()) {
        // A stored name that would leave the device's folders.
        if (item && item->filename)
            reason = "Could not open file for reading:\n" + wxString::FromUTF8(item->filename);
        return false;
    }
    // With a connection the file is fetched through it, reporting to CopyProgress with this thread
    // as its context.
    if (pod->m_pConnection) {
        return DeviceGetFileEx(pod->m_pConnection, source, dest, CopyProgress, this, reason);
    }
    return MyCopyFileEx(source, dest, reason, pod->m_szRoot);
}
