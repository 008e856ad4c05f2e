// Photo export: every checked photo, camera-roll item and voice memo of a
// device goes into a folder named after its album below the photo folder.
#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <wx/intl.h>

#include "LibraryGlobals.h"
#include "SafeWriter.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "itdb_photodb.h"
#include "itdb_thumb.h"

namespace {

constexpr size_t kAlbumCut = 255;

}  // namespace

bool TransferThread::CopyPhotos(CXiPod* pod, long& copied, long& skipped, long& processed,
                                bool& applyAll, REPLACE_TYPE& answer) {
    for (long i = 0; i < pod->m_Photos.count; i++) {
        if (Stopped())
            return false;
        Photo* photo = static_cast<Photo*>(pod->m_Photos.Get(i));
        if (!photo || !photo->m_bChecked)
            continue;
        wxString dest = m_strPhotoFolder;
        PathAppend(dest, FolderNameRule(photo->m_strAlbum, kAlbumCut));
        mkdir(ToFsPath(dest).c_str(), 0777);
        // The name comes from device data: one component, with room for " N".
        const wxString name = CutUtf8(SafeComponent(photo->m_strName),
                                      kMaxComponentBytes - kNumberRoomBytes);
        PathAppend(dest, name);

        NotifyUpdate(Percent(), wxString::Format("Transferring photo files to computer: %ld / %ld",
                                                 processed + 1, g_checkedSongs.load()));
        NotifyUpdate1(0, photo->m_strName);

        const bool exists = FsFileExists(dest);
        const wxString existing = dest;
        REPLACE_TYPE action = answer;
        bool skip = false;
        if (!DecideReplace(exists, applyAll, answer, dest, action, skip))
            return false;
        if (skip) {
            m_nCount++;
            processed++;
            skipped++;
            continue;
        }

        bool next = false;
        while (!next) {
            NotifyUpdate1(0, wxString());
            wxString reason;
            if (CopyAPhoto(pod, photo, dest, reason)) {
                NotifyUpdate1(100, wxString());
                RememberWritten(dest);
                if (exists && action == REPLACE_AUTO) {
                    dest = CompareAndKeep(existing, dest);
                    if (dest == existing) {
                        skipped++;
                        copied--;
                    }
                }
                processed++;
                m_nCount++;
                copied++;
                next = true;
                break;
            }
            if (Stopped() || DeviceVanished(pod))
                return true;
            const int result =
                NotifyError(_("Error occurred when copy to:\n") + dest + "\n" + reason);
            if (result == wxID_YES)
                continue;
            if (result == wxID_CANCEL) {
                m_pHost->SetCancel();
                return false;
            }
            processed++;
            m_nCount++;
            next = true;
        }
    }
    return true;
}

bool TransferThread::CopyAPhoto(CXiPod* pod, Photo* photo, const wxString& dest,
                                wxString& reason) {
    const Itdb_Thumb_Ipod_Item* item = photo->m_pThumb;
    wxString source;
    if (item && (item->width > 0 || item->height > 0)) {
        Itdb_Device* device = pod->m_pPhotoDb ? pod->m_pPhotoDb->device : nullptr;
        if (photo->m_bFullSize) {
            guchar* bytes = get_pixel_data(device, item);
            if (!bytes) {
                reason = "Could not read file content.";
                return false;
            }
            const bool ok = harbex::platform::SafeWriteFile(ToFsPath(dest), bytes, item->size);
            g_free(bytes);
            if (!ok)
                reason = "Can't open file for writing.";
            return ok;
        }
        GdkPixbuf* pixbuf = itdb_thumb_ipod_item_to_pixbuf(device, item, nullptr);
        if (!pixbuf)
            return false;
        harbex::platform::SafeWriter out;
        bool ok = out.Open(ToFsPath(dest)) && out.CloseForPath();
        if (!ok) {
            g_object_unref(pixbuf);
            reason = "Can't open file for writing.";
            return false;
        }
        GError* error = nullptr;
        ok = gdk_pixbuf_save(pixbuf, out.TempPath().c_str(), "jpeg", &error, "quality", "95",
                             nullptr);
        if (!ok) {
            if (error)
                g_error_free(error);
            error = nullptr;
            ok = gdk_pixbuf_save(pixbuf, out.TempPath().c_str(), "png", &error, nullptr);
        }
        g_object_unref(pixbuf);
        if (!ok) {
            if (error) {
                reason = error->message && *error->message ? wxString::FromUTF8(error->message)
                                                           : wxString("Photo decode/encode error.");
                g_error_free(error);
            } else {
                reason = "Can't saving as jpeg/png format.";
            }
            return false;
        }
        if (!out.Commit()) {
            reason = "Can't open file for writing.";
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
    if (source.empty())
        return false;
    if (pod->m_pConnection) {
        return DeviceGetFileEx(pod->m_pConnection, source, dest, CopyProgress, this, reason);
    }
    return MyCopyFileEx(source, dest, reason);
}
