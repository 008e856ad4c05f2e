// The application host of the device link and the model: without one
// nothing is cancelled, a notice is answered OK and a question No; the
// application object is the host from its construction to its destruction.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/defs.h>

#include "DeviceAppHooks.h"
#include "HarbexApp.h"

TEST(DeviceHooks, WithoutAnApplicationQuestionsAreAnsweredNo) {
    ASSERT_EQ(wxTheApp, nullptr);
    SetDeviceAppHooks(nullptr);
    EXPECT_FALSE(DeviceCancelled());
    EXPECT_FALSE(DeviceHost().IsTransferring());
    EXPECT_EQ(DeviceHost().ITunesXml(), nullptr);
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
