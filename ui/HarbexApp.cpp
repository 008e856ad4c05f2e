// The application object's life: start-up and exit.
#include "HarbexApp.h"

#include <wx/fileconf.h>

#include "CiTunesXml.h"
#include "DatabaseCallbacks.h"
#include "DeviceDetect.h"
#include "DeviceHooksRegistration.h"
#include "HarbexFrame.h"
#include "LibraryGlobals.h"
#include "PlistXml.h"
#include "Purchased.h"

wxIMPLEMENT_APP_NO_MAIN(HarbexApp);

HarbexApp::HarbexApp() = default;
HarbexApp::~HarbexApp() = default;

bool HarbexApp::OnInit() {
    CPlistOprate::Init();
    RegisterDeviceAppHooks();
    InstallDatabaseCallbacks();
    InstallPurchasedReader();
    m_pConfig = new wxFileConfig("Harbex", "harbex.org", "org.harbex.Harbex", wxEmptyString,
                                 wxCONFIG_USE_LOCAL_FILE);
    m_pITunesXml = new CiTunesXml();
    m_pITunesXml->Init();
    auto* frame = new HarbexFrame();
    SetFrame(frame);
    frame->Show();
    iPods = new C_ItemList();
    // Cocoa's multi-threaded mode has no counterpart here.
    return StartDeviceDetection(frame);
}

int HarbexApp::OnExit() {
    // Normally done by the window before it deletes the libraries.
    StopDeviceDetection();
    if (m_pConfig)
        m_pConfig->Flush();
    delete m_pITunesXml;
    m_pITunesXml = nullptr;
    return wxApp::OnExit();
}
