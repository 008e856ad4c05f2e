// The transfer-target dialog's logic: defaults and stored choices, the
// iTunes mode, and the checks and saving on OK.
#include "DlgFolder.h"

#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "CiTunesXml.h"
#include "HarbexApp.h"
#include "MessageBox.h"

namespace {

// These texts are also the stored values: OnOK writes the chosen one to the configuration and
// SelectExact looks for it again. After a text is changed here, a choice stored under the old one
// falls back to the default.
const char* const kFolderStructs[] = {
    "Group by Artist and Album", "Group by Artist", "Group by Album",
    "Group by Playlist (Ignore songs not in playlist)", "Same Folder"};
const char* const kFileNamings[] = {
    "Artist + Album + Title + Track ID", "Artist + Album + Title", "Track ID + Artist + Title",
    "Artist + Title", "Album + Title + Track ID", "Album + Title", "Title", "Track ID + Title",
    "Original Name"};

// With the home folder "/home/u", "Music" gives "/home/u/Music/My iPod"; the slash is added only
// when the home folder doesn't end with one.
wxString HomeChild(const char* first) {
    wxString home = wxGetHomeDir();
    if (!home.EndsWith("/"))
        home += "/";
    return home + first + "/My iPod";
}

// Selects the item whose text is exactly text, else the fallback.
void SelectExact(wxChoice* choice, const wxString& text, const wxString& fallback) {
    for (unsigned i = 0; i < choice->GetCount(); i++)
        if (choice->GetString(i) == text) {
            choice->SetSelection(int(i));
            return;
        }
    choice->SetStringSelection(fallback);
}

}  // namespace

wxString FolderAsTyped(const wxString& typed) {
    // "~user/x" fails this test and has no leading slash either, so it ends as an empty result at
    // the last return.
    if (typed == "~" || typed.StartsWith("~/")) {
        wxString home = wxGetHomeDir();
        // The rest keeps its own leading slash, so the home folder must lose its last one:
        // "/home/u/" and "~/Music" give "/home/u/Music". The length test keeps a home of "/" from
        // becoming empty.
        while (home.length() > 1 && home.EndsWith("/"))
            home.RemoveLast();
        const wxString rest = typed.Mid(1);
        // With "/" as home, joining would give "//Music" for "~/Music", so the rest stands alone;
        // a bare "~" has no rest and gives "/".
        if (home == "/")
            return rest.empty() ? home : rest;
        return home.StartsWith("/") ? home + rest : wxString();
    }
    return typed.StartsWith("/") ? typed : wxString();
}

namespace {

// Callers return right after this without event.Skip(), so the dialog's default OK handling
// doesn't run and the user can correct the field that gets the focus.
void Refuse(wxWindow* parent, const wxString& text, wxWindow* focus) {
    ShowMessageBox(text, "Message", wxOK | wxCENTRE, parent);
    focus->SetFocus();
}

}  // namespace

CDlgFolder::CDlgFolder(wxWindow* parent)
    : TargetDialog(parent, wxID_ANY, "Target Folder", wxDefaultPosition, wxSize(600, 530),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {}

void CDlgFolder::OnInitDialog(wxInitDialogEvent& event) {
    // The configuration may be null: each setting then takes its default here, and OnOK saves
    // nothing.
    wxFileConfig* config = wxGetApp().m_pConfig;
    auto text = [config](const char* key, const wxString& def) {
        return config ? config->Read(key, def) : def;
    };
    auto flag = [config](const char* key) { return config && config->ReadLong(key, 0) != 0; };

    if (!m_bITunesMode) {
        m_bM3U = flag("Options/M3U");
        m_bM3U8 = flag("Options/M3U8");
        m_bAbsolutePath = flag("Options/Absolute Path");
        m_strFolderStruct = text("Options/Folder Struct", "Group by Artist and Album");
        m_strFileNaming = text("Options/File Naming", "Track ID + Title");
    }
    // The lists must be filled before SelectExact below, which can only select an item already
    // there.
    for (const char* item : kFolderStructs)
        m_choiceFolderStruct->Append(item);
    for (const char* item : kFileNamings)
        m_choiceFileNaming->Append(item);
    m_strMediaFolder = text("Options/Media Folder", HomeChild("Music"));
    m_strSeparator = text("Options/Separator", "-");
    // The iTunes mode replaces the media folder and naming choices read above with fixed ones.
    // Without a library the media folder is left empty, and OnOK refuses it unless the user fills
    // it in. The photo folder is read the same way in both modes.
    if (m_bITunesMode) {
        CiTunesXml* library = wxGetApp().m_pITunesXml;
        m_strMediaFolder = library ? library->m_strMediaFolder : wxString();
        m_strFolderStruct = "Group by Artist and Album";
        m_strFileNaming = "Track ID + Title";
        m_bM3U = m_bM3U8 = m_bAbsolutePath = false;
    }
    m_strPhotoFolder = text("Options/Photo Folder", HomeChild("Pictures"));

    m_dirMedia->SetPath(m_strMediaFolder);
    m_dirPhoto->SetPath(m_strPhotoFolder);
    // ChangeValue sets the text without sending a text-changed event, as SetValue would.
    m_textSeparator->ChangeValue(m_strSeparator);
    SelectExact(m_choiceFolderStruct, m_strFolderStruct, "Group by Artist and Album");
    SelectExact(m_choiceFileNaming, m_strFileNaming, "Track ID + Title");
    m_checkM3U->SetValue(m_bM3U);
    m_checkM3U8->SetValue(m_bM3U8);
    m_checkAbsolutePath->SetValue(m_bAbsolutePath);
    if (m_bITunesMode) {
        for (wxWindow* w : std::initializer_list<wxWindow*>{
                 m_textSeparator, m_checkM3U, m_checkM3U8, m_checkAbsolutePath,
                 m_choiceFolderStruct, m_choiceFileNaming})
            w->Disable();
    } else {
        // Both options depend on the M3U box. Disabling them doesn't clear their check marks, so
        // they return as they were when M3U is checked again.
        m_checkM3U8->Enable(m_bM3U);
        m_checkAbsolutePath->Enable(m_bM3U);
    }
    SetSizeHints(wxSize(675, 520), wxDefaultSize);
    Fit();
    event.Skip();
}

void CDlgFolder::OnBnClickedCheck1(wxCommandEvent& event) {
    m_bM3U = m_checkM3U->GetValue();
    m_checkM3U8->Enable(m_bM3U);
    m_checkAbsolutePath->Enable(m_bM3U);
    event.Skip();
}

// The checks run in order, media folder first, and each failure returns before anything is saved.
// The members and the disk may already have changed by then: a media folder made here stays even
// if the photo folder is refused.
void CDlgFolder::OnOK(wxCommandEvent& event) {
    m_strMediaFolder = m_dirMedia->GetPath();
    if (m_strMediaFolder.empty()) {
        Refuse(this, _("Please select a folder for store media files."), m_dirMedia);
        return;
    }
    // From here on the member holds the expanded path, so the folder made and the one saved are
    // the same: "~/Music" is stored with the home folder written out.
    m_strMediaFolder = FolderAsTyped(m_strMediaFolder);
    if (m_strMediaFolder.empty()) {
        Refuse(this, _("Please give the media folder as a full path, beginning with \"/\" or \"~/\"."),
               m_dirMedia);
        return;
    }
    // iTunes' folders are the user's own, as the library stand-in makes them.
    if (!EnsureFolder(m_strMediaFolder, m_bITunesMode ? 0700 : 0777)) {
        Refuse(this,
               _("Can not create media folder, please select another folder that exist on your "
                 "computer."),
               m_dirMedia);
        return;
    }
    m_strPhotoFolder = m_dirPhoto->GetPath();
    if (m_strPhotoFolder.empty()) {
        Refuse(this, _("Please select a folder for store photo files."), m_dirPhoto);
        return;
    }
    m_strPhotoFolder = FolderAsTyped(m_strPhotoFolder);
    if (m_strPhotoFolder.empty()) {
        Refuse(this, _("Please give the photo folder as a full path, beginning with \"/\" or \"~/\"."),
               m_dirPhoto);
        return;
    }
    // The photo path must be a full one in either case; only making the folder is left out, when
    // the iTunes mode has no photo to copy.
    if ((!m_bITunesMode || m_bPhotoChecked) && !EnsureFolder(m_strPhotoFolder)) {
        Refuse(this,
               _("Can not create photo folder, please select another folder that exist on your "
                 "computer."),
               m_dirPhoto);
        return;
    }
    m_strSeparator = m_textSeparator->GetValue();
    m_strFolderStruct = m_choiceFolderStruct->GetStringSelection();
    m_strFileNaming = m_choiceFileNaming->GetStringSelection();
    // A disabled box still reports its check mark, so m_bM3U8 and m_bAbsolutePath can be true
    // while m_bM3U is false.
    m_bM3U = m_checkM3U->GetValue();
    m_bM3U8 = m_checkM3U8->GetValue();
    m_bAbsolutePath = m_checkAbsolutePath->GetValue();

    if (wxFileConfig* config = wxGetApp().m_pConfig) {
        // The iTunes mode saves its folder under a key of its own and leaves out the fixed naming
        // choices, so the settings of the ordinary mode stay as the user left them.
        if (m_bITunesMode) {
            config->Write("Options/iTunes Folder", m_strMediaFolder);
        } else {
            config->Write("Options/Media Folder", m_strMediaFolder);
            config->Write("Options/Separator", m_strSeparator);
            config->Write("Options/Folder Struct", m_strFolderStruct);
            config->Write("Options/File Naming", m_strFileNaming);
            // Written as 1 or 0 because OnInitDialog reads these keys back with ReadLong and tests
            // for nonzero.
            config->Write("Options/M3U", long(m_bM3U ? 1 : 0));
            config->Write("Options/M3U8", long(m_bM3U8 ? 1 : 0));
            config->Write("Options/Absolute Path", long(m_bAbsolutePath ? 1 : 0));
        }
        config->Write("Options/Photo Folder", m_strPhotoFolder);
    }
    // Skipping the event passes it on to the dialog's default OK handling, which closes the
    // dialog; it's reached only when all checks have passed.
    event.Skip();
}
