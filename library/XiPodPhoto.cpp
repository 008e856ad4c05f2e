// Photo data of a device library: the choice of a photo's stored image, the
// paths of stored names, and the photo written to a file or a toolkit image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "ConnectionSeam.h"
#include "DeviceAppHooks.h"
#include "PixbufFile.h"
#include "PrivateTemp.h"
#include "SafePath.h"
#include "SafeWriter.h"
#include "TextFormat.h"
#include "XiPod.h"
#include "itdb_artwork.h"
#include "itdb_itunesdb.h"
#include "itdb_photodb.h"
#include "itdb_thumb.h"

namespace {

bool Contains(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}

// ':' becomes '/'.
std::string ConvertedName(const char* stored) {
    std::string name(stored ? stored : "");
    for (char& c : name)
        if (c == ':')
            c = '/';
    return name;
}

// The converted name, or empty when it would lead out of the device's
// folders: every component must be a plain name.
std::string ConvertStoredName(const char* stored) {
    const std::string name = ConvertedName(stored);
    return harbex::io::IsPlainAbsolute(name) ? name : std::string();
}

bool PixelsReadable(Itdb_Device* device, const Itdb_Thumb_Ipod_Item* item) {
    guchar* bytes = get_pixel_data(device, item);
    if (!bytes)
        return false;
    g_free(bytes);
    return true;
}

bool Decodes(Itdb_Device* device, const Itdb_Thumb_Ipod_Item* item) {
    GdkPixbuf* pixbuf = itdb_thumb_ipod_item_to_pixbuf(device, item, nullptr);
    if (!pixbuf)
        return false;
    g_object_unref(pixbuf);
    return true;
}

bool IsPlainFile(const Itdb_Thumb_Ipod_Item* item) {
    return (item->width == 0 && item->height == 0) || Contains(item->filename, ".jpg") ||
           Contains(item->filename, ".png");
}

void TakeSize(Photo* photo, const Itdb_Thumb_Ipod_Item* item) {
    const float kb = BytesToKB(item->size);
    photo->m_nSizeKB = long(kb);
    photo->m_strSize = FormatSizeKB(kb);
}

// The file's name without folder and extension.
wxString BaseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return wxString::FromUTF8(name.c_str());
}

// The toolkit's decoder for a photo file by its first bytes: only those of
// the formats a device stores its photos in (JPEG, PNG), whatever else the
// toolkit has registered; none for other bytes.
wxBitmapType PhotoImageType(const std::string& path) {
    unsigned char head[8] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return wxBITMAP_TYPE_INVALID;
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == ssize_t(sizeof head) && std::memcmp(head, kPng, sizeof kPng) == 0)
        return wxBITMAP_TYPE_PNG;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return wxBITMAP_TYPE_JPEG;
    return wxBITMAP_TYPE_INVALID;
}

bool HasImageExtension(const wxString& path) {
    if (path.length() < 4)
        return false;
    const wxString ext = path.Right(4).Lower();
    return ext == ".jpg" || ext == ".png";
}

}  // namespace

std::string CXiPod::getPhotoFilename(const char* stored) const {
    const std::string name = ConvertStoredName(stored);
    if (name.empty())
        return std::string();
    if (stored[0] == '/')
        return m_szRoot + name;
    return m_szRoot + "/Photos" + name;
}

std::string CXiPod::getPcFilename(const char* stored) const {
    const std::string name = ConvertStoredName(stored);
    if (name.empty())
        return std::string();
    return m_szRoot + name;
}

std::string CXiPod::StoredPathText(const char* stored) const {
    if (!stored || !*stored)
        return std::string();
    std::string name = ConvertedName(stored);
    if (name[0] != '/')
        name.insert(name.begin(), '/');
    return m_szRoot + name;
}

bool CXiPod::ThumbFileExists(const std::string& path) const {
    if (path.empty())
        return false;
    if (m_pConnection)
        return ConnectionFileExists(m_pConnection, path);
    // Below the mount point, through no link.
    return harbex::io::RegularFileUnder(m_szRoot, path);
}

// The photo database's device when there is one. A device without one
// still has its songs' cover art, read with the music database's device:
// both are the same mount point.
Itdb_Device* CXiPod::ThumbDevice() const {
    if (m_pPhotoDb)
        return m_pPhotoDb->device;
    return m_pItdb ? m_pItdb->device : nullptr;
}

void CXiPod::GetPhotoData(Itdb_Artwork* artwork, Photo* photo) {
    Itdb_Device* device = ThumbDevice();
    if (!artwork || !photo || !artwork->thumbnail || !device)
        return;
    const GList* items = itdb_thumb_ipod_get_thumbs(artwork->thumbnail);
    if (!items || !items->data)
        return;

    // A file found for an image names the photo after itself.
    auto takeFile = [&](Itdb_Thumb_Ipod_Item* item) {
        const std::string path = getPhotoFilename(item->filename);
        if (!ThumbFileExists(path))
            return false;
        photo->m_pThumb = item;
        if (!Contains(item->filename, ":Thumbs:"))
            photo->m_strName = BaseName(path);
        TakeSize(photo, item);
        return true;
    };

    auto* first = static_cast<Itdb_Thumb_Ipod_Item*>(items->data);
    int maxWidth = 0, maxHeight = 0;
    bool fileFound = false;
    if (first->format && Decodes(device, first)) {
        photo->m_pThumb = first;
        maxWidth = first->width;
        maxHeight = first->height;
    } else if (!first->format && Contains(first->filename, "F1081_") &&
               PixelsReadable(device, first)) {
        photo->m_pThumb = first;
        photo->m_bFullSize = 1;
        maxWidth = first->width;
        maxHeight = first->height;
    }
    if (IsPlainFile(first))
        fileFound = takeFile(first);

    for (const GList* node = items->next; node && node->data; node = node->next) {
        auto* item = static_cast<Itdb_Thumb_Ipod_Item*>(node->data);
        if (!item->format && Contains(item->filename, "F1081_") && PixelsReadable(device, item)) {
            photo->m_pThumb = item;
            photo->m_bFullSize = 1;
        } else if (IsPlainFile(item)) {
            if (takeFile(item))
                break;
        } else if (item->format && !fileFound && item->width > maxWidth &&
                   item->height > maxHeight) {
            photo->m_pThumb = item;
            TakeSize(photo, item);
            photo->m_bFullSize = Contains(item->filename, "F1081_") ? 1 : 0;
            maxWidth = item->width;
            maxHeight = item->height;
        }
    }
}

bool CXiPod::Photo2File(Photo* photo, const wchar_t* path) {
    if (!photo || !path)
        return false;
    const std::string target(wxString(path).utf8_str());
    Itdb_Thumb_Ipod_Item* item = photo->m_pThumb;
    Itdb_Device* device = ThumbDevice();

    if (item && (item->width != 0 || item->height != 0)) {
        if (photo->m_bFullSize) {
            std::unique_ptr<guchar, decltype(&g_free)> bytes(get_pixel_data(device, item), g_free);
            if (!bytes)
                return false;
            return harbex::io::SafeWriteFile(target, bytes.get(), item->size);
        }
        GdkPixbuf* pixbuf = itdb_thumb_ipod_item_to_pixbuf(device, item, nullptr);
        if (!pixbuf)
            return false;
        // Saved beside the target and renamed into place when complete.
        GError* error = nullptr;
        PixbufFailure where = PixbufFailure::None;
        const bool saved = SavePixbufToFile(pixbuf, target, &error, &where);
        g_object_unref(pixbuf);
        if (!saved) {
            const wxString text =
                error && error->message ? wxString::FromUTF8(error->message) : wxString();
            g_clear_error(&error);
            // A target that cannot take the finished file is an unwritable
            // target: false without a message, the caller reports it.
            // Otherwise the save error's text; a save that failed without
            // one has nothing to tell.
            if (where != PixbufFailure::Commit && !text.empty())
                DeviceNotifyMessage(text, "Message", wxOK | wxCENTRE);
            return false;
        }
        return true;
    }

    wxString source = photo->m_strPath;
    if (source.empty()) {
        if (!item)
            return false;
        const std::string stored = getPhotoFilename(item->filename);
        if (stored.empty())
            return false;
        source = wxString::FromUTF8(stored.c_str());
    }
    if (!HasImageExtension(source))
        return false;
    if (m_pConnection)
        return ConnectionGetFile(m_pConnection, std::string(source.utf8_str()), wxString(path));
    return CopyFileBelow(m_szRoot, source.wc_str(), path);
}

bool CXiPod::Photo2Image(Photo* photo, wxImage* image) {
    if (!image)
        return false;
    const std::string temp = harbex::io::CreatePrivateTempFile("hbx");
    if (temp.empty())
        return false;
    const wxString tempPath = wxString::FromUTF8(temp.c_str());
    bool ok = Photo2File(photo, tempPath.wc_str());
    const wxBitmapType type = ok ? PhotoImageType(temp) : wxBITMAP_TYPE_INVALID;
    if (type != wxBITMAP_TYPE_INVALID) {
        wxLogNull noLog;
        image->LoadFile(tempPath, type);
    }
    unlink(temp.c_str());
    return ok;
}
