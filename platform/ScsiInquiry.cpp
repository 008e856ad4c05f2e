// VPD inquiry through SG_IO: INQUIRY with EVPD set, 255 bytes, 10 s time-out.
#include "ScsiInquiry.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harbex::platform {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr unsigned kTimeoutMs = 10000;

}  // namespace

bool ScsiVpdInquiry(const std::string& devicePath, std::uint8_t page, VpdAnswer& answer) {
    answer.fill(0);

    // Read-only is enough for INQUIRY; non-blocking so a drive without a
    // medium (or a FIFO placed where a node was expected) does not hang us.
    const FdCloser device{::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (device.fd < 0)
        return false;
    // SG_IO's request number means something else to other drivers: send it
    // to device nodes only.
    struct stat info {};
    if (::fstat(device.fd, &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)))
        return false;

    unsigned char cdb[6] = {0x12, 0x01, page, 0x00, 0xFF, 0x00};
    unsigned char sense[18] = {};
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.cmd_len = sizeof cdb;
    request.mx_sb_len = sizeof sense;
    request.dxfer_len = static_cast<unsigned>(answer.size());
    request.dxferp = answer.data();
    request.cmdp = cdb;
    request.sbp = sense;
    request.timeout = kTimeoutMs;

    if (::ioctl(device.fd, SG_IO, &request) != 0)
        return false;
    // GOOD status with no transport or driver error.
    return (request.info & SG_INFO_OK_MASK) == SG_INFO_OK && request.status == 0 &&
           request.host_status == 0 && request.driver_status == 0;
}

}  // namespace harbex::platform
