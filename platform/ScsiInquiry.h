// One SCSI INQUIRY of a vital-product-data page, sent through the kernel's
// SG_IO interface. Callers hold it as a VpdInquiryFn so tests can answer the
// pages themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace harbex::platform {

// The bytes one inquiry transfers (the allocation length sent is 255).
using VpdAnswer = std::array<std::uint8_t, 255>;

// Reads page `page` of the device node `devicePath` (e.g. "/dev/sdb") into
// `answer`, which is cleared first. True when the command completed with
// GOOD status; false for every failure (no such node, not a device node,
// not a SCSI device, a rejected command, a time-out after 10 seconds).
bool ScsiVpdInquiry(const std::string& devicePath, std::uint8_t page, VpdAnswer& answer);

using VpdInquiryFn =
    std::function<bool(const std::string& devicePath, std::uint8_t page, VpdAnswer& answer)>;

}  // namespace harbex::platform
