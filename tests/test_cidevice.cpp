// CiDevice against the simulated device: the handshake, the fourteen device
// values and the failure texts the attach step shows.
#include "CiDevice.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using harbex::test::Watchdog;

namespace {

// The one UDID the attached devices use. The fixture detaches it after each test, so a test that
// attached a device under another UDID would have to detach that itself.
const char kUdid[] = "3f1c5e0a9b2d4c6e8f0a1b2c3d4e5f6a7b8c9d0e";

// The closing part of the connection failure texts. It ends without a newline, and the expected
// texts are compared whole, so adding one would break them.
const char kHints[] =
    "If you have enabled a passcode lock on your device please unlock with the passcode.\n"
    "If your device invokes a prompt to trust the computer please tap 'Trust'.";

const std::string kAllValues = R"("values": {
    "ProductType": "iPhone5,2", "ProductVersion": "9.3.5", "BuildVersion": "13G36",
    "CPUArchitecture": "armv7s", "FirmwareVersion": "iBoot-2817.60.2",
    "BasebandVersion": "11.80.00", "DeviceClass": "iPhone", "ModelNumber": "MD297",
    "BluetoothAddress": "a8:88:08:11:22:33", "PhoneNumber": "+49 170 1234567",
    "TimeZone": "Europe/Berlin", "DeviceName": "J\u00fcrgen's iPhone",
    "SerialNumber": "F2LJ8XYZDTTN", "WiFiAddress": "a8:88:08:44:55:66"})";

std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

// The search moves on by one character after each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Ties a lockdown key to the CiDevice field that holds its value, so that the tests can compare
// fields by key in a table.
struct Member {
    const char* key;
    wxString CiDevice::*member;
};

const Member kMembers[] = {
    {"ProductType", &CiDevice::m_strProductType},
    {"ProductVersion", &CiDevice::m_strProductVersion},
    {"BuildVersion", &CiDevice::m_strBuildVersion},
    {"CPUArchitecture", &CiDevice::m_strCPUArchitecture},
    {"FirmwareVersion", &CiDevice::m_strFirmwareVersion},
    {"BasebandVersion", &CiDevice::m_strBasebandVersion},
    {"DeviceClass", &CiDevice::m_strDeviceClass},
    {"ModelNumber", &CiDevice::m_strModelNumber},
    {"BluetoothAddress", &CiDevice::m_strBluetoothAddress},
    {"PhoneNumber", &CiDevice::m_strPhoneNumber},
    {"TimeZone", &CiDevice::m_strTimeZone},
    {"DeviceName", &CiDevice::m_strDeviceName},
    {"SerialNumber", &CiDevice::m_strSerialNumber},
    {"WiFiAddress", &CiDevice::m_strWiFiAddress},
};

// An unknown key is reported as a failure and not just returned as an empty text, since an empty
// text is what several cases expect and a misspelt key would pass unnoticed.
std::string ValueOf(const CiDevice& dev, const char* key) {
    for (const auto& m : kMembers)
        if (strcmp(m.key, key) == 0)
            return Utf8(dev.*m.member);
    ADD_FAILURE() << "no member for " << key;
    return "";
}

// Base of the tests that talk to the simulated device. The simulator is shared between tests while
// the folder is made anew for each, so the state on the shared side has to be undone at the end.
class CiDeviceTest : public ::testing::Test {
protected:
    // Detaches the device so that the next test starts with none attached. The reply is ignored
    // because some tests attach nothing or have detached the device already.
    void TearDown() override { sim_.Request(R"({"op": "detach", "udid": ")" + std::string(kUdid) + "\"}"); }

    Watchdog watchdog_{20};
    SimulatedDevice& sim_ = harbex::test::SharedSimulatedDevice();
    TempDir root_;
};

TEST_F(CiDeviceTest, ReadsAllFourteenValuesWithTheClientLabel) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;

    const std::vector<std::pair<const char*, std::string>> expected = {
        {"ProductType", "iPhone5,2"},
        {"ProductVersion", "9.3.5"},
        {"BuildVersion", "13G36"},
        {"CPUArchitecture", "armv7s"},
        {"FirmwareVersion", "iBoot-2817.60.2"},
        {"BasebandVersion", "11.80.00"},
        {"DeviceClass", "iPhone"},
        {"ModelNumber", "MD297"},
        {"BluetoothAddress", "a8:88:08:11:22:33"},
        {"PhoneNumber", "+49 170 1234567"},
        {"TimeZone", "Europe/Berlin"},
        {"DeviceName", "J\xc3\xbcrgen's iPhone"},
        {"SerialNumber", "F2LJ8XYZDTTN"},
        {"WiFiAddress", "a8:88:08:44:55:66"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(ValueOf(dev, key), value) << key;
    EXPECT_TRUE(dev.m_bConnected);
    EXPECT_NE(dev.m_hDevice, nullptr);
    EXPECT_NE(dev.m_pszInfo, nullptr);
    EXPECT_STREQ(dev.m_szUDID, kUdid);

    // Every lockdown request carried the label; the values were asked for
    // in the default domain.
    std::string log = sim_.Request(R"({"op": "log", "udid": ")" + std::string(kUdid) + "\"}");
    // The log is matched as literal text, so the order of the keys within a request matters here
    // as well as their values.
    EXPECT_NE(log.find(R"("Request": "StartSession", "Label": "Ferrybox")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("Request": "GetValue", "Label": "Ferrybox", "Key": "WiFiAddress")"), std::string::npos)
        << log;
    // No request may name a domain: the values have to come from the default one.
    EXPECT_EQ(log.find("\"Domain\""), std::string::npos) << log;
    // Counts the requests with a label and those with the expected label. Equal counts mean that
    // no request carried a different one.
    EXPECT_EQ(Occurrences(log, "\"Label\": \""), Occurrences(log, "\"Label\": \"Ferrybox\"")) << log;
}

TEST_F(CiDeviceTest, MissingAndNonStringValuesAreEmptyAndDoNotFail) {
    ASSERT_TRUE(sim_.ok());
    // The product type and version are proper strings, since the attach fails without a usable
    // product type. The other odd values cover an integer, a dictionary, binary data, an array and
    // a boolean; each must end as an empty text without failing the call.
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), R"("values": {
        "ProductType": "iPad2,5", "ProductVersion": "8.4", "DeviceClass": "iPad",
        "TimeZone": 3600, "WiFiAddress": {"Primary": "a8:88:08:44:55:66"},
        "BluetoothAddress": {"$data": "qIgIESIz"}, "DeviceName": ["a", "b"],
        "PhoneNumber": true, "SerialNumber": "DMPK2XYZF196"})"));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;

    const std::vector<std::pair<const char*, std::string>> expected = {
        {"ProductType", "iPad2,5"},  {"ProductVersion", "8.4"},     {"DeviceClass", "iPad"},
        {"SerialNumber", "DMPK2XYZF196"},
        // not sent by the device
        {"BuildVersion", ""},        {"CPUArchitecture", ""},       {"FirmwareVersion", ""},
        {"BasebandVersion", ""},     {"ModelNumber", ""},
        // sent, but not as strings
        {"TimeZone", ""},            {"WiFiAddress", ""},           {"BluetoothAddress", ""},
        {"DeviceName", ""},          {"PhoneNumber", ""},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(ValueOf(dev, key), value) << key;
}

TEST_F(CiDeviceTest, AValueTheDeviceNoLongerSendsKeepsWhatItHeld) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    // The three changes separate three outcomes of a second InitByID on the same object: a value
    // that is gone keeps the old text, a value of another type empties the field, and a new string
    // replaces it.
    ASSERT_TRUE(sim_.Do("set_value", kUdid, R"("key": "PhoneNumber", "value": null)"));
    ASSERT_TRUE(sim_.Do("set_value", kUdid, R"("key": "TimeZone", "value": 7)"));
    ASSERT_TRUE(sim_.Do("set_value", kUdid, R"("key": "DeviceName", "value": "Work Phone")"));
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    EXPECT_EQ(Utf8(dev.m_strPhoneNumber), "+49 170 1234567");
    EXPECT_EQ(Utf8(dev.m_strTimeZone), "");
    EXPECT_EQ(Utf8(dev.m_strDeviceName), "Work Phone");
}

// One failing attach. The UDID asked for is separate from the attached one, so a case can ask for
// a device that is not there.
struct ErrorCase {
    const char* name;
    const char* udid;        // the UDID asked for
    std::string attach;      // fields of the attached device; empty for none
    std::string expected;    // the whole text
};

// gtest finds this function by argument lookup and uses it to print a parameter; without it a
// failure would show the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the device fixture with the parameter interface, so that each case gets the same
// simulator and the same detach at the end.
class CiDeviceErrorText : public CiDeviceTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CiDeviceErrorText, FailureGivesTheText) {
    const ErrorCase& c = GetParam();
    ASSERT_TRUE(sim_.ok());
    if (!c.attach.empty()) {
        ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), c.attach));
    }
    CiDevice dev;
    EXPECT_FALSE(dev.InitByID(c.udid));
    EXPECT_EQ(std::string(dev.m_szError), c.expected);
    // A failed call must leave the object looking unconnected: the flag is off and the UDID is
    // empty, even when the device was found and failed at a later step.
    EXPECT_FALSE(dev.m_bConnected);
    EXPECT_STREQ(dev.m_szUDID, "");
}

const std::string kNoIntegerType =
    "Can't get string value from plist, plist dump:\n\n["
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<integer>42</integer>\n"
    "</plist>\n"
    "]\n["
    // bplist00, int 42, offset table, trailer (1-byte offsets and refs, one
    // object, top 0, table at 10)
    "62706C6973743030" "102A" "08" "000000000000" "01" "01" "0000000000000001" "0000000000000000"
    "000000000000000A"
    "]\n";

// The layout is that of the integer dump, but the object is the single byte 50 after the
// eight-byte header. The offset table therefore starts at 9 and not at 10, which is the last
// number of the trailer.
const std::string kEmptyStringType =
    "Can't get string value from plist, plist dump:\n\n["
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<string></string>\n"
    "</plist>\n"
    "]\n["
    "62706C6973743030" "50" "08" "000000000000" "01" "01" "0000000000000001" "0000000000000000"
    "0000000000000009"
    "]\n";

// The cases follow the attach step by step: finding the device, connecting to it, then reading the
// product type. Code -12 turns up at two of these steps, and the text in front of it tells them
// apart. The last argument turns each name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, CiDeviceErrorText,
    ::testing::Values(
        ErrorCase{"NoSuchUdid", "00000000000000000000000000000000000000aa", "",
                  "ERROR: Can't connect to device UDID=00000000000000000000000000000000000000aa.\n"
                  "The device not found.\n\n\n" + std::string(kHints)},
        ErrorCase{"PasswordProtected", kUdid, kAllValues + R"(, "password": true)",
                  "Connecting to device failed!\nError Code: -17\n\n" + std::string(kHints)},
        // No pair record: pairing fails on the device's missing public key.
        ErrorCase{"NotTrusted", kUdid, kAllValues + R"(, "pair_record": false)",
                  "Connecting to device failed!\nError Code: -12\n\n" + std::string(kHints)},
        ErrorCase{"ProductTypeMissing", kUdid, R"("values": {"ProductVersion": "9.3.5"})",
                  "Error occured when get product type, error code:[-12]"},
        ErrorCase{"ProductTypeProhibited", kUdid,
                  R"("values": {"ProductVersion": "9.3.5", "ProductType": {"$error": "GetProhibited"}})",
                  "Error occured when get product type, error code:[-13]"},
        ErrorCase{"ProductTypeWithoutValue", kUdid,
                  R"("values": {"ProductVersion": "9.3.5", "ProductType": {"$noreply": true}})",
                  "Unknown error occured when get product type."},
        ErrorCase{"ProductTypeNotAString", kUdid, R"("values": {"ProductVersion": "9.3.5", "ProductType": 42})",
                  kNoIntegerType},
        ErrorCase{"ProductTypeEmpty", kUdid, R"("values": {"ProductVersion": "9.3.5", "ProductType": ""})",
                  kEmptyStringType}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(CiDeviceTest, LongDumpIsCutTo1023BytesOfWholeCharacters) {
    ASSERT_TRUE(sim_.ok());
    // 300 two-byte characters make an XML form far above the limit; the cut
    // must not leave half a character behind.
    std::string many;
    // Two bytes per character mean that a cut at a fixed byte can fall inside one, which plain
    // letters would not show.
    for (int i = 0; i < 300; ++i)
        many += "\xc3\xbc";
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(),
                            R"("values": {"ProductVersion": "9.3.5", "ProductType": [")" + many + "\"]}"));
    CiDevice dev;
    EXPECT_FALSE(dev.InitByID(kUdid));
    std::string text = dev.m_szError;
    // The text is 1023 bytes long if a character ends there, or 1022 if the limit falls in the
    // middle of one and that character is dropped.
    EXPECT_GE(text.size(), 1022u);
    EXPECT_LE(text.size(), 1023u);
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    EXPECT_EQ(text.substr(0, 65), "Can't get string value from plist, plist dump:\n\n[<?xml version=\"1");
    // wxString::FromUTF8 gives an empty string for invalid input, so half a character at the end
    // would lose the whole message when it is shown.
    EXPECT_FALSE(wxString::FromUTF8(dev.m_szError).empty());
}

TEST_F(CiDeviceTest, LongBinaryDumpIsCutTo1023Bytes) {
    ASSERT_TRUE(sim_.ok());
    // 600 bytes of data: base64 in the XML part, twice as many hex digits after it.
    std::string data(800, 'A');
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(),
                            R"("values": {"ProductVersion": "9.3.5", "ProductType": {"$data": ")" + data + "\"}}"));
    CiDevice dev;
    EXPECT_FALSE(dev.InitByID(kUdid));
    // The dump is plain ASCII, so no character has to be dropped and the cut falls exactly at the
    // limit. The buffer's last byte is the terminator.
    EXPECT_EQ(strlen(dev.m_szError), 1023u);
}

// One object goes through the states a user would cause: no device, a locked device, then an
// unlocked one. An earlier failure must not stop a later attempt.
TEST_F(CiDeviceTest, FailuresThenSuccessOnTheSameObject) {
    ASSERT_TRUE(sim_.ok());
    CiDevice dev;
    // Not attached yet.
    EXPECT_FALSE(dev.InitByID(kUdid));
    EXPECT_EQ(std::string(dev.m_szError).substr(0, 36), "ERROR: Can't connect to device UDID=");
    // A device that was not found leaves no handle behind, so the next attempt starts from
    // nothing.
    EXPECT_EQ(dev.m_hDevice, nullptr);

    // Attached, but locked.
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues + R"(, "password": true)"));
    EXPECT_FALSE(dev.InitByID(kUdid));
    const std::string locked = "Connecting to device failed!\nError Code: -17\n\n" + std::string(kHints);
    EXPECT_EQ(std::string(dev.m_szError), locked);
    EXPECT_FALSE(dev.m_bConnected);

    // Unlocked: the retry succeeds; the old text is not cleared.
    ASSERT_TRUE(sim_.Do("password", kUdid, R"("on": false)"));
    EXPECT_TRUE(dev.InitByID(kUdid));
    EXPECT_TRUE(dev.m_bConnected);
    // The text of the failure is still there after a success, so callers must go by the return
    // value and not by whether the text is empty.
    EXPECT_EQ(std::string(dev.m_szError), locked);
    EXPECT_EQ(Utf8(dev.m_strSerialNumber), "F2LJ8XYZDTTN");
    EXPECT_STREQ(dev.m_szUDID, kUdid);
}

TEST_F(CiDeviceTest, DeviceNameAndPrintedDomains) {
    ASSERT_TRUE(sim_.ok());
    // The sizes of 5000000000 and 16000000000 do not fit in 32 bits, so a narrower type in the
    // printing would show up as a wrong number.
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues + R"(, "domains": {
        "com.apple.mobile.battery": {"BatteryCurrentCapacity": 80},
        "com.apple.disk_usage": {"AmountDataAvailable": 5000000000, "TotalDiskCapacity": 16000000000},
        "com.apple.mobile.backup": {"Hosts": ["mac", "pc"], "WillEncrypt": true}})"));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    EXPECT_EQ(Utf8(dev.GetDeviceName()), "J\xc3\xbcrgen's iPhone");
    EXPECT_TRUE(dev.IsBackupEncrypted());
    // The battery domain is printed first and without a heading; the other two follow under
    // theirs. An array shows its length in brackets and then its items by index, one level deeper.
    EXPECT_EQ(Utf8(dev.GetMoreInformation()),
              " BatteryCurrentCapacity: 80\n"
              "<h3>Disk Usage</h3>"
              " AmountDataAvailable: 5000000000\n"
              " TotalDiskCapacity: 16000000000\n"
              "<h3>Backup Settings</h3>"
              " Hosts[2]: \n"
              "  0: mac\n"
              "  1: pc\n"
              " WillEncrypt: true\n");
}

TEST_F(CiDeviceTest, BackupEncryptionOnlyForABooleanTrue) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    // The setting counts as on for a boolean true alone. The string "true", the integer 1 and a
    // missing value all mean off.
    struct {
        const char* value;  // JSON; null removes it
        bool encrypted;
    } const cases[] = {
        {"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false},
    };
    for (const auto& c : cases) {
        // The value changes on the device while the object stays connected, so each call has to
        // ask the device again; a remembered first answer would fail the second case.
        ASSERT_TRUE(sim_.Do("set_value", kUdid,
                            std::string(R"("domain": "com.apple.mobile.backup", "key": "WillEncrypt", "value": )") +
                                c.value));
        EXPECT_EQ(dev.IsBackupEncrypted(), c.encrypted) << c.value;
    }
}

TEST_F(CiDeviceTest, ReopeningTheHandleAndTheDeviceName) {
    ASSERT_TRUE(sim_.ok());
    // Has what InitByID needs to succeed but no DeviceName, which makes GetDeviceName fail on a
    // device that is connected.
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5"})"));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    // No name among the device's values.
    EXPECT_EQ(Utf8(dev.GetDeviceName()), "");
    EXPECT_STREQ(dev.m_szError, "ERROR: Could not get device name!\n");

    // The new handle is returned and also stored in the object, so the two must be the same. After
    // the detach both are null and the text names the UDID that was looked for.
    idevice_t handle = dev.ReGetDevice();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(handle, dev.m_hDevice);

    ASSERT_TRUE(sim_.Detach(kUdid));
    EXPECT_EQ(dev.ReGetDevice(), nullptr);
    EXPECT_EQ(dev.m_hDevice, nullptr);
    EXPECT_EQ(std::string(dev.m_szError),
              "ERROR: No device with UDID=3f1c5e0a9b2d4c6e8f0a1b2c3d4e5f6a7b8c9d0e attached.\n");
    // Without a handle the name is still asked for, and that fails.
    EXPECT_EQ(Utf8(dev.GetDeviceName()), "");
    EXPECT_STREQ(dev.m_szError, "ERROR: Connecting to device failed!\n");
    // The other queries take the same path: without a connection they return an empty text and
    // leave the reason in m_szError.
    EXPECT_EQ(Utf8(dev.GetMoreInformation()), "");
    EXPECT_STREQ(dev.m_szError, "ERROR: Connecting to device failed!\n");
}

TEST_F(CiDeviceTest, DiagnosticsWithoutTheServiceFail) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), kAllValues));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    // The attached device lists no diagnostics service, so starting it fails. Sleeping reports
    // that through its result and the error text, while the battery report comes back empty.
    EXPECT_FALSE(dev.GoSleep());
    EXPECT_STREQ(dev.m_szError, "Could not start diagnostics service!\n");
    EXPECT_EQ(Utf8(dev.GetBatteryInfo()), "");
    // With no backup domain on the device there is no value to read, which counts as not
    // encrypted.
    EXPECT_FALSE(dev.IsBackupEncrypted());
}

// With the diagnostics relay the battery report is the device's GasGauge
// dictionary, and sleeping succeeds unless the relay says otherwise.
TEST_F(CiDeviceTest, DiagnosticsThroughTheRelay) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kUdid, root_.path(),
                            kAllValues + R"(, "services": ["com.apple.afc", "com.apple.mobile.diagnostics_relay"])"));
    ASSERT_TRUE(sim_.Do("diagnostics", kUdid,
                        R"("gas_gauge": {"CycleCount": 42, "DesignCapacity": 1420, "Status": "Good"})"));
    CiDevice dev;
    ASSERT_TRUE(dev.InitByID(kUdid)) << dev.m_szError;
    EXPECT_EQ(Utf8(dev.GetBatteryInfo()), "GasGauge: \n CycleCount: 42\n DesignCapacity: 1420\n Status: Good\n");
    EXPECT_TRUE(dev.GoSleep()) << dev.m_szError;
    // The results alone could come from anywhere; the log shows that both requests really reached
    // the relay.
    std::string log = sim_.Request(R"({"op": "log", "udid": ")" + std::string(kUdid) + "\"}");
    EXPECT_NE(log.find(R"({"Request": "GasGauge"})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"Request": "Sleep"})"), std::string::npos) << log;

    // The relay still answers but with a failure status, which gives a different text from the one
    // for a service that does not start.
    ASSERT_TRUE(sim_.Do("diagnostics", kUdid, R"("sleep_status": "Failure")"));
    EXPECT_FALSE(dev.GoSleep());
    EXPECT_STREQ(dev.m_szError, "Failed to put device into deep sleep mode.\n");
}

}  // namespace

namespace {

// Lets a unique_ptr own a plist. plist_t is a plain void pointer, so the pointer type is void and
// this deleter does the freeing. plist_free releases a container with all it holds, so the root
// alone needs an owner.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The dictionary takes over each value put into it, so a node may go into one container only and
// must not be freed by itself afterwards.
plist_t Dict(std::vector<std::pair<const char*, plist_t>> items) {
    plist_t dict = plist_new_dict();
    for (auto& [key, value] : items)
        plist_dict_set_item(dict, key, value);
    return dict;
}

// Appending hands the item over to the array, as with Dict, which lets the two helpers be nested
// freely in the tables below.
plist_t Array(std::vector<plist_t> items) {
    plist_t array = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(array, item);
    return array;
}

TEST(CiDevicePrinter, PrintsEachKindOfNode) {
    Watchdog watchdog(20);
    // Dates are printed in local time.
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed variable. The setting is not put back, so it lasts for
    // the rest of the process.
    tzset();
    // Children are printed one space deeper than their container's indent. At indent 0 the array
    // gives " 0: a", and at indent 1 the dictionary gives two spaces before "Name". The largest
    // unsigned value checks that integers are not printed as signed, and the second date that the
    // half second is dropped.
    struct {
        const char* name;
        plist_t node;
        int indent;
        std::string expected;
    } const cases[] = {
        {"True", plist_new_bool(1), 0, "true\n"},
        {"False", plist_new_bool(0), 0, "false\n"},
        {"Unsigned", plist_new_uint(18446744073709551615ULL), 0, "18446744073709551615\n"},
        {"Real", plist_new_real(2.5), 0, "2.500000\n"},
        {"String", plist_new_string("J\xc3\xbcrgen"), 0, "J\xc3\xbcrgen\n"},
        // libplist counts from 1 January 2001.
        {"DateAtTheEpoch", plist_new_date(0, 0), 0, "2001-01-01T00:00:00Z\n"},
        {"Date", plist_new_date(599529600, 500000), 0, "2020-01-01T00:00:00Z\n"},
        {"Data", plist_new_data("\x01\x02", 2), 0, "\n"},
        {"Array", Array({plist_new_string("a"), plist_new_uint(7)}), 0, "\n 0: a\n 1: 7\n"},
        {"Dictionary",
         Dict({{"Name", plist_new_string("Sim")},
               {"Hosts", Array({plist_new_string("mac"), Array({plist_new_bool(1)})})},
               {"Empty", plist_new_array()},
               {"Battery", Dict({{"Level", plist_new_uint(80)}})}}),
         1,
         "\n"
         "  Name: Sim\n"
         "  Hosts[2]: \n"
         "   0: mac\n"
         "   1: \n"
         "    0: true\n"
         "  Empty[0]: \n"
         "  Battery: \n"
         "   Level: 80\n"},
    };
    for (const auto& c : cases) {
        // The table creates the nodes without an owner; each is taken over here and freed at the
        // end of its turn.
        PlistPtr owned(c.node);
        CiDevice dev;
        dev.m_nIndent = c.indent;
        char text[256] = "";
        dev.plist_node_to_string(c.node, text, sizeof text);
        EXPECT_EQ(std::string(text), c.expected) << c.name;
        // The printer changes the indent while it descends, so it has to be back at its starting
        // value or the next text would be shifted.
        EXPECT_EQ(dev.m_nIndent, c.indent) << c.name;
    }
}

TEST(CiDevicePrinter, AppendsAndCutsToTheBuffer) {
    Watchdog watchdog(20);
    // The owners live outside the table, which holds borrowed pointers; this lets several cases
    // print the same dictionary.
    PlistPtr dict(Dict({{"Model", plist_new_string("iPhone5,2")}, {"Capacity", plist_new_uint(16)}}));
    PlistPtr array(Array({plist_new_string("x"), plist_new_string("y")}));
    PlistPtr wide(plist_new_string("\xc3\xbc\xc3\xbc"));
    // The size covers the whole buffer, with the text already in it and the terminator. With 12
    // bytes there is room for 11 characters, "Model: iPho". With "abc" in 4 bytes there is none
    // left, and the text stays as it was.
    struct {
        const char* name;
        plist_t node;
        void (CiDevice::*print)(plist_t, char*, size_t);
        const char* before;
        size_t size;
        std::string expected;
    } const cases[] = {
        {"Dictionary", dict.get(), &CiDevice::plist_dict_to_string, "> ", 64, "> Model: iPhone5,2\nCapacity: 16\n"},
        {"Array", array.get(), &CiDevice::plist_array_to_string, "", 64, "0: x\n1: y\n"},
        {"CutToTheBuffer", dict.get(), &CiDevice::plist_dict_to_string, "", 12, "Model: iPho"},
        // Never half a character: "ab" and one byte of the first two-byte one would fit.
        {"CutAtAWholeCharacter", wide.get(), &CiDevice::plist_node_to_string, "ab", 4, "ab"},
        {"CutAfterAWholeCharacter", wide.get(), &CiDevice::plist_node_to_string, "ab", 5, "ab\xc3\xbc"},
        {"FullBufferTakesNothing", dict.get(), &CiDevice::plist_dict_to_string, "abc", 4, "abc"},
    };
    for (const auto& c : cases) {
        CiDevice dev;
        char text[64];
        // The printer appends to what is there, so the buffer must hold a terminated string before
        // the call, even if it is empty.
        snprintf(text, sizeof text, "%s", c.before);
        (dev.*c.print)(c.node, text, c.size);
        EXPECT_EQ(std::string(text), c.expected) << c.name;
    }
}

// The printer descends at most 256 levels into a device's property list:
// deeper levels print as an empty line, and a list nested far deeper than
// that does not exhaust the stack.
TEST(CiDevicePrinter, DepthIsBounded) {
    Watchdog watchdog(20);
    struct {
        int depth;
        int printed_levels;
    } const cases[] = {{10, 10}, {256, 256}, {300, 256}, {20000, 256}};
    for (const auto& c : cases) {
        // c.depth dictionaries, each holding the next under "k"; the last is empty.
        plist_t root = plist_new_dict();
        plist_t inner = root;
        for (int i = 1; i < c.depth; ++i) {
            plist_t next = plist_new_dict();
            plist_dict_set_item(inner, "k", next);
            inner = next;
        }
        CiDevice dev;
        // Four MiB of zeros: the first makes it an empty string to append to, and the size leaves
        // ample room for 256 levels, so that the depth limit and not the buffer ends the text.
        std::vector<char> text(1 << 22, '\0');
        dev.plist_dict_to_string(root, text.data(), text.size());
        std::string printed(text.data());
        // The last dictionary is empty, so a depth of 10 prints nine "k" lines. At 300 the chain
        // would give 299, but the limit holds it at 256, and at 20000 the number is the same.
        EXPECT_EQ(static_cast<int>(Occurrences(printed, "k: \n")), std::min(c.depth - 1, c.printed_levels))
            << c.depth;
        EXPECT_EQ(dev.m_nIndent, 0);
        plist_free(root);
    }
}

struct ZipFree {
    // The archives are opened for reading, so they are closed by discarding, which writes nothing
    // back.
    void operator()(zip_t* z) const { zip_discard(z); }
};

class CiDeviceArchive : public ::testing::Test {
protected:
    // The archives are made once for the suite.
    static void SetUpTestSuite() {
        // Held by a static pointer because gtest's suite set-up is static and runs before any
        // fixture object exists. The matching tear-down deletes it and resets the pointer.
        dir_ = new TempDir;
        std::string out;
        ASSERT_EQ(harbex::test::RunCommand({HARBEX_PYTHON, harbex::test::SourcePath("tests/peers/app_archive.py"),
                                            dir_->path()},
                                           &out, 10000),
                  0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A failed open is recorded here and gives an empty pointer, so callers assert on the result
    // before they use it. The archive closes itself when the pointer goes out of scope.
    std::unique_ptr<zip_t, ZipFree> Open(const char* name) {
        int err = 0;
        zip_t* z = zip_open((*dir_ / name).c_str(), ZIP_RDONLY, &err);
        EXPECT_NE(z, nullptr) << name;
        return std::unique_ptr<zip_t, ZipFree>(z);
    }
    static TempDir* dir_;
    Watchdog watchdog_{20};
};

TempDir* CiDeviceArchive::dir_ = nullptr;

TEST_F(CiDeviceArchive, ReadsOneEntry) {
    auto z = Open("app.ipa");
    ASSERT_TRUE(z);
    CiDevice dev;
    // A missing entry gives -1 and one that is too large gives -3. In both cases the buffer must
    // stay null and the text must name the entry.
    struct {
        const char* name;
        int result;
        const char* contents;
        const char* error;
    } const cases[] = {
        {"iTunesMetadata.plist", 0, "<plist>metadata</plist>", ""},
        {"Payload/Sim.app/Info.plist", 0, "<plist>info</plist>", ""},
        {"missing.plist", -1, nullptr, "ERROR: could not locate missing.plist in archive!\n"},
        {"big.bin", -3, nullptr, "ERROR: file 'big.bin' is too large!\n"},
    };
    for (const auto& c : cases) {
        // The same object serves all cases, so the text is emptied by hand; otherwise a case could
        // be judged by the message of the one before.
        dev.m_szError[0] = '\0';
        char* buffer = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(dev.zip_get_contents(z.get(), c.name, 0, &buffer, &len), c.result) << c.name;
        EXPECT_STREQ(dev.m_szError, c.error) << c.name;
        if (c.contents) {
            ASSERT_NE(buffer, nullptr);
            // The contents are taken by length, so the check does not depend on a terminator after
            // the data.
            EXPECT_EQ(std::string(buffer, len), c.contents);
        } else {
            EXPECT_EQ(buffer, nullptr);
        }
        // The buffer belongs to the caller and is released with free, which accepts the null
        // pointer of the failing cases.
        free(buffer);
    }
}

TEST_F(CiDeviceArchive, FindsTheAppFolder) {
    CiDevice dev;
    // A result of 1 is not a plain failure here: the folder's path is still delivered, taken from
    // the entries inside it.
    struct {
        const char* archive;
        int result;
    } const cases[] = {
        {"app.ipa", 0},
        {"nofolder.ipa", 1},  // the folder is named, but has no entry of its own
    };
    for (const auto& c : cases) {
        auto z = Open(c.archive);
        ASSERT_TRUE(z);
        // Starts from an earlier heap string to check that the call replaces it. It is made with
        // strdup because whatever pointer is left afterwards is released with free.
        char* dir = strdup("previous");
        EXPECT_EQ(dev.zip_get_app_directory(z.get(), &dir), c.result) << c.archive;
        EXPECT_STREQ(dir, "Payload/Sim.app/") << c.archive;
        free(dir);
    }
}

}  // namespace
