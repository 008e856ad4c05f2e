// Book rebuild: an ePub kept by the device as an unpacked ".epub" folder is
// copied into a fresh work folder and packed into one archive; a book the
// device keeps as one file (a PDF, a packed ".epub") is copied as it is.
#include "AmdConnection.h"

#include "CiFuse.h"
#include "DurableBatch.h"
#include "LocalFile.h"
#include "XZip.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The part of a device path inside its book ("/" first), or "" when the
// path does not lie inside an ".epub" folder.
wxString InsideBook(const wxString& path) {
    int at = path.Lower().Find(".epub/");
    if (at <= 0)
        return wxString();
    return path.Mid(static_cast<size_t>(at) + 5);
}

void Progress(COPY_PROGRESS_CALLBACK callback, long done, void* context) {
    if (callback)
        callback(100, done, context);
}

// A book file's byte progress, told in percentages as a rebuild tells it.
struct FileProgress {
    COPY_PROGRESS_CALLBACK callback;
    void* context;
    long last;
};

void FileStep(long total, long done, void* state) {
    auto* progress = static_cast<FileProgress*>(state);
    const long percent = total > 0 ? static_cast<long>(5 + 95.0 * done / total) : 5;
    if (percent > progress->last && percent < 100) {
        progress->last = percent;
        Progress(progress->callback, percent, progress->context);
    }
}

}  // namespace

void CAmdConnection::ListBook(const wxString& folder, const wxString& workFolder, int depth,
                              ListingBudget& budget) {
    ForEachEntry(folder, budget, [&](const wxString&, const wxString& path, EntryKind kind, long) {
        if (kind == kEntryLink)
            return;
        if (kind == kEntryFolder) {
            const wxString inside = InsideBook(path);
            if (!inside.empty() && IsSafeAbsolute(inside))
                mkdir((workFolder + inside).utf8_str(), 0777);
            if (depth < kMaxFolderDepth)
                ListBook(path, workFolder, depth + 1, budget);
        } else {
            m_FileList.Add(path);
        }
    });
}

void CAmdConnection::ParseFolder(const wxString& folder, const wxString& workFolder) {
    ListingBudget budget{m_nMaxListing};
    ListBook(folder, workFolder, 0, budget);
}

bool CAmdConnection::GetBookFile(const wxString& path, const wxString& target, COPY_PROGRESS_CALLBACK callback,
                                 void* context) {
    // A target that is not a file cannot be replaced, as for an archive.
    struct stat st;
    if (lstat(target.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetError(kErrorTargetBusy, wxString());
        return false;
    }
    SetError(kErrorNone, wxString());
    Progress(callback, 5, context);
    FileProgress progress{callback, context, 5};
    wxString text;
    if (!copyFromDevice(path, target, false, callback ? FileStep : nullptr, text, &progress)) {
        if (Cancelled()) {
            SetErrorCode(kErrorNone);
            return true;
        }
        SetError(kErrorCopy, text);
        return false;
    }
    Progress(callback, 100, context);
    return true;
}

bool CAmdConnection::GetEBook(const wxString& folder, const wxString& target, COPY_PROGRESS_CALLBACK callback,
                              void* context) {
    wxLogNull quiet;
    m_FileList.Empty();
    if (QueryKind(folder.utf8_str()) == kEntryFile)
        return GetBookFile(folder, target, callback, context);

    wxString work;
    GetTempFilename(work);
    struct stat st;
    // The work folder is private and fresh for every rebuild: nothing of an
    // earlier book, hidden entries included, survives into this one.
    const std::string workPath(work.utf8_str());
    if (!work.empty()) {
        RemoveFolderTree(workPath, false);
        mkdir(workPath.c_str(), 0777);
    }
    if (work.empty() || lstat(work.utf8_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetError(kErrorCopy, "Can't create temporary folder.");
        return false;
    }
    SetError(kErrorNone, wxString());
    Progress(callback, 5, context);

    auto finish = [&](bool result) {
        m_FileList.Empty();
        RemoveFolderTree(workPath, false);
        return result;
    };

    ParseFolder(folder, work);
    if (Cancelled()) {
        SetErrorCode(kErrorNone);
        return finish(true);
    }
    Progress(callback, 30, context);

    const size_t n = m_FileList.GetCount();
    if (n == 0) {
        SetError(kErrorCopy, "Not a valid ePub book file.");
        m_FileList.Empty();
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (Cancelled()) {
            SetErrorCode(kErrorNone);
            return finish(true);
        }
        const wxString path = m_FileList[i];
        const wxString inside = InsideBook(path);
        if (inside.empty() || !IsSafeAbsolute(inside)) {
            SetError(kErrorCopy, "Not a valid ePub book file, path extend unknown:\n" + path);
            return finish(false);
        }
        const bool skipMissing = path.Lower().EndsWith("itunesartwork");
        wxString text;
        // The parts are read back at once by the packing below.
        const harbex::io::DurableBatch::Outside parts;
        if (!copyFromDevice(path, work + inside, skipMissing, nullptr, text, nullptr)) {
            SetError(kErrorCopy, text);
            return finish(false);
        }
        Progress(callback, static_cast<long>(30 + static_cast<unsigned>(40 * i / n)), context);
    }

    // The archive replaces the target in one rename; a target that is not a
    // file cannot be replaced.
    const std::string targetPath(target.utf8_str());
    if (lstat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetError(kErrorTargetBusy, wxString());
        return finish(false);
    }
    wxString packed = work;
    if (!packed.EndsWith(wxFileName::GetPathSeparator()))
        packed += wxFileName::GetPathSeparator();
    if (!ZipFolder(packed, target)) {
        SetError(kErrorCopy, wxString());
        return finish(false);
    }
    Progress(callback, 100, context);
    return finish(true);
}
