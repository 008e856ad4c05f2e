// Connection to one iOS device: device handle, lockdown handshake, the
// device values, and the information, diagnostics, archive and upload
// helpers that go with it.
#include "CiDevice.h"

#include "BoundedText.h"
#include "DeviceDeadline.h"
#include "MuxSockets.h"

#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/lockdown.h>
#include <zip.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

namespace {

const char kClientLabel[] = "Ferrybox";
const char kHints[] =
    "If you have enabled a passcode lock on your device please unlock with the passcode.\n"
    "If your device invokes a prompt to trust the computer please tap 'Trust'.";
// libplist counts dates from 1 January 2001.
const time_t kPlistEpochOffset = 978307200;

// plist_t is a void pointer, so the owning pointer below holds void and needs this deleter to
// release the node with plist_free. unique_ptr does not call it for a null node, so a request that
// returned nothing needs no special case.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct LockdownFree {
    void operator()(lockdownd_client_private* client) const { lockdownd_client_free(client); }
};
using LockdownPtr = std::unique_ptr<lockdownd_client_private, LockdownFree>;

// The device's property lists are outside input: their printing stops
// descending where the library's own property-list reader does (at most 256
// nested containers, the outermost counted).
const int kMaxPlistDepth = 256;

// Gives the line that InitByID puts between its own message and the hints. A code outside the list
// gives an empty string, which leaves just blank lines there.
const char* DeviceReasonLine(idevice_error_t code) {
    switch (static_cast<int>(code)) {
    case -1: return "Invalide Argument.\n";
    case -2: return "Unknown error.\n";
    case -3: return "The device not found.\n";
    case -4: return "Not enough data.\n";
    case -5: return "Bad header.\n";
    case -6: return "SSL Error.\n";
    default: return "";
    }
}

// Null and nodes of another type give an empty string, and so does text that is not valid UTF-8.
// An empty result therefore does not tell these cases from a string that is really empty. libplist
// hands out its own copy of the value, which has to be freed here.
wxString StringOf(plist_t node) {
    if (!plist_is_string(node))
        return wxString();
    char* value = nullptr;
    plist_get_string_val(node, &value);
    wxString result = value ? wxString::FromUTF8(value) : wxString();
    free(value);
    return result;
}

}  // namespace

bool plist_is_string(plist_t node) {
    return node && plist_get_node_type(node) == PLIST_STRING;
}

// Both texts must start as empty strings, because appending looks for the NUL to find where the
// text ends. The information buffer stays null until InitByID or EnsureInfoBuffer allocates it.
CiDevice::CiDevice()
    : m_hDevice(nullptr), m_bConnected(false), m_nIndent(0), m_pszInfo(nullptr), m_bWaiting(false) {
    m_szError[0] = '\0';
    m_szUDID[0] = '\0';
}

CiDevice::~CiDevice() {
    if (m_hDevice)
        idevice_free(m_hDevice);
    delete[] m_pszInfo;
}

// Replaces the error text by emptying it and then appending. The arguments must not point into
// m_szError, since it is already cleared when they are formatted. A text that is too long is cut
// at a whole UTF-8 character.
void CiDevice::SetError(const char* format, ...) {
    m_szError[0] = '\0';
    va_list args;
    va_start(args, format);
    AppendFormatV(m_szError, sizeof m_szError, format, args);
    va_end(args);
}

// Adds to what SetError left, so a message can be built in several steps. Once the buffer is full,
// further additions are dropped.
void CiDevice::AppendError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(m_szError, sizeof m_szError, format, args);
    va_end(args);
}

// Opens the handle first and then lets ReadValues fill the members over lockdown, all lockdown
// requests under one deadline. It can be called again on the same object: the old handle is
// released first, while the information buffer is kept and reused. On false the reason is in
// m_szError, but the handle may still be open if the failure came after idevice_new.
bool CiDevice::InitByID(const char* udid) {
    const char* shown = udid ? udid : "";
    if (m_hDevice) {
        idevice_free(m_hDevice);
        m_hDevice = nullptr;
    }
    idevice_error_t derr = idevice_new(&m_hDevice, udid);
    if (derr != IDEVICE_E_SUCCESS) {
        m_hDevice = nullptr;
        SetError("ERROR: Can't connect to device UDID=%s.\n", shown);
        AppendError("%s\n\n%s", DeviceReasonLine(derr), kHints);
        return false;
    }
    if (!m_hDevice) {
        SetError("ERROR: Can't connect to device UDID=%s.\n", shown);
        AppendError("\n\n%s", kHints);
        return false;
    }
    if (!m_pszInfo) {
        m_pszInfo = new (std::nothrow) char[kInfoSize];
        if (!m_pszInfo) {
            SetError("Out of memory.\n");
            return false;
        }
        m_pszInfo[0] = '\0';
    }

    // The lockdown requests share the device deadline.
    harbex::io::DeviceDeadline deadline(CutDevice(m_hDevice));
    // Values that arrived after the deadline do not count as success. ReadValues may already have
    // set m_bConnected by then, which is why it is taken back below, and the no-answer text
    // replaces whatever error the interrupted request left.
    if (ReadValues(shown) && !deadline.Expired())
        return true;
    if (deadline.Expired()) {
        SetError("%s\n", harbex::io::kNoAnswerText);
        m_bConnected = false;
    }
    return false;
}

// Does the handshake, requests the product type and then the other values, and fills the members
// after the last request. The product type is the one value that must arrive; each of the others
// may be missing. The UDID and m_bConnected are set last, so a failure on the way leaves both as
// they were.
bool CiDevice::ReadValues(const char* shown) {
    lockdownd_client_t raw = nullptr;
    lockdownd_error_t lerr = lockdownd_client_new_with_handshake(m_hDevice, &raw, kClientLabel);
    // Taking ownership before the result is checked releases the client on every return path. The
    // product type node below is held in the same way.
    LockdownPtr client(raw);
    if (lerr != LOCKDOWN_E_SUCCESS) {
        SetError("Connecting to device failed!\nError Code: %d\n\n%s", static_cast<int>(lerr), kHints);
        return false;
    }

    plist_t node = nullptr;
    lerr = lockdownd_get_value(client.get(), nullptr, "ProductType", &node);
    PlistPtr productType(node);
    if (lerr != LOCKDOWN_E_SUCCESS) {
        SetError("Error occured when get product type, error code:[%d]", static_cast<int>(lerr));
        return false;
    }

    // The remaining values in the order they are requested, each with the
    // member it fills.
    struct Value {
        const char* key;
        wxString CiDevice::*member;
    };
    // Pairs each lockdown key with a pointer to the member it fills, so one loop can request the
    // values and another can store them. A new value needs just one more row, as kCount follows
    // the size of the table.
    static const Value kValues[] = {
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
    constexpr size_t kCount = sizeof kValues / sizeof kValues[0];
    PlistPtr received[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        plist_t value = nullptr;
        // The result code is ignored on purpose of the flow: a value the device does not give
        // leaves a null entry in received, and its member then keeps what it held before.
        lockdownd_get_value(client.get(), nullptr, kValues[i].key, &value);
        received[i].reset(value);
    }

    if (!productType) {
        SetError("Unknown error occured when get product type.");
        return false;
    }
    m_strProductType = StringOf(productType.get());
    // An empty string here means a node of another type, text that is not UTF-8, or a truly empty
    // value. To tell them apart, the error text receives the node as XML and then as hexadecimal
    // bytes of its binary form.
    if (m_strProductType.empty()) {
        SetError("Can't get string value from plist, plist dump:\n");
        char* xml = nullptr;
        uint32_t xmlLen = 0;
        plist_to_xml(productType.get(), &xml, &xmlLen);
        // The precision limits the print to the reported XML length, and a null result prints
        // nothing between the brackets.
        AppendError("\n[%.*s]\n[", static_cast<int>(xml ? xmlLen : 0), xml ? xml : "");
        plist_to_xml_free(xml);
        char* bin = nullptr;
        uint32_t binLen = 0;
        plist_to_bin(productType.get(), &bin, &binLen);
        // The dump ends as soon as the error buffer is full, since further bytes would be dropped
        // anyway. One character of room may still take half a byte pair.
        for (uint32_t i = 0; bin && i < binLen && strlen(m_szError) < sizeof m_szError - 1; ++i)
            AppendError("%02X", static_cast<unsigned char>(bin[i]));
        plist_to_bin_free(bin);
        AppendError("]\n");
        return false;
    }
    for (size_t i = 0; i < kCount; ++i) {
        if (received[i])
            this->*kValues[i].member = StringOf(received[i].get());
    }

    client.reset();
    // Keeps the identifier so that OpenHandleIfNeeded can open the same device later. A null udid
    // is stored as an empty string. snprintf may cut a long one inside a character, so the tail is
    // trimmed afterwards.
    snprintf(m_szUDID, sizeof m_szUDID, "%s", shown);
    TrimPartialUtf8(m_szUDID, strlen(m_szUDID));
    m_bConnected = true;
    return true;
}

void CiDevice::do_wait_when_needed() {
    // Nothing ever sets the conditions this would wait for.
    m_bWaiting = true;
}

// Forces a new handle. The member must be null before OpenHandleIfNeeded, which returns at once
// when a handle is set. Any copy of the old handle is invalid after this call, and the result is
// null when the device cannot be opened again.
idevice_t CiDevice::ReGetDevice() {
    if (m_hDevice) {
        idevice_free(m_hDevice);
        m_hDevice = nullptr;
    }
    OpenHandleIfNeeded();
    return m_hDevice;
}

// Opens the device by the UDID that ReadValues stored, unless a handle is already there. An
// existing handle is not tested, so true does not prove that the device still answers.
bool CiDevice::OpenHandleIfNeeded() {
    if (m_hDevice)
        return true;
    if (idevice_new(&m_hDevice, m_szUDID) != IDEVICE_E_SUCCESS || !m_hDevice) {
        m_hDevice = nullptr;
        SetError("ERROR: No device with UDID=%s attached.\n", m_szUDID);
        return false;
    }
    return true;
}

// Readies the shared buffer for one information request. The printing functions append, so without
// the reset the text of the previous request would stay in front of the new one.
bool CiDevice::EnsureInfoBuffer() {
    if (!m_pszInfo)
        m_pszInfo = new (std::nothrow) char[kInfoSize];
    if (!m_pszInfo)
        return false;
    m_pszInfo[0] = '\0';
    return true;
}

// Asks the device itself instead of returning m_strDeviceName, over a plain lockdown client
// without the handshake. Empty means failure, with the reason in m_szError, or a name that is not
// valid UTF-8.
wxString CiDevice::GetDeviceName() {
    OpenHandleIfNeeded();
    lockdownd_client_t raw = nullptr;
    if (lockdownd_client_new(m_hDevice, &raw, kClientLabel) != LOCKDOWN_E_SUCCESS) {
        SetError("ERROR: Connecting to device failed!\n");
        return wxString();
    }
    LockdownPtr client(raw);
    char* name = nullptr;
    if (lockdownd_get_device_name(client.get(), &name) != LOCKDOWN_E_SUCCESS || !name) {
        free(name);
        SetError("ERROR: Could not get device name!\n");
        return wxString();
    }
    wxString result = wxString::FromUTF8(name);
    free(name);
    return result;
}

namespace {

// The lockdown client of the information operations; null with the reason
// in m_szError when the handshake fails.
LockdownPtr Handshake(CiDevice& owner) {
    lockdownd_client_t raw = nullptr;
    if (lockdownd_client_new_with_handshake(owner.m_hDevice, &raw, kClientLabel) != LOCKDOWN_E_SUCCESS) {
        snprintf(owner.m_szError, sizeof owner.m_szError, "ERROR: Connecting to device failed!\n");
        return LockdownPtr();
    }
    return LockdownPtr(raw);
}

// Starts the diagnostics relay on an open lockdown client; the client is
// released either way. Null with the reason in m_szError on failure.
diagnostics_relay_client_t StartDiagnostics(idevice_t device, LockdownPtr client, CiDevice& owner) {
    lockdownd_service_descriptor_t service = nullptr;
    // Two service names are tried in turn. The descriptor of the failed first attempt is freed and
    // set to null, so the check further down judges the second attempt alone.
    if (lockdownd_start_service(client.get(), "com.apple.mobile.diagnostics_relay", &service) !=
        LOCKDOWN_E_SUCCESS) {
        lockdownd_service_descriptor_free(service);
        service = nullptr;
        lockdownd_start_service(client.get(), "com.apple.iosdiagnostics.relay", &service);
    }
    // Lockdown is needed just to start the service; the relay connection then uses the port in the
    // descriptor. That is why the client can go before the relay is opened.
    client.reset();
    if (!service || service->port == 0) {
        lockdownd_service_descriptor_free(service);
        snprintf(owner.m_szError, sizeof owner.m_szError, "Could not start diagnostics service!\n");
        return nullptr;
    }
    diagnostics_relay_client_t relay = nullptr;
    diagnostics_relay_error_t err = diagnostics_relay_client_new(device, service, &relay);
    // The descriptor has done its work once the connection was tried, so freeing it before the
    // result is checked covers both outcomes.
    lockdownd_service_descriptor_free(service);
    if (err != DIAGNOSTICS_RELAY_E_SUCCESS || !relay) {
        snprintf(owner.m_szError, sizeof owner.m_szError, "Could not connect to diagnostics_relay!\n");
        return nullptr;
    }
    return relay;
}

}  // namespace

bool CiDevice::GoSleep() {
    LockdownPtr client = Handshake(*this);
    if (!client)
        return false;
    // Moving the client hands over its ownership, so it is empty from here on and must not be used
    // again. The relay that comes back belongs to this method, which has to say goodbye and free
    // it whether or not the sleep request worked.
    diagnostics_relay_client_t relay = StartDiagnostics(m_hDevice, std::move(client), *this);
    if (!relay)
        return false;
    bool ok = diagnostics_relay_sleep(relay) == DIAGNOSTICS_RELAY_E_SUCCESS;
    if (!ok)
        SetError("Failed to put device into deep sleep mode.\n");
    diagnostics_relay_goodbye(relay);
    diagnostics_relay_client_free(relay);
    return ok;
}

// Fills the shared buffer with the printed "GasGauge" answer and returns a copy as wxString. The
// buffer is prepared before any contact with the device. Empty is returned on failure, but also
// when the answer is neither a dictionary nor an array.
wxString CiDevice::GetBatteryInfo() {
    if (!EnsureInfoBuffer())
        return wxString();
    OpenHandleIfNeeded();
    LockdownPtr client = Handshake(*this);
    if (!client)
        return wxString();
    diagnostics_relay_client_t relay = StartDiagnostics(m_hDevice, std::move(client), *this);
    if (!relay)
        return wxString();
    wxString result;
    plist_t node = nullptr;
    if (diagnostics_relay_request_diagnostics(relay, "GasGauge", &node) != DIAGNOSTICS_RELAY_E_SUCCESS) {
        SetError("Unable to retrieve diagnostics from device.\n");
    } else {
        // The top level prints without indentation, and the depth limit counts from the same
        // number, so a leftover value would shift both.
        m_nIndent = 0;
        if (node && plist_get_node_type(node) == PLIST_DICT)
            plist_dict_to_string(node, m_pszInfo, kInfoSize);
        else if (node && plist_get_node_type(node) == PLIST_ARRAY)
            plist_array_to_string(node, m_pszInfo, kInfoSize);
        result = wxString::FromUTF8(m_pszInfo);
    }
    plist_free(node);
    diagnostics_relay_goodbye(relay);
    diagnostics_relay_client_free(relay);
    return result;
}

// False has several meanings: the device says no, the value is missing or not a boolean, or the
// handshake failed. A caller that must tell these apart cannot do so from the result.
bool CiDevice::IsBackupEncrypted() {
    OpenHandleIfNeeded();
    LockdownPtr client = Handshake(*this);
    if (!client)
        return false;
    plist_t node = nullptr;
    lockdownd_get_value(client.get(), "com.apple.mobile.backup", "WillEncrypt", &node);
    PlistPtr value(node);
    uint8_t flag = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &flag);
    return flag != 0;
}

// Joins the settings of several lockdown domains into one text, in table order. A domain that
// fails or is empty is skipped together with its heading, so the text may hold fewer sections than
// the table or be empty. All sections share one buffer, and what no longer fits is cut.
wxString CiDevice::GetMoreInformation() {
    if (!EnsureInfoBuffer())
        return wxString();
    OpenHandleIfNeeded();
    LockdownPtr client = Handshake(*this);
    if (!client)
        return wxString();
    static const struct {
        const char* domain;
        const char* heading;
    } kDomains[] = {
        {"com.apple.mobile.battery", ""},
        {"com.apple.disk_usage", "<h3>Disk Usage</h3>"},
        {"com.apple.disk_usage.factory", "<h3>Disk Usage (Factory)</h3>"},
        {"com.apple.mobile.backup", "<h3>Backup Settings</h3>"},
        {"com.apple.mobile.iTunes.store", "<h3>iTunes Store</h3>"},
        {"com.apple.mobile.iTunes", "<h3>iTunes Settings</h3>"},
    };
    for (const auto& d : kDomains) {
        plist_t node = nullptr;
        // With a null key, lockdown returns the whole domain as one node instead of a single
        // value.
        lockdownd_error_t err = lockdownd_get_value(client.get(), d.domain, nullptr, &node);
        PlistPtr value(node);
        if (err != LOCKDOWN_E_SUCCESS || !node)
            continue;
        AppendFormat(m_pszInfo, kInfoSize, "%s", d.heading);
        // Entries of the domain stand one space in. A dictionary is printed directly, because
        // plist_node_to_string would first put a line break and raise the indentation to 2.
        m_nIndent = 1;
        if (plist_get_node_type(node) == PLIST_DICT)
            plist_dict_to_string(node, m_pszInfo, kInfoSize);
        else
            plist_node_to_string(node, m_pszInfo, kInfoSize);
        m_nIndent = 0;
    }
    return wxString::FromUTF8(m_pszInfo);
}

// Prints one value after the label its caller has written. Simple values end their line. A
// container ends the line too and then prints its entries one level deeper, by way of the
// dictionary or array printer, which in turn call this method for each entry.
void CiDevice::plist_node_to_string(plist_t node, char* text, size_t size) {
    if (!node)
        return;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        AppendFormat(text, size, "%s\n", b ? "true" : "false");
        break;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        AppendFormat(text, size, "%llu\n", static_cast<unsigned long long>(u));
        break;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        AppendFormat(text, size, "%f\n", d);
        break;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        // A string ends the line, while a key ends with a colon and stays on it, so that a value
        // can follow.
        AppendFormat(text, size, plist_get_node_type(node) == PLIST_STRING ? "%s\n" : "%s: ", s ? s : "");
        free(s);
        break;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The sum is made in time_t because it can exceed 32 bits: 2147483647 seconds plus the
        // offset gives 3125790847. Microseconds are not printed.
        time_t t = static_cast<time_t>(sec) + kPlistEpochOffset;
        struct tm tm;
        char stamp[64];
        if (localtime_r(&t, &tm) && strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0)
            AppendFormat(text, size, "%s\n", stamp);
        else
            AppendFormat(text, size, "\n");
        break;
    }
    case PLIST_DATA:
        // The bytes of a data value are not shown; the line after its label just ends.
        AppendFormat(text, size, "\n");
        break;
    case PLIST_ARRAY:
    case PLIST_DICT:
        AppendFormat(text, size, "\n");
        // m_nIndent serves both as the number of leading spaces and as the depth. At 254 a
        // container is still entered, which raises it to 255; one found there prints just its line
        // break, since 256 reaches the limit. This bounds the recursion for any input.
        if (m_nIndent + 1 >= kMaxPlistDepth)
            break;
        ++m_nIndent;
        if (plist_get_node_type(node) == PLIST_ARRAY)
            plist_array_to_string(node, text, size);
        else
            plist_dict_to_string(node, text, size);
        // Must match the increment above, so that the next entry of the outer container starts in
        // the same column as the one before.
        --m_nIndent;
        break;
    default:
        break;
    }
}

// Prints each entry as an indented key, a colon and the value; an array also shows its size. For a
// dictionary with A holding an array of one true, starting at indentation 0, the first line is
// "A[1]: " and the second " 0: true".
void CiDevice::plist_dict_to_string(plist_t node, char* text, size_t size) {
    if (!node || plist_get_node_type(node) != PLIST_DICT)
        return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it)
        return;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null value marks the end of the dictionary. The key is a copy that must be freed each
        // time, while the value still belongs to the dictionary and must not be.
        if (!value) {
            free(key);
            break;
        }
        AppendFormat(text, size, "%*s%s", m_nIndent, "", key ? key : "");
        if (plist_get_node_type(value) == PLIST_ARRAY)
            AppendFormat(text, size, "[%d]: ", static_cast<int>(plist_array_get_size(value)));
        else
            AppendFormat(text, size, ": ");
        free(key);
        plist_node_to_string(value, text, size);
    }
    free(it);
}

// Labels each item with its index, counted from 0. The items are borrowed from the array, so
// nothing is freed here.
void CiDevice::plist_array_to_string(plist_t node, char* text, size_t size) {
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return;
    uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        AppendFormat(text, size, "%*s%d: ", m_nIndent, "", static_cast<int>(i));
        plist_node_to_string(plist_array_get_item(node, i), text, size);
    }
}

// Reads one archive entry into memory. On 0 the caller owns *buffer and must release it with free.
// On a negative result m_szError holds the reason and both outputs are untouched, so the caller
// should set them beforehand.
int CiDevice::zip_get_contents(struct zip* zf, const char* filename, int locate_flags, char** buffer,
                               uint32_t* len) {
    const zip_uint64_t kLimit = 10485760;
    zip_int64_t index = ::zip_name_locate(zf, filename, static_cast<zip_flags_t>(locate_flags));
    if (index < 0) {
        SetError("ERROR: could not locate %s in archive!\n", filename);
        return -1;
    }
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (::zip_stat_index(zf, static_cast<zip_uint64_t>(index), 0, &zs) != 0) {
        SetError("ERROR: zip_stat_index '%s' failed!\n", filename);
        return -2;
    }
    // The size the archive states is checked before memory is reserved for it. An entry of exactly
    // 10485760 bytes still passes, and the limit also keeps the later conversion to 32 bits from
    // losing anything.
    if (zs.size > kLimit) {
        SetError("ERROR: file '%s' is too large!\n", filename);
        return -3;
    }
    zip_file_t* file = ::zip_fopen_index(zf, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        SetError("ERROR: zip_fopen '%s' failed!\n", filename);
        return -4;
    }
    // The extra byte holds a NUL, so text entries can be used as C strings; *len does not count
    // it. A read that returns fewer bytes than stated is a failure, and -5 also stands for memory
    // that could not be had.
    char* data = static_cast<char*>(malloc(zs.size + 1));
    if (!data || ::zip_fread(file, data, zs.size) != static_cast<zip_int64_t>(zs.size)) {
        free(data);
        ::zip_fclose(file);
        SetError("ERROR: zip_fread %lld bytes from '%s'\n", static_cast<long long>(zs.size), filename);
        return -5;
    }
    data[zs.size] = '\0';
    ::zip_fclose(file);
    *buffer = data;
    *len = static_cast<uint32_t>(zs.size);
    return 0;
}

// Finds the first entry that lies in a folder below "Payload/" and returns that folder's path. For
// "Payload/Some.app/Info.plist" the search for a slash starts at index 8 and finds it at 16, so
// dirLen is 17 and the path is "Payload/Some.app/" with its final slash.
int CiDevice::zip_get_app_directory(struct zip* zf, char** path) {
    static const char kPayload[] = "Payload/";
    const size_t prefix = sizeof kPayload - 1;
    zip_int64_t count = ::zip_get_num_entries(zf, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = ::zip_get_name(zf, static_cast<zip_uint64_t>(i), 0);
        // The entry "Payload/" itself has nothing after the prefix and is passed over, as is a
        // file directly below it, which has no second slash.
        if (!name || strncmp(name, kPayload, prefix) != 0 || strlen(name) < prefix + 1)
            continue;
        const char* slash = strchr(name + prefix, '/');
        if (!slash)
            continue;
        size_t dirLen = static_cast<size_t>(slash - name) + 1;
        char* dir = static_cast<char*>(malloc(dirLen + 1));
        if (!dir)
            return 1;
        memcpy(dir, name, dirLen);
        dir[dirLen] = '\0';
        // An earlier path is released first, so *path must be null or come from malloc when the
        // method is called.
        free(*path);
        *path = dir;
        // 0 requires that the archive lists the folder as an entry of its own. *path is set in
        // either case and belongs to the caller even when the result is 1.
        return ::zip_name_locate(zf, dir, 0) >= 0 ? 0 : 1;
    }
    return 1;
}

// Copies a local file to the device in pieces of at most 8192 bytes, with both files closed on
// every path. The local file is opened first, so a missing source does not touch the target. After
// a failure in the middle, the part already written stays on the device.
int CiDevice::afc_upload_file(afc_client_t afc, const char* filename, const char* dstfn) {
    FILE* in = fopen(filename, "rb");
    if (!in) {
        SetError("fopen: %s: %s\n", filename, strerror(errno));
        return -1;
    }
    uint64_t handle = 0;
    if (afc_file_open(afc, dstfn, AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS) {
        fclose(in);
        SetError("afc_file_open on '%s' failed!\n", dstfn);
        return -1;
    }
    char piece[8192];
    int result = 0;
    size_t got;
    while (result == 0 && (got = fread(piece, 1, sizeof piece, in)) > 0) {
        uint32_t total = 0;
        // The device may take less than it was offered, so the rest is sent again from where it
        // stopped: if 5000 of 8192 bytes were taken, the next call offers 3192.
        while (total < got) {
            uint32_t written = 0;
            // A write of zero bytes counts as an error even when the call reports success, because
            // total would not grow and the loop would not end.
            if (afc_file_write(afc, handle, piece + total, static_cast<uint32_t>(got - total), &written) !=
                    AFC_E_SUCCESS ||
                written == 0) {
                SetError("Error: wrote only %d of %lu\n", static_cast<int>(total),
                         static_cast<unsigned long>(got));
                result = -1;
                // Leaves just the inner loop; the outer one ends because its condition tests
                // result before it reads again.
                break;
            }
            total += written;
        }
    }
    // fread returns 0 both at the end of the file and on a read error, and ferror tells which it
    // was. Without this check, a source that broke off would pass as fully copied.
    if (result == 0 && ferror(in))
        result = -1;
    afc_file_close(afc, handle);
    fclose(in);
    return result;
}

int CiDevice::afc_upload_dir(afc_client_t, const char*, const char*) {
    return 0;
}
