// The connection's values for the information page. The iOS connection
// object is not linked in yet, so a connection gives nothing here and the
// page shows the device record's values.
#include "iPodInfo.h"

bool ReadConnectionInfo(CAmdConnection*, DeviceConnectionInfo*) {
    return false;
}
