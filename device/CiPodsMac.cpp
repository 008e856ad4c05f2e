// Registry of disk-mode iPods and the system-information callback that hands
// the iPod database library a registered iPod's device description.
#include "CiPodsMac.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "DeviceGlobals.h"

CiPodsMac iPodsMac;

namespace {

// Page 0xC0 lists, from byte 4 on, the pages that hold the description.
constexpr std::uint8_t kPageList = 0xC0;
constexpr std::size_t kPageHeader = 4;
constexpr std::size_t kPageDataMax = harbex::platform::VpdAnswer().size() - kPageHeader;

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void CiPodsMac::Refresh() { Refresh(Sources{}); }

void CiPodsMac::Refresh(const Sources& sources) {
    const auto disks = harbex::platform::FindAppleDisks(sources.paths);
    if (!disks)
        return;  // scan failed: every flag keeps its value

    {
        wxCriticalSectionLocker hold(g_cs);
        for (SiPodMac& pod : m_Pods)
            pod.m_nPresent = 0;
    }

    for (const harbex::platform::FoundDisk& disk : *disks) {
        if (disk.uid.empty() || !IsAscii(disk.uid) || !disk.mountPoint)
            continue;
        // The mount point goes back to the library as UTF-8, so one that is
        // not UTF-8 cannot be handed on: no usable volume.
        const wxString volume = wxString::FromUTF8(disk.mountPoint->data(), disk.mountPoint->size());
        if (volume.empty())
            continue;
        const wxString uid = wxString::FromAscii(disk.uid.c_str());

        bool known = false;
        {
            wxCriticalSectionLocker hold(g_cs);
            for (SiPodMac& pod : m_Pods) {
                if (pod.m_strUid == uid) {
                    pod.m_nPresent = 1;
                    known = true;
                    break;
                }
            }
        }
        if (known)
            continue;

        // The inquiries can take long; they run outside the lock.
        const std::string devicePath = "/dev/" + disk.name;
        SiPodMac pod;
        pod.m_strRawDevice = wxString::FromUTF8(devicePath.c_str());
        pod.m_strVolume = volume;
        pod.m_strXml = GetiPodXML(sources, devicePath);
        pod.m_strUid = uid;
        pod.m_nPresent = 1;
        pod.m_nAttached = 0;

        wxCriticalSectionLocker hold(g_cs);
        m_Pods.push_back(pod);
    }
}

wxString CiPodsMac::GetiPodXML(const Sources& sources, const std::string& devicePath) {
    if (!sources.inquire)
        return wxString();

    harbex::platform::VpdAnswer list{};
    if (!sources.inquire(devicePath, kPageList, list) || list[1] != kPageList || list[3] == 0)
        return wxString();

    // Only the page codes actually received can be read.
    const std::size_t count = std::min<std::size_t>(list[3], kPageDataMax);
    std::string data;
    for (std::size_t i = 0; i < count; ++i) {
        harbex::platform::VpdAnswer page{};
        if (!sources.inquire(devicePath, list[kPageHeader + i], page))
            break;  // what was read so far stays
        const std::size_t length = std::min<std::size_t>(page[3], kPageDataMax);
        data.append(reinterpret_cast<const char*>(page.data() + kPageHeader), length);
    }

    // The description is zero-terminated text: it ends at the first zero.
    const std::size_t zero = data.find('\0');
    if (zero != std::string::npos)
        data.resize(zero);
    return wxString::FromUTF8(data.data(), data.size());  // empty when not UTF-8
}

extern "C" int GetExtSysInfo(const char* /*mountpoint*/, const char* key, char* buffer,
                             unsigned long size) {
    const std::string keyText = key ? key : "";
    // Uids are ASCII; any other key names no entry.
    if (!IsAscii(keyText))
        return 0;
    const wxString wantedUid = wxString::FromAscii(keyText.c_str());

    wxCriticalSectionLocker hold(g_cs);
    for (const SiPodMac& pod : iPodsMac.m_Pods) {
        if (pod.m_strUid != wantedUid)
            continue;
        const auto utf8 = pod.m_strXml.utf8_str();
        const std::size_t length = std::strlen(utf8.data());
        if (buffer == nullptr || length >= size)
            return 0;
        std::memcpy(buffer, utf8.data(), length + 1);
        return 1;
    }
    return 0;
}
