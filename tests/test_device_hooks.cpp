// The application host of the device link and the model, their view of the
// running transfer and the source of the iTunes library reader: without
// them nothing is cancelled, a notice is answered OK and a question No, and
// there is no reader; the application object is all three from its
// construction to its destruction.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/defs.h>

#include "CiTunesXml.h"
#include "DeviceAppHooks.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "TransferState.h"

TEST(DeviceHooks, WithoutAnApplicationQuestionsAreAnsweredNo) {
    ASSERT_EQ(wxTheApp, nullptr);
    SetDeviceAppHooks(nullptr);
    SetTransferState(nullptr);
    SetITunesLibrarySource(nullptr);
    EXPECT_FALSE(DeviceCancelled());
    EXPECT_FALSE(DeviceTransfer().IsTransferring());
    EXPECT_EQ(ITunesLibrary(), nullptr);
    struct Case {
        long style;
        int answer;
    };
    for (const Case& c : {Case{wxOK, wxOK}, Case{wxOK | wxCENTRE, wxOK}, Case{wxYES_NO, wxNO},
                          Case{wxYES_NO | wxICON_QUESTION, wxNO}}) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(DeviceNotifyMessage("Retry?", "Error", c.style), c.answer);
    }
}

TEST(DeviceHooks, TheApplicationIsTheHostWhileItExists) {
    SetDeviceAppHooks(nullptr);
    DeviceAppHooks* none = &DeviceHost();
    {
        HarbexApp app;
        EXPECT_EQ(&DeviceHost(), static_cast<DeviceAppHooks*>(&app));
    }
    EXPECT_EQ(&DeviceHost(), none);
}

TEST(DeviceHooks, TheApplicationShowsItsSessionAndReaderWhileItExists) {
    SetTransferState(nullptr);
    SetITunesLibrarySource(nullptr);
    TransferState* none = &DeviceTransfer();
    CiTunesXml reader;
    {
        HarbexApp app;
        EXPECT_EQ(&DeviceTransfer(), static_cast<TransferState*>(&app));
        EXPECT_EQ(ITunesLibrary(), nullptr);
        app.m_pITunesXml = &reader;
        EXPECT_EQ(ITunesLibrary(), &reader);
        // Without a window nothing runs and everything counts as
        // cancelled, whatever the session holds; a cancel goes nowhere.
        app.Session().m_bTransferring = true;
        EXPECT_FALSE(DeviceTransfer().IsTransferring());
        EXPECT_TRUE(DeviceCancelled());
        DeviceTransfer().SetCancel();
        EXPECT_FALSE(app.Session().Cancelled());
        app.Session().m_bTransferring = false;
        app.m_pITunesXml = nullptr;
    }
    EXPECT_EQ(&DeviceTransfer(), none);
    EXPECT_EQ(ITunesLibrary(), nullptr);
}
