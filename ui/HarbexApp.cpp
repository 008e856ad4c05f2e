// The application object's life: start-up and exit.
#include "HarbexApp.h"

#include <wx/fileconf.h>

#include "CiTunesXml.h"
#include "DeviceHooksRegistration.h"
#include "HarbexFrame.h"
#include "LibraryGlobals.h"
#include "PlistXml.h"

wxIMPLEMENT_APP_NO_MAIN(HarbexApp);

HarbexApp::HarbexApp() = default;
HarbexApp::~HarbexApp() = default;

bool HarbexApp::OnInit() {
    CPlistOprate::Init();
    RegisterDeviceAppHooks();
    m_pConfig = new wxFileConfig("Harbex", "harbex.org", "org.harbex.Harbex", wxEmptyString,
                                 wxCONFIG_USE_LOCAL_FILE);
    m_pITunesXml = new CiTunesXml();
    m_pITunesXml->Init();
    auto* frame = new HarbexFrame();
    SetFrame(frame);
    frame->Show();
    iPods = new C_ItemList();
    return true;
}

int HarbexApp::OnExit() {
    if (m_pConfig)
        m_pConfig->Flush();
    delete m_pITunesXml;
    m_pITunesXml = nullptr;
    return wxApp::OnExit();
}
