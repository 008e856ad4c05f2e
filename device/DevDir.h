// A lazily loaded tree of the folders and files of an iOS device: of its
// AFC root or of one app's container. Each node lists its folder on first
// use and keeps the file status of its entry.
#pragma once

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/progdlg.h>
#include <wx/string.h>

#include <sys/stat.h>

#include <cstdint>

class CiDevice;
class CiFuse;
class CDevDir;

WX_DECLARE_OBJARRAY(CDevDir, CDevDirs);

class CDevDir {
public:
    // A tree's root has the folder path "/" and an empty name. A null fuse
    // makes InitFuse create one, which this node then owns.
    CDevDir(CiDevice* device, CiFuse* fuse, const wxString& folderPath, const wxString& name,
            const wxString& appId, const wxString& tag);
    // A copy carries the entry's identity and parent, not its status or
    // children (the tree copies only fresh nodes).
    CDevDir(const CDevDir& other);
    CDevDir& operator=(const CDevDir&) = delete;
    ~CDevDir();

    // The node's CiFuse is bound to its app id (or to the AFC root); tells
    // the user when it cannot be.
    bool InitFuse();
    bool LoadSubs();
    // The entry's status, or null; loaded once unless forced.
    struct stat* GetStat(bool force);
    bool IsDir();
    long long GetSize();
    time_t GetTime();
    // Makes the folder path (absolute) on the device and adds it as a child.
    CDevDir* NewSubDir(const wxString& path);
    bool Rename(const wxString& name);
    bool Delete();
    // Removes child's entry from the device (a folder with its contents)
    // and, when it is gone, the node. False when nothing was removed.
    bool DeleteSub(CDevDir* child);
    bool IsSubStated();
    // Gathers every file under the top-level "Library" and "Documents"
    // folders. Result: files gathered, or -1 when the user cancelled.
    int GetDataFiles(wxArrayString& appIds, wxArrayString& tags, const wxString& label, wxArrayString& labels,
                     wxArrayString& paths, wxArrayLong& sizes, wxProgressDialog* dialog, uint64_t& total);

    wxString GetFullPath() const { return m_strFolder + m_strName; }
    const wxString& GetName() const { return m_strName; }
    const wxString& GetFolder() const { return m_strFolder; }
    const wxString& GetAppId() const { return m_strAppId; }
    const wxString& GetTag() const { return m_strTag; }
    CDevDir* GetParent() const { return m_pParent; }
    CDevDirs& GetSubs() { return m_subs; }
    CiFuse* GetFuse() const { return m_pFuse; }

private:
    int Gather(CDevDir* folder, wxArrayString& appIds, wxArrayString& tags, const wxString& label,
               wxArrayString& labels, wxArrayString& paths, wxArrayLong& sizes, wxProgressDialog* dialog,
               uint64_t& total);
    static bool Pulse(wxProgressDialog* dialog);

    wxString m_strName;
    wxString m_strFolder;
    CiFuse* m_pFuse;
    wxString m_strAppId;
    wxString m_strTag;
    struct stat m_stat;
    CDevDir* m_pParent;
    CDevDirs m_subs;
    bool m_bStatLoaded;
    bool m_bSubsLoaded;
    bool m_bSubsStated;
    CiDevice* m_pDevice;
    // Set when InitFuse created m_pFuse: this node deletes it.
    bool m_bOwnsFuse;
};
