// Fuzzes the assembly of a disk-mode iPod's description from VPD pages: the
// input is the answers of successive inquiries, 255 bytes each; the first
// inquiry past the end of the input fails.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CiPodsMac.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t offset = 0;
    CiPodsMac::Sources sources;
    sources.inquire = [&](const std::string&, std::uint8_t, harbex::platform::VpdAnswer& answer) {
        answer.fill(0);
        if (offset >= size)
            return false;
        const std::size_t n = std::min(answer.size(), size - offset);
        std::memcpy(answer.data(), data + offset, n);
        offset += n;
        return true;
    };
    const wxString text = CiPodsMac::GetiPodXML(sources, "/dev/sdb");
    // Whatever came out must convert back.
    (void)text.utf8_str();
    return 0;
}
