// The options dialog, the target dialog, EnsureFolder and the two transfer
// commands of the main window under Xvfb.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include "CiTunesXml.h"
#include "DlgFolder.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "MyProgressDialog.h"
#include "OptionForm.h"
#include "StatTreeCtrl.h"
#include "ProgramTexts.h"
#include "SettingsFile.h"
#include "TestSeams.h"
#include "model_support.h"
#include "window_support.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::RunEventLoopUntil;
using harbex::test::SaveScreenPng;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WindowFixture;
namespace texts = harbex::test::texts;
using Keys = std::vector<std::string>;

namespace {

// The files below a folder, by sorted relative path; none for no folder.
Keys ListFiles(const std::string& folder) {
    // The error_code forms keep a missing folder from throwing: the iterator is then the end
    // iterator and the list stays empty. Sorting is needed because directories are read in no
    // fixed order.
    Keys files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The names in a folder.
std::set<std::string> Entries(const std::string& folder) {
    // Looks one level deep and throws if the folder does not exist. A set lets two snapshots be
    // compared whatever order the system lists the names in.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the application a settings store of its own in a temporary folder, so a test neither reads
// nor changes the user's settings. Declare it before WindowFixture: the window then finds the
// store when it is built and is gone before the store is deleted.
class TestConfig {
public:
    TestConfig() {
        // Made as the program makes its store.
        config = harbex::ui::NewSettingsStore(wxString(dir / "harbex.ini"));
        wxGetApp().m_pConfig = config;
    }
    ~TestConfig() {
        // The pointer is cleared before the delete so that the application does not keep a
        // dangling one. The folder is a member and outlives this body, so the store can still
        // write its file while being deleted.
        wxGetApp().m_pConfig = nullptr;
        delete config;
    }
    // Returns the options as sorted "name=value" strings, which lets a test compare the whole
    // group and notice an entry too many as well as one missing.
    Keys Entries() const {
        Keys out;
        config->SetPath("/Options");
        wxString name;
        long cookie = 0;
        for (bool more = config->GetFirstEntry(name, cookie); more;
             more = config->GetNextEntry(name, cookie))
            // The window keeps its sort settings here too; they are not ours.
            if (!name.StartsWith("Sort "))
                out.push_back(std::string(name.utf8_str()) + "=" +
                          std::string(config->Read(name).utf8_str()));
        // The tests write with relative names such as "Options/M3U". Were the path left at
        // /Options, such a write would end up in /Options/Options.
        config->SetPath("/");
        // The order is by byte value, and the expected lists must follow it: "M3U8=1" comes before
        // "M3U=0" because '8' sorts below '=', and "iTunes Folder" comes last because capitals
        // sort before small letters.
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir dir;
    wxFileConfig* config = nullptr;
};

// Answers dialogs in place of a user for as long as the object lives. ShowModal asks the
// registered hook first and returns what Enter gives, without a modal loop of its own, unless that
// is wxID_NONE. Message boxes are recorded and answered with OK; other dialogs are counted and
// handed to the script.
class DialogScript : public wxModalDialogHook {
public:
    explicit DialogScript(std::function<int(wxDialog*)> script) : m_script(std::move(script)) {
        Register();
    }
    ~DialogScript() override { Unregister(); }
    std::vector<std::string> messages;
    int dialogs = 0;

protected:
    int Enter(wxDialog* dialog) override {
        // Tested first because a message box is a dialog too; it is not counted in dialogs and the
        // script does not see it.
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            messages.push_back(std::string(box->GetMessage().utf8_str()));
            return wxID_OK;
        }
        dialogs++;
        // Shown without a modal loop (showing initialises it); OK hides it.
        dialog->Show();
        // An empty script means cancel. The script runs inside ShowModal, so the caller goes on
        // only after it has returned.
        const int result = m_script ? m_script(dialog) : wxID_CANCEL;
        dialog->Hide();
        return result;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*)> m_script;
};

// SetValue sends no event, so the one a real click would cause is built by hand. It is handled
// before ProcessWindowEvent returns, and the dialog's reaction can be checked on the next line.
void Click(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    // Handlers read the new state from this integer through IsChecked.
    event.SetInt(value ? 1 : 0);
    box->ProcessWindowEvent(event);
}

// Presses OK: wxID_OK when the dialog accepted (and so hid itself).
int PressOK(wxDialog* dialog, wxButton* ok) {
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(ok);
    ok->ProcessWindowEvent(event);
    // A refused OK leaves the dialog open and gives wxID_NONE, so a script can correct the fields
    // and press again.
    return dialog->IsShown() ? wxID_NONE : wxID_OK;
}

// Call it from inside a script, while the dialog is on the screen. The events are pumped so that
// the window is painted before the picture is taken.
void Screenshot(wxWindow* window, const std::string& name) {
    window->Raise();
    window->Update();
    harbex::test::PumpEvents(300);
    EXPECT_TRUE(SaveScreenPng(window, std::string(HARBEX_BINARY_DIR) + "/screenshots/" + name));
}

// Lets the script of a test press OK and report what it saw.
int Accept(wxDialog* dialog) {
    if (auto* form = dynamic_cast<COptionForm*>(dialog))
        return PressOK(form, form->m_buttonOK);
    if (auto* target = dynamic_cast<CDlgFolder*>(dialog))
        return PressOK(target, target->m_buttonOK);
    return wxID_CANCEL;
}

}  // namespace

// ---------------------------------------------------------------- options

TEST(Options, ClosedBrowserAtOpeningDisablesTheListSwitches) {
    TestConfig config;
    WindowFixture w;
    bool checked = false;
    // The script only runs if the command opens a dialog, so it sets a flag that is checked
    // afterwards. Without the flag, a command that opened nothing would pass.
    DialogScript script([&](wxDialog* d) {
        auto* form = dynamic_cast<COptionForm*>(d);
        EXPECT_NE(form, nullptr);
        EXPECT_FALSE(form->m_checkColumnBrowser->GetValue());
        EXPECT_FALSE(form->m_checkGenres->IsEnabled());
        EXPECT_FALSE(form->m_checkArtists->IsEnabled());
        EXPECT_FALSE(form->m_checkAlbums->IsEnabled());
        EXPECT_TRUE(form->m_checkTransferArtwork->GetValue());
        EXPECT_FALSE(form->m_listSkin->IsShown());
        EXPECT_GE(form->GetMinSize().GetWidth(), 491);
        checked = true;
        return wxID_CANCEL;
    });
    wxCommandEvent event;
    w.frame->OnOption(event);
    EXPECT_TRUE(checked);
    // Cancel leaves the store without a single option, so even the defaults are not written.
    EXPECT_EQ(config.Entries(), Keys{});
}

// The cases share one window and one store and run in order. The third saves a visible browser,
// and the fourth starts from it by clearing the list switches one after the other. Moving or
// removing a case changes what the later ones start with.
TEST(Options, LiveSwitchesCancelRestoresOKSaves) {
    TestConfig config;
    WindowFixture w;
    g_bCopyArtwork = true;
    struct Case {
        const char* name;
        std::function<void(COptionForm*)> act;
        bool ok;
        // Checked while the dialog is still open, since the switches act at once; browserAfter is
        // the state once OK or Cancel has been applied.
        bool browserWhileOpen;
        Keys saved;
        bool browserAfter;
        bool copyArtwork;
    };
    const std::vector<Case> cases = {
        {"show then cancel",
         [](COptionForm* f) {
             // Turning the browser on from a state with no list shown also ticks and enables the
             // list switches.
             Click(f->m_checkColumnBrowser, true);
             EXPECT_TRUE(f->m_checkGenres->GetValue() && f->m_checkGenres->IsEnabled());
             EXPECT_TRUE(f->m_checkAlbums->GetValue() && f->m_checkAlbums->IsEnabled());
         },
         false, true, {}, false, true},
        {"artwork only then cancel", [](COptionForm* f) { Click(f->m_checkTransferArtwork, false); },
         false, false, {}, false, true},
        {"show then OK",
         [](COptionForm* f) { Click(f->m_checkColumnBrowser, true); },
         true, true,
         {"Column Browser=1", "Show Albums=1", "Show Artists=1", "Show Genres=1",
          "Transfer Artwork=1"},
         true, true},
        {"last list switch off",
         [](COptionForm* f) {
             Click(f->m_checkGenres, false);
             Click(f->m_checkArtists, false);
             // One list is still on here, so the browser stays; clearing the last one turns the
             // browser off and disables the list switches.
             EXPECT_TRUE(f->m_checkColumnBrowser->GetValue());
             Click(f->m_checkAlbums, false);
             EXPECT_FALSE(f->m_checkColumnBrowser->GetValue());
             EXPECT_FALSE(f->m_checkGenres->IsEnabled());
             Click(f->m_checkTransferArtwork, false);
         },
         true, false,
         {"Column Browser=0", "Show Albums=0", "Show Artists=0", "Show Genres=0",
          "Transfer Artwork=0"},
         false, false},
    };
    // A song list is shown so that the browser can appear.
    TempDir root;
    ASSERT_EQ(harbex::test::RunFixtureBuilder("browser_fixtures.py", {"edges", root.path()}), 0);
    w.LoadRoot(root.path());
    // Selects the music node, so that there are songs to browse when the first case turns the
    // browser on.
    w.peer().m_tree->SelectItem(w.Find("Browser iPod/Music"), wxTreeItemId(), true);
    w.Pump(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        DialogScript script([&](wxDialog* d) {
            auto* form = dynamic_cast<COptionForm*>(d);
            c.act(form);
            seen = true;
            // The splitter is looked at before the dialog is answered, which proves that the
            // change came from the switch and not from OK.
            EXPECT_EQ(w.peer().m_splitter5->IsSplit(), c.browserWhileOpen);
            return c.ok ? Accept(form) : wxID_CANCEL;
        });
        wxCommandEvent event;
        w.frame->OnOption(event);
        EXPECT_TRUE(seen);
        EXPECT_EQ(config.Entries(), c.saved);
        EXPECT_EQ(w.peer().m_splitter5->IsSplit(), c.browserAfter);
        // The window keeps the state in a flag besides the splitter; after Cancel both must be
        // back at the old value.
        EXPECT_EQ(w.peer().m_bColumnBrowser, c.browserAfter);
        EXPECT_EQ(bool(g_bCopyArtwork), c.copyArtwork);
    }
    // The flag is global and the last case leaves it false, which would carry over into later
    // tests.
    g_bCopyArtwork = true;
}

// ---------------------------------------------------------------- target dialog

TEST(TargetDialog, FirstUseInFolderMode) {
    TestConfig config;
    WindowFixture w;
    CDlgFolder dialog(w.frame);
    DialogScript script([&](wxDialog*) {
        // With an empty store both folders are proposed below the home folder. Showing the dialog
        // fills the fields, so they are checked inside the script and not after construction.
        EXPECT_EQ(dialog.m_dirMedia->GetPath(), wxGetHomeDir() + "/Music/My iPod");
        EXPECT_EQ(dialog.m_dirPhoto->GetPath(), wxGetHomeDir() + "/Pictures/My iPod");
        EXPECT_EQ(dialog.m_choiceFolderStruct->GetStringSelection(), "Group by Artist and Album");
        EXPECT_EQ(dialog.m_choiceFileNaming->GetStringSelection(), "Track ID + Title");
        EXPECT_EQ(dialog.m_choiceFolderStruct->GetCount(), 5u);
        EXPECT_EQ(dialog.m_choiceFileNaming->GetCount(), 9u);
        EXPECT_EQ(dialog.m_textSeparator->GetValue(), "-");
        EXPECT_FALSE(dialog.m_checkM3U->GetValue());
        // M3U8 and the absolute path option depend on M3U, which is off at first use.
        EXPECT_FALSE(dialog.m_checkM3U8->IsEnabled());
        EXPECT_FALSE(dialog.m_checkAbsolutePath->IsEnabled());
        EXPECT_TRUE(dialog.m_textSeparator->IsEnabled());
        Screenshot(&dialog, "target-dialog.png");
        return wxID_CANCEL;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(config.Entries(), Keys{});
}

TEST(TargetDialog, FolderModeChecksAndSaves) {
    TestConfig config;
    TempDir out;
    WindowFixture w;
    // Written in small letters on purpose: the dialog still finds its entry, and OK stores the
    // spelling of the list, "Track ID + Title". The settings must be in the store before the
    // dialog is shown.
    config.config->Write("Options/File Naming", "track id + title");
    config.config->Write("Options/M3U", 1L);
    config.config->Write("Options/M3U8", 1L);
    config.config->Write("Options/Separator", "_");
    const std::string media = out / "a/b/media", photo = out / "photos";
    DialogScript script([&](wxDialog* d) {
        auto* dlg = dynamic_cast<CDlgFolder*>(d);
        EXPECT_EQ(dlg->m_choiceFileNaming->GetStringSelection(), "Track ID + Title");
        EXPECT_TRUE(dlg->m_checkM3U8->IsEnabled());
        // Clearing M3U keeps the other two as they stand, disabled.
        Click(dlg->m_checkM3U, false);
        EXPECT_FALSE(dlg->m_checkM3U8->IsEnabled());
        EXPECT_TRUE(dlg->m_checkM3U8->GetValue());
        // An empty media folder is refused before the photo folder is looked at.
        dlg->m_dirMedia->SetPath("");
        // Both folders are empty for the first press, yet just the media message may appear. The
        // second press has a media folder and gets as far as the photo message.
        dlg->m_dirPhoto->SetPath("");
        EXPECT_EQ(PressOK(dlg, dlg->m_buttonOK), wxID_NONE);
        dlg->m_dirMedia->SetPath(wxString::FromUTF8(media.c_str()));
        EXPECT_EQ(PressOK(dlg, dlg->m_buttonOK), wxID_NONE);
        dlg->m_dirPhoto->SetPath(wxString::FromUTF8(photo.c_str()));
        // An empty separator is accepted and stored as an empty value; it does not bring back the
        // default "-".
        dlg->m_textSeparator->SetValue("");
        return PressOK(dlg, dlg->m_buttonOK);
    });
    CDlgFolder dialog(w.frame);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(script.messages, (Keys{"Please select a folder for store media files.",
                                     "Please select a folder for store photo files."}));
    // Neither a nor a/b existed, so OK has to create the missing parents as well.
    EXPECT_TRUE(IsDir(media));
    EXPECT_TRUE(IsDir(photo));
    EXPECT_EQ(config.Entries(),
              (Keys{"Absolute Path=0", "File Naming=Track ID + Title",
                    "Folder Struct=Group by Artist and Album", "M3U8=1", "M3U=0",
                    "Media Folder=" + media, "Photo Folder=" + photo, "Separator="}));
}

TEST(TargetDialog, UnmakeableFolderIsRefused) {
    TestConfig config;
    TempDir out;
    WindowFixture w;
    // A plain file stands where a parent folder would be needed, so "file/sub" cannot be made,
    // whatever rights the test runs with.
    harbex::test::WriteFile(out / "file", "x");
    DialogScript script([&](wxDialog* d) {
        auto* dlg = dynamic_cast<CDlgFolder*>(d);
        dlg->m_dirMedia->SetPath(wxString::FromUTF8((out / "file/sub").c_str()));
        EXPECT_EQ(PressOK(dlg, dlg->m_buttonOK), wxID_NONE);
        // The media folder is now valid, so the second press gets past it and fails at the photo
        // folder.
        dlg->m_dirMedia->SetPath(wxString::FromUTF8((out / "m").c_str()));
        dlg->m_dirPhoto->SetPath(wxString::FromUTF8((out / "file/p").c_str()));
        EXPECT_EQ(PressOK(dlg, dlg->m_buttonOK), wxID_NONE);
        return wxID_CANCEL;
    });
    CDlgFolder dialog(w.frame);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(script.messages,
              (Keys{"Can not create media folder, please select another folder that exist on "
                    "your computer.",
                    "Can not create photo folder, please select another folder that exist on "
                    "your computer."}));
    // The media folder made before the photo folder failed stays.
    EXPECT_TRUE(IsDir(out / "m"));
    // The settings are written only when both folders are there, so two refusals followed by
    // Cancel leave the store empty.
    EXPECT_EQ(config.Entries(), Keys{});
}

TEST(TargetDialog, ITunesMode) {
    TestConfig config;
    TempDir out;
    WindowFixture w;
    // These stored values differ from what this mode shows, so the checks can tell whether the
    // dialog used them and whether OK overwrote them.
    config.config->Write("Options/Media Folder", "/elsewhere");
    config.config->Write("Options/Separator", "+");
    config.config->Write("Options/File Naming", "Title");
    CiTunesXml reader;
    reader.m_strMediaFolder = wxString::FromUTF8((out / "iTunes Media").c_str());
    // The application holds a plain pointer to this local object, so it is cleared below before
    // the test ends.
    wxGetApp().m_pITunesXml = &reader;
    DialogScript script([&](wxDialog* d) {
        auto* dlg = dynamic_cast<CDlgFolder*>(d);
        EXPECT_EQ(dlg->m_dirMedia->GetPath(), reader.m_strMediaFolder);
        EXPECT_EQ(dlg->m_choiceFileNaming->GetStringSelection(), "Track ID + Title");
        EXPECT_EQ(dlg->m_choiceFolderStruct->GetStringSelection(), "Group by Artist and Album");
        for (wxWindow* off : std::vector<wxWindow*>{dlg->m_textSeparator, dlg->m_checkM3U,
                                                   dlg->m_checkM3U8, dlg->m_checkAbsolutePath,
                                                   dlg->m_choiceFolderStruct, dlg->m_choiceFileNaming})
            EXPECT_FALSE(off->IsEnabled());
        EXPECT_TRUE(dlg->m_dirMedia->IsEnabled());
        EXPECT_TRUE(dlg->m_dirPhoto->IsEnabled());
        dlg->m_dirPhoto->SetPath(wxString::FromUTF8((out / "pics").c_str()));
        return PressOK(dlg, dlg->m_buttonOK);
    });
    CDlgFolder dialog(w.frame);
    // Set after construction and before ShowModal, because the fields are filled in when the
    // dialog is shown.
    dialog.m_bITunesMode = 1;
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    wxGetApp().m_pITunesXml = nullptr;
    // OK saves the media folder under its own name, "iTunes Folder", together with the photo
    // folder, and leaves the three stored values alone. In the expected strings "/" binds tighter
    // than "+", so the path is joined before the label is put in front.
    EXPECT_EQ(config.Entries(),
              (Keys{"File Naming=Title", "Media Folder=/elsewhere", "Photo Folder=" + out / "pics",
                    "Separator=+", "iTunes Folder=" + out / "iTunes Media"}));
}

TEST(TargetDialog, SeparatorStopsAtThirtyTwoCharacters) {
    TestConfig config;
    WindowFixture w;
    // 26 letters, 10 digits and 4 capitals make 40 characters, eight over the limit. Typed into an
    // empty field, they are cut after "5".
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    struct Case {
        const char* name;
        std::function<void(wxTextCtrl*)> enter;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"typed on the keyboard",
         [&](wxTextCtrl*) {
             wxUIActionSimulator keys;
             EXPECT_TRUE(keys.Text(forty.c_str()));
         },
         forty.substr(0, 32)},
        {"typed after existing text",
         [&](wxTextCtrl* box) {
             // Two characters are already there, so 30 of the 40 fit. The insertion point is moved
             // to the end because the keys go in where it stands.
             box->ChangeValue("--");
             box->SetInsertionPointEnd();
             wxUIActionSimulator keys;
             EXPECT_TRUE(keys.Text(forty.c_str()));
         },
         "--" + forty.substr(0, 30)},
        // The toolkit refuses an insertion that does not fit as a whole.
        {"inserted at once", [&](wxTextCtrl* box) { box->WriteText(forty); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        int full = 0;
        DialogScript script([&](wxDialog* d) {
            auto* dlg = dynamic_cast<CDlgFolder*>(d);
            wxTextCtrl* box = dlg->m_textSeparator;
            // Counts how often the field reports that it is full; the counter lives outside the
            // script because it is checked after the dialog has closed.
            box->Bind(wxEVT_TEXT_MAXLEN, [&](wxCommandEvent&) { full++; });
            box->SetFocus();
            box->ChangeValue("");
            // Simulated keys go to whichever window has the focus, so typing must wait until the
            // field has it.
            RunEventLoopUntil([&] { return box->HasFocus(); }, 10000);
            c.enter(box);
            // Waits for the expected length and for the first report that the field is full, since
            // keys arrive through the event loop some time after Text returns.
            RunEventLoopUntil([&] { return full > 0 && box->GetValue().length() >= c.value.size(); },
                              10000);
            // Gives late keys time to arrive; a field that took more than its limit would show it
            // in the value read next.
            w.Pump(100);
            value = std::string(box->GetValue().utf8_str());
            return wxID_CANCEL;
        });
        CDlgFolder dialog(w.frame);
        dialog.ShowModal();
        EXPECT_EQ(value, c.value);
        EXPECT_GE(full, 1);
    }
}

// ---------------------------------------------------------------- keys

// Return, pressed on the keyboard in any field of the two dialogs, is OK.
TEST(DialogKeys, ReturnPressesOK) {
    TestConfig config;
    TempDir out;
    WindowFixture w;
    struct Case {
        const char* name;
        bool target;  // the target dialog, else the options dialog
        std::function<wxWindow*(wxDialog*)> field;
        Keys saved;
    };
    // The settings saved after Return. Cancel would store nothing, so finding these entries proves
    // that the key acted as OK and did not merely close the dialog.
    const Keys targetSaved = {"Absolute Path=0", "File Naming=Track ID + Title",
                              "Folder Struct=Group by Artist and Album", "M3U8=0", "M3U=0",
                              "Media Folder=" + out / "m", "Photo Folder=" + out / "p",
                              "Separator=-"};
    const Keys optionsSaved = {"Column Browser=0", "Show Albums=0", "Show Artists=0",
                               "Show Genres=0", "Transfer Artwork=1"};
    const std::vector<Case> cases = {
        {"media folder field", true,
         [](wxDialog* d) { return static_cast<wxWindow*>(static_cast<CDlgFolder*>(d)->m_dirMedia->GetTextCtrl()); },
         targetSaved},
        {"photo folder field", true,
         [](wxDialog* d) { return static_cast<wxWindow*>(static_cast<CDlgFolder*>(d)->m_dirPhoto->GetTextCtrl()); },
         targetSaved},
        {"separator", true,
         [](wxDialog* d) { return static_cast<wxWindow*>(static_cast<CDlgFolder*>(d)->m_textSeparator); },
         targetSaved},
        {"options check box", false,
         [](wxDialog* d) { return static_cast<wxWindow*>(static_cast<COptionForm*>(d)->m_checkTransferArtwork); },
         optionsSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the store so that the entries found afterwards come from this case and the
        // dialog starts from its defaults.
        config.config->DeleteAll();
        bool focused = false, ended = false;
        DialogScript script([&](wxDialog* d) {
            if (auto* target = dynamic_cast<CDlgFolder*>(d)) {
                // OK refuses empty or unusable folders, so the target dialog needs two that can be
                // made before Return is pressed.
                target->m_dirMedia->SetPath(wxString::FromUTF8((out / "m").c_str()));
                target->m_dirPhoto->SetPath(wxString::FromUTF8((out / "p").c_str()));
            }
            d->Raise();
            wxWindow* field = c.field(d);
            field->SetFocus();
            focused = RunEventLoopUntil([&] { return field->HasFocus(); }, 10000);
            wxUIActionSimulator keys;
            EXPECT_TRUE(keys.Char(WXK_RETURN));
            // The key is handled in the event loop, and the dialog hides itself once it accepts.
            // If that does not happen in time the script answers with cancel, so the test fails
            // and does not hang.
            ended = RunEventLoopUntil([&] { return !d->IsShown(); }, 10000);
            return ended ? wxID_OK : wxID_CANCEL;
        });
        wxCommandEvent event;
        if (c.target) {
            CDlgFolder dialog(w.frame);
            EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        } else {
            // This command shows the options dialog itself and returns no answer, so the flags and
            // the saved entries have to prove the result.
            w.frame->OnOption(event);
        }
        EXPECT_TRUE(focused);
        EXPECT_TRUE(ended);
        EXPECT_EQ(config.Entries(), c.saved);
    }
}

// ---------------------------------------------------------------- typed folders

// A folder typed into the target dialog, against where a real transfer puts
// the files: "~" is the home folder, a relative path is refused (the
// program's working folder is no place the user chose), nothing else is
// expanded, and every other character is part of the name.
TEST(TargetDialog, TypedFoldersLandWhereTheUserMeansThem) {
    TestConfig config;
    TempDir home, abs, device;
    const char* oldHome = getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string keptHome = oldHome ? oldHome : "";
    // Set before the window is built, so the program sees the temporary folder as home from the
    // start.
    setenv("HOME", home.path().c_str(), 1);
    CopyTree(SharedFixture("real/itunesdb-v4f"), device.path());
    ASSERT_EQ(harbex::test::RunFixtureBuilder("track_files.py", {device.path()}), 0);
    WindowFixture w;
    w.LoadRoot(device.path());
    // The two checked songs are the "2 files copied" of the message below; without them the later
    // checks would mean nothing.
    ASSERT_EQ(g_checkedSongs.load(), 2L);
    const std::string here(wxGetCwd().utf8_str());
    // Taken before the first case, to show later that no typed folder was made in the working
    // folder.
    const std::set<std::string> hereBefore = Entries(here);
    const std::string refused =
        "Please give the media folder as a full path, beginning with \"/\" or \"~/\".";
    struct Case {
        std::string typed;
        std::string lands;  // empty: refused
    };
    // The refused rows do not begin with "/", "~/" or a lone "~": "$HOME/x" is not expanded and so
    // is relative, and the blank in " /x" comes before the slash. Further inside a path the same
    // characters are part of the name, so a folder called "$HOME" is really made.
    const std::vector<Case> cases = {
        {"~/x", home / "x"},
        {"~", home.path()},
        {"~/", home.path() + "/"},
        {"x", ""},
        {"./x", ""},
        {"../x", ""},
        {"$HOME/x", ""},
        {"~nobody/x", ""},
        {" /x", ""},
        {abs / "x", abs / "x"},
        {abs / "$HOME/x", abs / "$HOME/x"},
        {"~/with space/x", home / "with space/x"},
        {"~/it's \"quoted\"", home / "it's \"quoted\""},
        {"~/back\\slash", home / "back\\slash"},
        {"~/`tick`", home / "`tick`"},
        {"~/M\xC3\xBCsik/\xE9\x9F\xB3\xE6\xA8\x82", home / "M\xC3\xBCsik/\xE9\x9F\xB3\xE6\xA8\x82"},
    };
    const std::string photos = abs / "photos";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        DialogScript script([&](wxDialog* d) {
            auto* dlg = dynamic_cast<CDlgFolder*>(d);
            dlg->m_dirMedia->SetPath(wxString::FromUTF8(c.typed.c_str()));
            dlg->m_dirPhoto->SetPath(wxString::FromUTF8(photos.c_str()));
            const int answer = PressOK(dlg, dlg->m_buttonOK);
            // Returning wxID_NONE from the hook would let ShowModal enter its own loop, where
            // nothing answers the dialog, so a refusal becomes cancel.
            return answer == wxID_OK ? wxID_OK : wxID_CANCEL;
        });
        wxCommandEvent event;
        w.frame->OnTransfer(event);
        // The copying runs in a thread, and OnTransfer returns before it is done. The wait ends
        // when no run is active, the progress window is gone and, for an accepted folder, the
        // closing message has been recorded. A refused folder starts no run, so no closing message
        // is awaited.
        EXPECT_TRUE(RunEventLoopUntil([&] {
            return !wxGetApp().Session().m_bTransferring && !w.peer().m_pProgressDlg &&
                   (c.lands.empty() || !script.messages.empty());
        }, 60000));
        w.Pump(50);
        if (c.lands.empty()) {
            EXPECT_EQ(script.messages, Keys{refused});
        } else {
            EXPECT_EQ(script.messages, Keys{"Finished!\n2 files copied.\n0 duplicate files skipped."});
            // The layout comes from the defaults: a folder for the artist, one for the album, then
            // track number, "-" and title.
            EXPECT_EQ(ListFiles(c.lands + "/Music"),
                      (Keys{"supercell/Today Is A Beautiful Day/01-\xE7\xB5\x82\xE3\x82\x8F\xE3\x82\x8A\xE3\x81\xB8\xE5\x90\x91"
                            "\xE3\x81\x8B\xE3\x81\x86\xE5\xA7\x8B\xE3\x81\xBE\xE3\x82\x8A\xE3\x81\xAE\xE6\xAD\x8C.m4a",
                            "supercell/Today Is A Beautiful Day/02-\xE5\x90\x9B\xE3\x81\xAE\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\xAA"
                            "\xE3\x81\x84\xE7\x89\xA9\xE8\xAA\x9E.m4a"}));
            // The store holds the folder the files went to.
            std::string stored;
            for (const std::string& entry : config.Entries())
                if (entry.rfind("Media Folder=", 0) == 0)
                    stored = entry.substr(13);
            std::string want = c.lands;
            // Compared exactly, so the tilde must be stored expanded and a final slash is kept:
            // "~/" is stored as the home folder plus "/".
            EXPECT_EQ(stored, want);
            // "~" and "~/" name the same folder. Without this removal the second of them would
            // find the songs in place and not report two copied and none skipped.
            std::filesystem::remove_all(c.lands + "/Music");
        }
        // Nothing anywhere else: not in the working folder, not in the home
        // folder but where asked.
        EXPECT_EQ(Entries(here), hereBefore);
    }
    // The environment belongs to the whole process, so later tests would otherwise go on with a
    // home folder that has been deleted.
    setenv("HOME", keptHome.c_str(), 1);
}

// ---------------------------------------------------------------- EnsureFolder

TEST(EnsureFolder, MakesMissingParents) {
    // The cases work on one tree that holds a folder "a" and a plain file "f". The result is true
    // for a folder that exists already and for one whose parents had to be made; it is false for
    // an empty path and for one that leads through a file.
    TempDir dir;
    MakeDirs(dir / "a");
    harbex::test::WriteFile(dir / "f", "x");
    struct Case {
        std::string path;
        bool result;
        std::vector<std::string> made;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {dir / "a", true, {dir / "a"}, {}},
        {dir / "a/b/c", true, {dir / "a/b", dir / "a/b/c"}, {}},
        {dir / "a/x/y/", true, {dir / "a/x", dir / "a/x/y"}, {}},
        // A backslash is a character of a name here.
        {dir / "a\\b", true, {dir / "a\\b"}, {dir / "a/b/a"}},
        {"", false, {}, {}},
        {dir / "f/b/c", false, {}, {dir / "f/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(EnsureFolder(wxString::FromUTF8(c.path.c_str())), c.result);
        for (const std::string& made : c.made)
            EXPECT_TRUE(IsDir(made)) << made;
        for (const std::string& absent : c.absent)
            EXPECT_FALSE(IsDir(absent)) << absent;
    }
}

// ---------------------------------------------------------------- commands

TEST(TransferCommands, RefusalsAndCancel) {
    TestConfig config;
    WindowFixture w;
    // The counters are globals that outlast the window, so their values are kept and put back at
    // the end.
    const long songs = g_checkedSongs, pls = g_checkedPls;
    g_checkedSongs = 0;
    // One checked playlist and no checked song separates the two commands: OnTransfer refuses,
    // while OnTransferI goes on to its dialog.
    g_checkedPls = 1;
    g_bCopyArtwork = false;
    {
        wxGetApp().Session().m_mutex.Lock();
        // Set beforehand as a marker: a command that began a run would be expected to reset it, so
        // finding it still set after the refusals and the cancel shows that no run was prepared.
        wxGetApp().Session().m_bCancel = true;
        wxGetApp().Session().m_mutex.Unlock();
    }
    DialogScript script([](wxDialog* d) {
        EXPECT_EQ(dynamic_cast<CDlgFolder*>(d)->m_bITunesMode, 1);
        return wxID_CANCEL;
    });
    wxCommandEvent event;
    // With no device the box asks for one.
    w.frame->OnTransfer(event);
    EXPECT_EQ(script.messages, Keys{texts::kNoDevice});
    EXPECT_EQ(script.dialogs, 0);
    w.frame->OnTransferI(event);
    EXPECT_EQ(script.dialogs, 1);
    EXPECT_EQ(script.messages.size(), 1u);
    // With the playlist unchecked as well, the second command now refuses too, and the dialog
    // count stays at 1.
    g_checkedPls = 0;
    w.frame->OnTransferI(event);
    EXPECT_EQ(script.messages, (Keys{texts::kNoDevice, texts::kNoDevice}));
    EXPECT_EQ(script.dialogs, 1);
    // Cancelled: nothing changed.
    EXPECT_FALSE(bool(g_bCopyArtwork));
    EXPECT_TRUE(wxGetApp().Session().m_bCancel);
    EXPECT_EQ(w.peer().m_pProgressDlg, nullptr);
    EXPECT_EQ(config.Entries(), Keys{});
    g_checkedSongs = songs;
    g_checkedPls = pls;
    g_bCopyArtwork = true;
}

// With a device whose checks are all cleared, the box asks for checks, not
// for a device.
TEST(TransferCommands, NothingCheckedOnADevice) {
    TestConfig config;
    WindowFixture w;
    w.LoadCopy("real/itunesdb-v0c");
    // Clears the checks through the tree, as a user would, and leaves the counters to follow; the
    // two ASSERTs make sure that they did.
    w.ClickCheck(w.Find("Master-PL"));
    ASSERT_EQ(g_checkedSongs, 0);
    ASSERT_EQ(g_checkedPls, 0);
    DialogScript script([](wxDialog*) { return wxID_CANCEL; });
    wxCommandEvent event;
    w.frame->OnTransfer(event);
    w.frame->OnTransferI(event);
    // Both counters are 0 here as in the test without a device, so the different text must come
    // from the device being loaded.
    EXPECT_EQ(script.messages, (Keys{texts::kNothingChecked, texts::kNothingChecked}));
    EXPECT_EQ(script.dialogs, 0);
}

// "Transfer to iTunes" makes the photo folder only when a photo is checked:
// a library of songs alone leaves no empty folder among the pictures.
TEST(TransferCommands, ToITunesMakesThePhotoFolderOnlyForCheckedPhotos) {
    TestConfig config;
    TempDir dir, out;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // The second fixture is copied over the first, which gives one device with both songs and
    // photos.
    CopyTree(SharedFixture("real/photos-2010"), dir.path());
    harbex::test::WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    GLogCapture log;
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    WindowFixture w;
    w.LoadRoot(dir.path());
    CiTunesXml reader;
    reader.m_strMediaFolder = wxString::FromUTF8((out / "iTunes Media").c_str());
    wxGetApp().m_pITunesXml = &reader;
    // The run itself is not wanted: its thread fails to start.
    harbex::seams::SetTransferStartFault([](TransferStartStep step) {
        return step == TransferStartStep::Create ? wxTHREAD_NO_RESOURCE : wxTHREAD_NO_ERROR;
    });
    const wxTreeItemId photos = w.Find("this is the name of the ipod/Photos");
    ASSERT_TRUE(photos.IsOk());
    struct Case {
        const char* folder;
        bool photosChecked;
    };
    // The order matters: the photos are checked at the start, and the second case clears them with
    // a click. Each case has its own photo folder, so the one made first cannot be mistaken for
    // the second.
    for (const Case& c : {Case{"with photos", true}, Case{"songs only", false}}) {
        SCOPED_TRACE(c.folder);
        if (!c.photosChecked)
            w.ClickCheck(photos);
        EXPECT_EQ(w.peer().m_tree->GetCheckState(photos), c.photosChecked ? CHECK_ALL : CHECK_NONE);
        DialogScript script([&](wxDialog* d) {
            auto* dlg = dynamic_cast<CDlgFolder*>(d);
            dlg->m_dirPhoto->SetPath(wxString::FromUTF8((out / c.folder).c_str()));
            return PressOK(dlg, dlg->m_buttonOK);
        });
        wxCommandEvent event;
        w.frame->OnTransferI(event);
        EXPECT_EQ(script.dialogs, 1);
        // This message shows that the command got past the dialog and the folders and as far as
        // starting the thread.
        EXPECT_EQ(script.messages, Keys{"Can't create transfer thread!"});
        EXPECT_TRUE(IsDir(out / "iTunes Media"));
        // Follows the check mark both ways: the folder is made when photos are checked and missing
        // when they are not.
        EXPECT_EQ(IsDir(out / c.folder), c.photosChecked);
    }
    // The hook and the reader pointer are global, and the reader is a local object, so both are
    // reset before the test ends.
    harbex::seams::SetTransferStartFault(nullptr);
    wxGetApp().m_pITunesXml = nullptr;
}

TEST(TransferCommands, ThreadThatCannotStart) {
    TestConfig config;
    TempDir out;
    WindowFixture w;
    const long songs = g_checkedSongs;
    // No device is loaded; one checked song in the counter is enough to get past the refusal and
    // reach the thread start.
    g_checkedSongs = 1;
    // Create and Run are separate steps with separate ways to fail. When Run fails a thread object
    // already exists, and it must be cleared away just as after a failed Create.
    for (TransferStartStep failing : {TransferStartStep::Create, TransferStartStep::Run}) {
        SCOPED_TRACE(int(failing));
        harbex::seams::SetTransferStartFault([failing](TransferStartStep step) {
            return step == failing ? wxTHREAD_NO_RESOURCE : wxTHREAD_NO_ERROR;
        });
        DialogScript script([&](wxDialog* d) {
            auto* dlg = dynamic_cast<CDlgFolder*>(d);
            dlg->m_dirMedia->SetPath(wxString::FromUTF8((out / "m").c_str()));
            dlg->m_dirPhoto->SetPath(wxString::FromUTF8((out / "p").c_str()));
            return PressOK(dlg, dlg->m_buttonOK);
        });
        wxCommandEvent event;
        w.frame->OnTransfer(event);
        EXPECT_EQ(script.messages, Keys{"Can't create transfer thread!"});
        // A failed start has to undo what was prepared for the run: the transferring flag, the
        // progress window and the thread pointer. Anything left over would make the program look
        // busy with a run that does not exist.
        EXPECT_FALSE(wxGetApp().Session().m_bTransferring);
        EXPECT_EQ(w.peer().m_pProgressDlg, nullptr);
        EXPECT_EQ(wxGetApp().Session().m_pTransferThread.load(), nullptr);
        // Lets pending events be handled before the window and its button are checked for being
        // enabled.
        w.Pump(50);
        // The program stays usable: the window takes input again.
        EXPECT_TRUE(w.frame->IsEnabled());
        EXPECT_TRUE(w.peer().m_btnToFolder->IsEnabled());
    }
    harbex::seams::SetTransferStartFault(nullptr);
    g_checkedSongs = songs;
}
