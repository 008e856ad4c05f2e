// ZIP writer for rebuilt books on wx's wxZipOutputStream.
//
// A top-level "mimetype" file is the first entry, stored: readers of ePub
// books find the archive's type there, at a fixed place. After it, at every
// level each sub-folder's directory entry comes first, followed at once by
// everything below it, then the level's own files; names beginning with "."
// are not packed. No method is set for the other entries, so the writer
// stores those whose first block is 6 bytes or shorter and deflates the
// others.
#include "XZip.h"

#include "LocalFile.h"
#include "SafePath.h"
#include "SafeWriter.h"

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/strconv.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Marks its name as UTF-8 (general-purpose flag bit 11), so that readers
// do not take it for code page 437.
class Utf8ZipEntry : public wxZipEntry {
public:
    Utf8ZipEntry(const wxString& name, const wxDateTime& when, wxFileOffset size = wxInvalidOffset)
        : wxZipEntry(name, when, size) {
        SetFlags(GetFlags() | wxZIP_LANG_ENC_UTF8);
    }
};

wxString EntryName(const wxString& prefix, const wxString& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

// Names of one level (not beginning with "."), split into folders and
// regular files, in the order the file system lists them. Links are
// neither packed nor followed.
void ReadLevel(const std::string& folder, std::vector<std::string>* folders, std::vector<std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat st;
        if (lstat((folder + entry->d_name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            folders->push_back(entry->d_name);
        else if (S_ISREG(st.st_mode))
            files->push_back(entry->d_name);
    }
    closedir(dir);
}

bool CopyInto(const std::string& path, wxZipOutputStream& zip) {
    // Through no link and without waiting on a FIFO put in a file's place.
    const int fd = harbex::io::OpenRegularFile(path, false);
    if (fd < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        zip.Write(buffer, static_cast<size_t>(n));
        if (!zip.IsOk()) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// The entry of a regular file at path, with its status-change time.
Utf8ZipEntry* FileEntry(const std::string& path, const wxString& name) {
    wxDateTime when;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        when = wxDateTime(static_cast<time_t>(st.st_ctime));
    return new Utf8ZipEntry(name, when);
}

constexpr char kMimetype[] = "mimetype";

// Paths are handled as UTF-8 bytes throughout, whatever the locale.
bool PackFolder(const std::string& folderName, const wxString& prefix, wxZipOutputStream& zip, int depth) {
    if (folderName.empty() || folderName.back() != '/' || depth > kMaxFolderDepth)
        return false;
    struct stat st;
    if (stat(folderName.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::vector<std::string> folders, files;
    ReadLevel(folderName, &folders, &files);

    if (depth == 0 && prefix.empty()) {
        const auto mimetype = std::find(files.begin(), files.end(), kMimetype);
        if (mimetype != files.end()) {
            files.erase(mimetype);
            Utf8ZipEntry* record = FileEntry(folderName + kMimetype, kMimetype);
            record->SetMethod(wxZIP_METHOD_STORE);
            if (!zip.PutNextEntry(record) || !CopyInto(folderName + kMimetype, zip))
                return false;
        }
    }

    for (const auto& name : folders) {
        const wxString entry = EntryName(prefix, wxString::FromUTF8(name));
        auto* record = new Utf8ZipEntry(entry + "/", wxDateTime::Now());
        record->SetIsDir(true);
        if (!zip.PutNextEntry(record))
            return false;
        if (!PackFolder(folderName + name + "/", entry, zip, depth + 1))
            return false;
    }
    for (const auto& name : files) {
        const std::string path = folderName + name;
        Utf8ZipEntry* record = FileEntry(path, EntryName(prefix, wxString::FromUTF8(name)));
        if (!zip.PutNextEntry(record))
            return false;
        if (!CopyInto(path, zip))
            return false;
    }
    return true;
}

}  // namespace

bool ZipFolder(const wxString& folderName, const wxString& prefix, wxZipOutputStream& zip) {
    return PackFolder(std::string(folderName.utf8_str()), prefix, zip, 0);
}

bool ZipFolder(const wxString& folder, const wxString& zipFile) {
    harbex::io::SafeWriter writer;
    if (!writer.Open(std::string(zipFile.utf8_str())))
        return false;
    const int fd = dup(writer.fd());
    FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool ok;
    {
        wxFFile handle(stream);  // closes the stream
        wxFFileOutputStream file(handle);
        wxZipOutputStream zip(file, -1, wxConvUTF8);
        ok = ZipFolder(folder, wxString(), zip);
        ok = zip.Close() && ok;
        ok = file.IsOk() && ok;
        ok = handle.Flush() && ok;
        ok = handle.Close() && ok;
    }
    return ok && writer.Commit();
}
