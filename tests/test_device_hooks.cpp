// The application's hooks for the device link, registered while no
// application object exists (before start-up, or in a program without one):
// nothing is cancelled, a notice is answered OK and a question No, as
// DeviceAppHooks.h promises.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/defs.h>

#include "DeviceAppHooks.h"
#include "DeviceHooksRegistration.h"

TEST(DeviceHooks, WithoutAnApplicationQuestionsAreAnsweredNo) {
    ASSERT_EQ(wxTheApp, nullptr);
    RegisterDeviceAppHooks();
    EXPECT_FALSE(DeviceCancelled());
    struct Case {
        long style;
        int answer;
    };
    for (const Case& c : {Case{wxOK, wxOK}, Case{wxOK | wxCENTRE, wxOK}, Case{wxYES_NO, wxNO},
                          Case{wxYES_NO | wxICON_QUESTION, wxNO}}) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(DeviceNotifyMessage("Retry?", "Error", c.style), c.answer);
    }
    SetDeviceAppHooks(DeviceAppHooks());
}
