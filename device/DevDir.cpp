// The device directory tree: lazily listed folders of an AFC root or app
// container, entry status, folder creation, rename and removal, and the
// gathering of an app's data files.
#include "DevDir.h"

#include "CiDevice.h"
#include "CiFuse.h"
#include "DeviceAppHooks.h"
#include "LocalFile.h"
#include "SafePath.h"

#include <wx/arrimpl.cpp>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cstring>

// Mirrors device folders as a tree of nodes that talk to the device through one shared CiFuse.
// InitFuse creates or rebinds that service, LoadSubs turns a listing into child nodes, and GetStat
// fetches and caches one entry's status. Changes go to the device first and touch the tree only
// after it has accepted them. Removal runs through the parent, whose array owns the child nodes.
WX_DEFINE_OBJARRAY(CDevDirs);

namespace {

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

}  // namespace

CDevDir::CDevDir(CiDevice* device, CiFuse* fuse, const wxString& folderPath, const wxString& name,
                 const wxString& appId, const wxString& tag)
    : m_strName(name),
      m_strFolder(folderPath),
      m_pFuse(fuse),
      m_strAppId(appId),
      m_strTag(tag),
      m_pParent(nullptr),
      m_bStatLoaded(false),
      m_bSubsLoaded(false),
      m_bSubsStated(false),
      m_pDevice(device),
      m_bOwnsFuse(false) {
    memset(&m_stat, 0, sizeof m_stat);
}

// The copy shares the service pointer but never owns it, otherwise two destructors would delete
// the same CiFuse.
CDevDir::CDevDir(const CDevDir& other)
    : m_strName(other.m_strName),
      m_strFolder(other.m_strFolder),
      m_pFuse(other.m_pFuse),
      m_strAppId(other.m_strAppId),
      m_strTag(other.m_strTag),
      m_pParent(other.m_pParent),
      m_bStatLoaded(false),
      m_bSubsLoaded(false),
      m_bSubsStated(false),
      m_pDevice(other.m_pDevice),
      m_bOwnsFuse(false) {
    memset(&m_stat, 0, sizeof m_stat);
}

CDevDir::~CDevDir() {
    // The children share the service: they go first.
    m_subs.Clear();
    if (m_bOwnsFuse)
        delete m_pFuse;
}

// Reuses the current binding when it still fits, else cleans up and rebinds the same CiFuse
// object. Keeping the object matters because the children hold the same pointer.
bool CDevDir::InitFuse() {
    // A service without an AFC client (never bound, or a failed rebinding)
    // needs binding whatever app id its device last recorded.
    if (m_pFuse && m_pFuse->m_pAfc && !m_pFuse->NeedNew(m_pDevice, m_strAppId))
        return true;
    if (m_pFuse) {
        m_pFuse->CleanUp();
        m_pFuse->m_pDevice = m_pDevice;
    } else {
        m_pFuse = new CiFuse();
        m_pFuse->m_pDevice = m_pDevice;
        m_bOwnsFuse = true;
    }
    const std::string app = Utf8(m_strAppId);
    // A null app id asks for the AFC root; BindApp answers 0 on success and otherwise leaves its
    // reason in m_szError.
    if (m_pFuse->BindApp(m_strAppId.empty() ? nullptr : app.c_str(), false) == 0)
        return true;

    wxString text = wxString::FromUTF8(m_pFuse->m_szError);
    if (text.Find(wxT("ApplicationLookupFailed")) != wxNOT_FOUND)
        text = _("App lookup failed, if the App removed from your device, please select User Applications then "
                 "click Refresh button.");
    DeviceNotifyMessage(text, _("Message"), wxOK | wxCENTRE);
    return false;
}

bool CDevDir::LoadSubs() {
    if (m_bSubsLoaded)
        return true;
    if (!InitFuse())
        return false;
    // Children store their folder with a trailing slash, so GetFullPath can simply append the
    // name. The root gives "/" unchanged; "/Documents" becomes "/Documents/", and its child
    // "a.txt" then has the path "/Documents/a.txt".
    wxString listed = GetFullPath();
    if (!listed.EndsWith(wxT("/")))
        listed += wxT("/");

    wxLogNull quiet;
    folder_file* entries = nullptr;
    const int count = m_pFuse->ReadDir(Utf8(listed).c_str(), &entries);
    // An error and an empty answer both leave m_bSubsLoaded unset, so the next call asks the
    // device again.
    if (count <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        // ".." stays (it answers with this folder's status); any other name
        // that is not one plain component would lead out of the folder.
        const char* raw = entries[i].name;
        if (!raw || (strcmp(raw, "..") != 0 && !harbex::io::IsPlainName(raw)))
            continue;
        const wxString name = wxString::FromUTF8(raw);
        auto* child = new CDevDir(m_pDevice, m_pFuse, listed, name, m_strAppId, m_strTag);
        child->m_pParent = this;
        // Adding by pointer hands the node to the array, which deletes it later; no copy is made.
        m_subs.Add(child);
    }
    FreeFolderFiles(entries, count);
    m_bSubsLoaded = true;
    return true;
}

// The pointer refers to this node's own m_stat, or to the parent's for "..", so it is valid only
// while that node lives, and a forced reload overwrites what it shows.
struct stat* CDevDir::GetStat(bool force) {
    if (m_bStatLoaded && !force)
        return &m_stat;
    if (m_strName == wxT(".."))
        return m_pParent ? m_pParent->GetStat(force) : nullptr;
    if (!InitFuse())
        return nullptr;
    if (m_pFuse->GetAttr(Utf8(GetFullPath()).c_str(), &m_stat) != 0)
        return nullptr;
    m_bStatLoaded = true;
    return &m_stat;
}

// An entry whose status cannot be read counts as not a folder.
bool CDevDir::IsDir() {
    const struct stat* st = GetStat(false);
    return st && (st->st_mode & S_IFMT) == S_IFDIR;
}

long long CDevDir::GetSize() {
    if (m_strName == wxT(".."))
        return 0;
    const struct stat* st = GetStat(false);
    return st ? static_cast<long long>(st->st_size) : 0;
}

time_t CDevDir::GetTime() {
    if (m_strName == wxT(".."))
        return 0;
    const struct stat* st = GetStat(false);
    return st ? st->st_mtime : 0;
}

// The caller must pass a path directly inside this folder, since the new node is hung here
// whatever the path says. It also needs a service already present: InitFuse is not called.
CDevDir* CDevDir::NewSubDir(const wxString& path) {
    if (!m_pFuse || afc_make_directory(m_pFuse->m_pAfc, Utf8(path).c_str()) != AFC_E_SUCCESS)
        return nullptr;
    // Splits at the last slash: "/Documents/New" gives folder "/Documents/" and name "New", while
    // "/New" gives "/" and "New".
    const int slash = path.Find(wxT('/'), true);
    const wxString folder = slash == wxNOT_FOUND ? wxString(wxT("/")) : path.Left(slash) + wxT("/");
    const wxString name = slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
    auto* child = new CDevDir(m_pDevice, m_pFuse, folder, name, m_strAppId, m_strTag);
    child->m_pParent = this;
    m_subs.Add(child);
    // The new child has no status yet, so a remembered "all stated" no longer holds.
    m_bSubsStated = false;
    return child;
}

// Both names must be single components, which keeps the target in the entry's present folder. The
// cached status is dropped afterwards, along with the parent's summary of its children.
bool CDevDir::Rename(const wxString& name) {
    if (!m_pFuse || !IsSafeComponent(m_strName) || !IsSafeComponent(name))
        return false;
    const wxString to = m_strFolder + name;
    if (afc_rename_path(m_pFuse->m_pAfc, Utf8(GetFullPath()).c_str(), Utf8(to).c_str()) != AFC_E_SUCCESS)
        return false;
    m_strName = name;
    m_bStatLoaded = false;
    if (m_pParent)
        m_pParent->m_bSubsStated = false;
    return true;
}

// On success the parent's array has destroyed this node, so the caller must not touch it again. A
// root has no parent and answers false.
bool CDevDir::Delete() {
    return m_pParent && m_pParent->DeleteSub(this);
}

bool CDevDir::DeleteSub(CDevDir* child) {
    int index = wxNOT_FOUND;
    for (size_t i = 0; i < m_subs.GetCount(); ++i) {
        // Matches by address, not by name, so only a node of this very array can be removed.
        if (&m_subs[i] == child) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index == wxNOT_FOUND || !m_pFuse || !IsSafeComponent(child->m_strName))
        return false;

    wxLogNull quiet;
    const std::string path = Utf8(child->GetFullPath());
    if (child->IsDir()) {
        m_pFuse->RmDirR(path.c_str());
        // RmDirR reports nothing: the folder is gone only when the device
        // no longer knows it.
        struct stat st;
        // Success or any other error means the folder may still exist, so the node stays.
        if (m_pFuse->GetAttr(path.c_str(), &st) != -static_cast<int>(AFC_E_OBJECT_NOT_FOUND)) {
            // Part of it may be gone: list it afresh when next asked.
            child->m_subs.Clear();
            child->m_bSubsLoaded = child->m_bSubsStated = false;
            return false;
        }
    } else if (afc_remove_path(m_pFuse->m_pAfc, path.c_str()) != AFC_E_SUCCESS) {
        return false;
    }
    m_subs.RemoveAt(static_cast<size_t>(index));
    return true;
}

// Looks only at flags and asks the device nothing. A true answer is remembered until NewSubDir, a
// child's Rename or a failed folder removal resets it.
bool CDevDir::IsSubStated() {
    if (m_bSubsStated)
        return true;
    for (size_t i = 0; i < m_subs.GetCount(); ++i) {
        const CDevDir& child = m_subs[i];
        // ".." answers with this node's status and never loads its own.
        const bool stated = child.m_bStatLoaded || (child.m_strName == wxT("..") && m_bStatLoaded);
        if (!stated)
            return false;
    }
    m_bSubsStated = true;
    return true;
}

bool CDevDir::Pulse(wxProgressDialog* dialog) {
    return !dialog || dialog->Pulse(wxEmptyString);
}

// The arrays run in parallel, one index per file. They and total are added to, not reset, so the
// caller sets their start values; after a cancel they keep what was gathered so far.
int CDevDir::GetDataFiles(wxArrayString& appIds, wxArrayString& tags, const wxString& label,
                          wxArrayString& labels, wxArrayString& paths, wxArrayLong& sizes,
                          wxProgressDialog* dialog, uint64_t& total) {
    LoadSubs();
    if (!Pulse(dialog))
        return -1;
    int count = 0;
    for (size_t i = 0; i < m_subs.GetCount(); ++i) {
        CDevDir& child = m_subs[i];
        // The folder test limits this to the top level: called on a deeper node, it gathers
        // nothing.
        if (child.m_strFolder != wxT("/") || (child.m_strName != wxT("Library") && child.m_strName != wxT("Documents")))
            continue;
        if (!child.IsDir())
            continue;
        const int gathered = Gather(&child, appIds, tags, label, labels, paths, sizes, dialog, total);
        if (gathered < 0)
            return gathered;
        count += gathered;
    }
    return count;
}

int CDevDir::Gather(CDevDir* folder, wxArrayString& appIds, wxArrayString& tags, const wxString& label,
                    wxArrayString& labels, wxArrayString& paths, wxArrayLong& sizes, wxProgressDialog* dialog,
                    uint64_t& total) {
    folder->LoadSubs();
    int count = 0;
    for (size_t i = 0; i < folder->m_subs.GetCount(); ++i) {
        if (!Pulse(dialog))
            return -1;
        CDevDir& child = folder->m_subs[i];
        if (child.IsDir()) {
            // ".." reports the parent folder's status and so passes IsDir; following it would
            // recurse without end.
            if (child.m_strName == wxT(".") || child.m_strName == wxT(".."))
                continue;
            const int gathered = Gather(&child, appIds, tags, label, labels, paths, sizes, dialog, total);
            if (gathered < 0)
                return -1;
            count += gathered;
            continue;
        }
        if (child.m_strName == wxT(".GlobalPreferences.plist") || child.m_strName == wxT("com.apple.PeoplePicker.plist"))
            continue;
        const struct stat* st = child.GetStat(false);
        // A file without a readable status is still listed, with 0 bytes.
        const long long bytes = st ? static_cast<long long>(st->st_size) : 0;
        appIds.Add(child.m_strAppId);
        tags.Add(child.m_strTag);
        labels.Add(label);
        paths.Add(child.GetFullPath());
        // Whole MiB, rounded down: 5,500,000 bytes are stored as 5 and 1,048,575 as 0. Only total
        // keeps exact bytes.
        sizes.Add(static_cast<long>(bytes >> 20));
        total += static_cast<uint64_t>(bytes);
        ++count;
    }
    return count;
}
