// Camera roll, purchased books and voice memos of a device library: what
// the device keeps outside its databases, listed over AFC for an iOS device
// and from the mounted volume for a disk-mode iPod.
#include "XiPod.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "AmdConnection.h"  // ParseDCIMFolderG, the local folder listing
#include "ConnectionSeam.h"
#include "LocalFile.h"
#include "PathCleanup.h"
#include "SafePath.h"
#include "TextFormat.h"
#include "PlistXml.h"
#include "itdb_itunesdb.h"

namespace {

using harbex::plist::PlistLookup;
using harbex::plist::PlistNode;
using harbex::plist::PlistStringText;

// A list of the device's folders, read below its root through no link.
bool ParseIfPresent(const wxString& root, const char* relative, PlistNode& out) {
    return ReadPlistBelow(std::string(root.utf8_str()), relative, out);
}

wxString WithSeparator(const wxString& root) {
    return root.EndsWith("/") ? root : root + "/";
}

// The path's last characters, as many as the extension has, in upper case.
bool HasExtension(const wxString& path, const char* const* extensions) {
    for (; *extensions; ++extensions)
        if (path.Right(std::strlen(*extensions)).Upper() == *extensions)
            return true;
    return false;
}

// The size of a listed file below root; 0 for one that cannot be opened
// there as a regular file.
long LocalFileSize(const wxString& root, const wxString& path) {
    struct stat st;
    if (!harbex::io::RegularFileUnder(std::string(root.utf8_str()), std::string(path.utf8_str()), &st))
        return 0;
    return long(st.st_size);
}

// "%.0f KB" / "%.1f MB" / "%.1f GB" of whole KB.
wxString SizeText(long kb) {
    return FormatSizeKB(float(kb));
}

// The name of a listed file below folder (which it begins with), or,
// for a path outside it, the last length - cut characters.
wxString RelativeName(const wxString& path, const wxString& folder, size_t cut) {
    if (path.StartsWith(folder))
        return path.Mid(folder.length());
    return path.length() > cut ? path.Right(path.length() - cut) : wxString();
}

wxString SlashesToUnderscores(wxString name) {
    name.Replace("/", "_");
    name.Replace("\\", "_");
    return name;
}

}  // namespace

// The value of key when it holds the named kind, else null (0).
const char* book_plist_get_string(const PlistNode* dict, const char* key) {
    return PlistStringText(PlistLookup(dict, key));
}

gint64 book_plist_get_int64(const PlistNode* dict, const char* key) {
    const PlistNode* v = PlistLookup(dict, key);
    return v ? gint64(harbex::plist::PlistIntegerValue(*v)) : 0;
}

// The bytes of a data value; false when key holds none.
bool book_plist_get_gstring(const PlistNode* dict, const char* key, std::string& bytes) {
    const PlistNode* v = PlistLookup(dict, key);
    if (!v || v->kind != PlistNode::DATA)
        return false;
    bytes = harbex::plist::PlistDataBytes(*v);
    return true;
}

const PlistNode* book_plist_get_array(const PlistNode* dict, const char* key) {
    const PlistNode* v = PlistLookup(dict, key);
    return v && v->kind == PlistNode::ARRAY ? v : nullptr;
}

namespace {

// Lists a device folder ("DCIM" or "Recordings") into full paths with
// their sizes in bytes; prefix receives the part every listed path begins
// with. Over AFC the size comes with the answer that told the entry's kind.
void ListExtrasFolder(CXiPod& pod, const char* folderName, wxArrayString& list, std::vector<long>& sizes,
                      wxString& prefix) {
    if (pod.m_pConnection) {
        prefix = wxString("/") + folderName + "/";
        ConnectionListFolder(pod.m_pConnection, prefix, list, sizes);
    } else {
        const wxString folder = WithSeparator(pod.m_strRoot) + folderName;
        prefix = folder + "/";
        ParseDCIMFolderG(folder, list);
        for (const wxString& path : list)
            sizes.push_back(LocalFileSize(pod.m_strRoot, path));
    }
}

void AddExtraRecord(CXiPod& pod, PhotoAlbum* album, Photo* photo, const wxString& path, long bytes) {
    const long kb = bytes / 1024;
    photo->m_strAlbum = album->m_strName;
    photo->m_strPath = path;
    photo->m_nSizeKB = kb;
    photo->m_strSize = SizeText(kb);
    pod.m_Photos.Add(photo);
    g_totalPhotos += 1;
    g_totalPhotoSize += kb;
    photo->m_bChecked = true;
    if (photo->m_bCounts) {
        g_checkedSongs += 1;
        g_checkedSize += kb;
    }
    album->Add(photo);
}

void EnsurePhotoRoot(CXiPod& pod) {
    if (pod.m_PhotoAlbums.count != 0)
        return;
    auto* root = new PhotoAlbum();
    root->m_strName = "Photos";
    root->m_bFolder = true;
    root->m_pPod = &pod;
    pod.m_PhotoAlbums.Add(root);
}

// iPhones write their photos as HEIC by default; they are kept as stored.
const char* const kCameraRollExtensions[] = {".MP4", ".MP3", ".M4A", ".M4V", ".JPG", ".PNG", ".MOV",
                                             ".HEIC", ".HEIF", nullptr};
const char* const kVoiceMemoExtensions[] = {".MP4", ".MP3", ".M4A", ".M4V", nullptr};

// The longest "Path" of a book entry, in bytes.
constexpr size_t kBookPathMax = 255;
// Characters of a voice-memo label that are kept.
constexpr size_t kLabelMax = 254;

}  // namespace

void CXiPod::ParseDCIM() {
    wxArrayString files;
    std::vector<long> sizes;
    wxString prefix;
    ListExtrasFolder(*this, "DCIM", files, sizes, prefix);
    if (files.IsEmpty())
        return;

    EnsurePhotoRoot(*this);
    auto* album = new PhotoAlbum();
    album->m_strName = "Camera Roll";
    album->m_pPod = this;
    for (size_t i = 0; i < files.GetCount(); i++) {
        const wxString& path = files[i];
        if (!HasExtension(path, kCameraRollExtensions))
            continue;
        const wxString relative = RelativeName(path, prefix, 4);
        if (!IsSafeRelative(relative))
            continue;
        auto* photo = new Photo();
        photo->m_strName = SlashesToUnderscores(relative);
        AddExtraRecord(*this, album, photo, path, i < sizes.size() ? sizes[i] : 0);
    }
    album->SetChecked(1);
    m_PhotoAlbums.Add(album);
}

void CXiPod::ParsePurchasedBook() {
    PlistNode tree;
    if (ParseIfPresent(m_strRoot, "Books/Purchases/Purchases.plist", tree))
        books_plist_read(&tree);
}

bool BookListEntries(const PlistNode* plist_data, std::vector<BookListEntry>& out) {
    if (!plist_data || plist_data->kind != PlistNode::DICT) {
        // The precondition's texts as the program has always logged them.
        g_return_if_fail_warning(G_LOG_DOMAIN, "gboolean CXiPod::books_plist_read(GValue *)",
                                 "G_VALUE_HOLDS (plist_data, G_TYPE_HASH_TABLE)");
        return false;
    }
    const PlistNode* books = book_plist_get_array(plist_data, "Books");
    if (!books)
        return false;
    for (const PlistNode& item : books->array) {
        const PlistNode* entry = &item;
        const char* bookPath = book_plist_get_string(entry, "Path");
        if (!bookPath || std::strlen(bookPath) > kBookPathMax)
            continue;
        // The book stays in the purchases folder, whatever the list says.
        if (!IsSafeRelative(wxString::FromUTF8(bookPath)))
            continue;
        out.push_back({bookPath, book_plist_get_string(entry, "Artist"),
                       book_plist_get_string(entry, "Genre"), book_plist_get_string(entry, "Name")});
    }
    return true;
}

bool CXiPod::books_plist_read(const PlistNode* plist_data) {
    std::vector<BookListEntry> entries;
    if (!BookListEntries(plist_data, entries))
        return false;
    for (const BookListEntry& entry : entries) {
        const char* bookPath = entry.path;
        Itdb_Track* track = itdb_track_new();
        auto* song = new Song();
        const char* artist = entry.artist;
        const char* genre = entry.genre;
        const char* name = entry.name;
        track->artist = g_strdup(artist);
        track->genre = g_strdup(genre);
        track->title = g_strdup(name);
        song->m_strArtist = artist ? wxString::FromUTF8(artist) : wxString();
        song->m_strGenre = genre ? wxString::FromUTF8(genre) : wxString();
        song->m_strTitle = name ? wxString::FromUTF8(name) : wxString();
        track->device_path = g_strconcat("/Books/Purchases/", bookPath, nullptr);
        song->m_nMediaType = 0x400000;
        song->m_pTrack = track;
        song->m_nLibIndex = -1;
        song->m_bChecked = true;
        if (song->m_bCounts)
            g_checkedSongs += 1;
        m_Songs.Add(song);
        g_totalSongs += 1;
        // The category was checked before its books came: its checked count
        // follows each one added, as checking and unchecking it work from it.
        iPlaylist& category = m_Categories[CATEGORY_BOOKS];
        category.Add(song);
        if (song->m_bChecked)
            category.m_nCheckedItems += 1;
        itdb_track_add(m_pItdb, track, 0);
    }
    return true;
}

wxString VoiceMemoLabel(const PlistNode* labels, const wxString& relative) {
    if (!labels)
        return wxString();
    const char* value = PlistStringText(PlistLookup(labels, relative.utf8_str()));
    if (!value)
        return wxString();
    wxString text = wxString::FromUTF8(value).Left(kLabelMax);
    std::wstring buffer(text.wc_str());
    MyPathCleanupSpec(&buffer[0]);
    return wxString(buffer.c_str());
}

void CXiPod::ParseVoiceMemos() {
    wxArrayString files;
    std::vector<long> sizes;
    wxString prefix;
    ListExtrasFolder(*this, "Recordings", files, sizes, prefix);
    if (files.IsEmpty())
        return;

    auto* album = new PhotoAlbum();
    album->m_strName = "Voice Memos";
    album->m_pPod = this;

    PlistNode labels;
    const PlistNode* labelDict = ParseIfPresent(m_strRoot, "Recordings/CustomLabels.plist", labels) ? &labels : nullptr;

    for (size_t i = 0; i < files.GetCount(); i++) {
        const wxString& path = files[i];
        if (!HasExtension(path, kVoiceMemoExtensions))
            continue;
        const wxString relative = RelativeName(path, prefix, 10);
        if (!IsSafeRelative(relative))
            continue;
        const wxString label = VoiceMemoLabel(labelDict, relative);
        const wxString name = SlashesToUnderscores(relative);
        auto* photo = new Photo();
        photo->m_bVoiceMemo = true;
        photo->m_strName = label.empty() ? name : "[" + label + "] " + name;
        AddExtraRecord(*this, album, photo, path, i < sizes.size() ? sizes[i] : 0);
    }

    if (album->m_Items.count == 0) {
        delete album;
        return;
    }
    EnsurePhotoRoot(*this);
    album->SetChecked(1);
    m_PhotoAlbums.Add(album);
}
