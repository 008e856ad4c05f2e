// The application object's life: the factory, start-up in its fixed order,
// the menu and its commands, the About box and the exit step.
#include "HarbexApp.h"

#include <clocale>
#include <cstdio>
#include <string>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sysopt.h>
#include <wx/utils.h>

#include "BundleDir.h"
#include "CiTunesXml.h"
#include "DatabaseCallbacks.h"
#include "Detection.h"
#include "HarbexFrame.h"
#include "HtmlPageFilter.h"
#include "LibraryGlobals.h"
#include "LibraryLog.h"
#include "MessageBox.h"
#include "PlistXml.h"
#include "Purchased.h"
#include "SettingsFile.h"
#include "TestSeamHooks.h"

// The factory (with the toolkit's build-option check) and wxGetApp.
wxIMPLEMENT_APP_NO_MAIN(HarbexApp);

wxBEGIN_EVENT_TABLE(HarbexApp, wxApp)
    EVT_MENU(wxID_ABOUT, HarbexApp::OnAbout)
    EVT_MENU(wxID_PREFERENCES, HarbexApp::OnPrefs)
    EVT_MENU(1000, HarbexApp::OnTransfer)
    EVT_MENU(1001, HarbexApp::OnTransferI)
    EVT_MENU(wxID_EXIT, HarbexApp::OnQuit)
wxEND_EVENT_TABLE()

// The settings file: named after the application's bundle identifier.
const char* const kSettingsName = "org.harbex.Harbex";

// The toolkit's logging stays off for the whole run.
static wxLogNull logNull;

HarbexStartOptions g_startOptions;
std::function<std::unique_ptr<CDetection>()> harbex::seams::hooks::makeDetection;
std::function<void()> harbex::seams::hooks::started;
std::function<void(const std::atomic<bool>& stop)> harbex::seams::hooks::beforeLibraryRead;

namespace {

const char kUsage[] =
    "Usage: harbex [--help] [--version]\n"
    "Copies the media library of a connected iPod, iPhone or iPad to this computer.\n"
    "Started without options it opens its window and finds connected devices by itself.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The toolkit's own options (such as --display=DISPLAY) are passed on to it.\n";

}  // namespace

int HarbexMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("Harbex %s\n", HARBEX_VERSION);
            return 0;
        }
    }
    InstallLibraryLogHandler();
    return wxEntry(argc, argv);
}

wxString wxbuildinfo(int format) {
    wxString info = "Harbex";
    if (format == 1)
        info += " v8.0.0";
    return info;
}

HarbexApp::HarbexApp() {
    SetDeviceAppHooks(this);
    SetTransferState(this);
    SetITunesLibrarySource(this);
}

HarbexApp::~HarbexApp() {
    // After a failed start OnExit never ran. An attach may still match
    // against the iTunes library reader: detection ends first. The settings
    // store goes last: the window's destructor still writes to it.
    m_pDetection.reset();
    delete m_pITunesXml;  // joins its read
    m_pITunesXml = nullptr;
    if (m_pConfig)
        harbex::ui::SaveSettingsFile(*m_pConfig, m_strSettingsFile);
    delete m_pConfig;
    // The detection threads are gone: nothing asks the host any more.
    if (&DeviceHost() == this)
        SetDeviceAppHooks(nullptr);
    if (&DeviceTransfer() == this)
        SetTransferState(nullptr);
    ITunesLibrarySource* source = SetITunesLibrarySource(nullptr);
    if (source != this)
        SetITunesLibrarySource(source);
}

namespace {
void CantCreateThread() {
    ShowMessageBox("Can't create thread!", "Message", wxOK | wxCENTRE, nullptr);
}
}  // namespace

bool HarbexApp::OnInit() {
    // A binary away from its resources would open a window of blank
    // buttons and no pages: it says so and ends instead.
    const std::string resources(harbex::ui::ResourcesDir().utf8_str());
    const std::string missing = harbex::ui::MissingResource(resources);
    if (!missing.empty()) {
        const wxString text = wxString::Format(
            "Harbex cannot start: its pictures and pages are missing (they belong in %s).\n"
            "Please install Harbex again, or start it where it was built or installed.",
            wxString::FromUTF8(harbex::ui::ExpectedResourcesDir().c_str()));
        std::fprintf(stderr, "harbex: %s\n", static_cast<const char*>(text.utf8_str()));
        ShowMessageBox(text, "Error", wxOK | wxICON_ERROR | wxCENTRE, nullptr);
        return false;
    }
    // What the database library calls back into; a close gives up a read
    // that waits on a silent volume.
    InstallDatabaseCallbacks([] { return g_bExit.load(); });
    InstallPurchasedReader();
    // The relative name lands in the user's configuration folder.
    m_strSettingsFile = harbex::ui::PrepareSettingsFile(kSettingsName);
    // Saved whole by SaveSettingsFile, never by the toolkit's own save.
    m_pConfig = harbex::ui::NewSettingsStore(kSettingsName);
    // A foreground process and Cocoa's multi-threaded mode have no
    // counterpart here: every X11 client is a foreground application.
    wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);
    CPlistOprate::Init();
    wxInitAllImageHandlers();
    RegisterHtmlPageFilter();

    // The library file is read on a worker thread: the window does not wait
    // for it, whatever needs its tracks does (the reader's WaitLoaded).
    m_pITunesXml = new CiTunesXml();
    m_pITunesXml->m_beforeRead = harbex::seams::hooks::beforeLibraryRead;
    m_pITunesXml->InitInBackground();

    auto* frame = new HarbexFrame(nullptr);
    SetFrame(frame);

    auto* menuBar = new wxMenuBar();
    auto* fileMenu = new wxMenu();
    fileMenu->Append(wxID_ABOUT, "About Harbex");
    fileMenu->Append(wxID_PREFERENCES, "Preferences");
    fileMenu->Append(1000, "Transfer to Folder\tCTRL+F");
    fileMenu->Append(1001, "Transfer to iTunes\tCTRL+I");
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_EXIT, "Quit");
    // Alt+F opens it.
    menuBar->Append(fileMenu, "&File");
    frame->SetMenuBar(menuBar);
    SetTopWindow(frame);

    frame->Init();
    frame->Show();

    iPods = new C_ItemList();

    m_pDetection = harbex::seams::hooks::makeDetection ? harbex::seams::hooks::makeDetection()
                                                       : MakeDefaultDetection();
    if (!m_pDetection || !m_pDetection->StartPhone(frame)) {
        CantCreateThread();
        return false;
    }
    m_bPhoneStarted = true;
    if (!m_pDetection->StartPod()) {
        CantCreateThread();
        // The iOS subscription may attach at once: end it before the
        // window and the device list go with the failed start.
        m_pDetection->EndPhone([frame] { frame->PumpEvents(); });
        m_bPhoneStarted = false;
        return false;
    }
    m_bPodStarted = true;
    if (harbex::seams::hooks::started)
        harbex::seams::hooks::started();
    return true;
}

int HarbexApp::OnExit() {
    if (m_pConfig)
        harbex::ui::SaveSettingsFile(*m_pConfig, m_strSettingsFile);
    m_pDetection.reset();
    delete m_pITunesXml;
    m_pITunesXml = nullptr;
    wxMilliSleep(g_startOptions.shutdownSleepMs);
    return wxApp::OnExit();
}

void HarbexApp::OnAbout(wxCommandEvent&) {
    ShowMessageBox("Harbex v8.0.0\n\n"
                   "Copyright (C) Harbex developers.\n"
                   "Copies the media library of your iPod, iPhone or iPad to your computer.",
                   "About Harbex", wxOK | wxCENTRE, nullptr);
}

void HarbexApp::OnPrefs(wxCommandEvent& event) {
    if (m_pFrame)
        m_pFrame->OnOption(event);
}

void HarbexApp::OnTransfer(wxCommandEvent& event) {
    if (m_pFrame)
        m_pFrame->OnTransfer(event);
}

void HarbexApp::OnTransferI(wxCommandEvent& event) {
    if (m_pFrame)
        m_pFrame->OnTransferI(event);
}

void HarbexApp::OnQuit(wxCommandEvent& event) {
    if (m_pFrame)
        m_pFrame->OnQuit(event);
}

CiTunesXml* HarbexApp::ITunesXml() {
    return m_pITunesXml;
}
