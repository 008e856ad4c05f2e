// The registry of disk-mode iPods found during the run, and the callback
// through which the iPod database library asks for one's device description.
//
// Refresh() scans /sys/block and /proc/self/mountinfo and reads the
// description of a newly found iPod with SCSI inquiries. Tests fill a
// registry -- their own or the global one -- from a fake tree instead:
//
//   CiPodsMac::Sources sources;
//   sources.paths.sysfsRoot = dir / "sys";          // block/sdX, devices/...
//   sources.paths.mountinfo = dir / "mountinfo";    // a mountinfo text
//   sources.inquire = [](const std::string& device, std::uint8_t page,
//                        harbex::platform::VpdAnswer& answer) { ...; return true; };
//   iPodsMac.Refresh(sources);
//
// tests/finder_fake_ipod.h builds such a tree for one or more iPods with a
// given serial, mount point and description. Entries are never removed, so
// tests that use the global registry give each iPod a serial of its own.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "DiskFinder.h"
#include "ScsiInquiry.h"

// One iPod found during the run.
struct SiPodMac {
    wxString m_strRawDevice;  // "/dev/" + kernel name of the disk; kept only
    wxString m_strVolume;     // the mount point handed to the device library
    wxString m_strXml;        // device description; empty when unreadable
    wxString m_strUid;        // USB serial: identity and library name
    std::int32_t m_nPresent = 0;   // last refresh found it with a mounted volume
    std::int32_t m_nAttached = 0;  // the detection thread made its library
};

class CiPodsMac {
public:
    // Where a refresh looks; the defaults are the running system's.
    struct Sources {
        harbex::platform::DiskFinderPaths paths;
        harbex::platform::VpdInquiryFn inquire = harbex::platform::ScsiVpdInquiry;
    };

    // Updates the registry from the running system. Failures are silent.
    void Refresh();
    void Refresh(const Sources& sources);

    // Reads page 0xC0 of `devicePath` and the pages it lists through
    // sources.inquire; their data joined, up to the first zero byte, or
    // empty when the list cannot be read or the text is not UTF-8.
    static wxString GetiPodXML(const Sources& sources, const std::string& devicePath);

    // Entries in the order first found. Changed only under g_cs.
    std::vector<SiPodMac> m_Pods;
};

extern CiPodsMac iPodsMac;

// The device description of the disk-mode iPod whose uid is `key`, copied as
// zero-terminated UTF-8 into `buffer` of `size` bytes. 1 when copied; 0 (and
// the buffer untouched) when no entry has the key or the text with its zero
// does not fit. `mountpoint` is not used. Takes g_cs.
extern "C" int GetExtSysInfo(const char* mountpoint, const char* key, char* buffer,
                             unsigned long size);
