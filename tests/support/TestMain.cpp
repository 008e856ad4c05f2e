// The test programs' main: GoogleTest, with any GLib warning or critical
// that no GLogCapture expects failing the running test.
#include <gtest/gtest.h>
#include <glib.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The database library's model tables name two models they lack; it says
    // so once, when the tables are first built, in whichever test that is.
    harbex::test::AllowInEveryTest({"Inconsistent ipod model tables, model info is missing for"});
    g_log_set_default_handler(&harbex::test::GLogFailOnWarnings, nullptr);
    return RUN_ALL_TESTS();
}
