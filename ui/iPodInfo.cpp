// The device information page's table, values and HTML.
#include "iPodInfo.h"

#include "itdb_device.h"
#include "itdb_sysinfo_extended.h"

// Turns a device record and its connection or volume into display strings and lays them out as one
// HTML page. CollectiPodInfo fills an iPodInfoValues first, taking the generation of an iOS device
// from this product-type table where it can and from libgpod otherwise; BuildiPodInfoPage then
// renders that struct without looking at the device again. No state is kept between calls. The
// array bound comes from the header's constant, so a new row needs that raised too, and a bound
// above the row count would leave null pairs for the look-up to read.
const wchar_t* const g_iPadiPhoneModels[kiPadiPhoneModelCount][2] = {
    {L"iPad1,1", L"iPad"},
    {L"iPad2,1", L"iPad 2 (Wi-Fi)"},
    {L"iPad2,2", L"iPad 2 (GSM)"},
    {L"iPad2,3", L"iPad 2 (CDMA)"},
    {L"iPad2,4", L"iPad 2 Wi-Fi (Rev A)"},
    {L"iPad2,5", L"iPad Mini (WiFi)"},
    {L"iPad2,6", L"iPad Mini (GSM)"},
    {L"iPad2,7", L"iPad Mini (Global)"},
    {L"iPad3,1", L"iPad 3 (Wi-Fi)"},
    {L"iPad3,2", L"iPad 3 (CDMA)"},
    {L"iPad3,3", L"iPad 3 (GSM)"},
    {L"iPad3,4", L"iPad 4 (Wi-Fi)"},
    {L"iPad3,5", L"iPad 4 (GSM)"},
    {L"iPad3,6", L"iPad 4 (Global)"},
    {L"iPad4,1", L"iPad Air (Wi-Fi)"},
    {L"iPad4,2", L"iPad Air (Cellular)"},
    {L"iPad4,3", L"iPad Air (Global)"},
    {L"iPad4,4", L"iPad Mini Retina (Wi-Fi)"},
    {L"iPad4,5", L"iPad Mini Retina (Cellular)"},
    {L"iPad4,6", L"iPad Mini Retina (Global)"},
    {L"iPad4,7", L"iPad Mini 3 (Wi-Fi)"},
    {L"iPad4,8", L"iPad Mini 3 (Cellular)"},
    {L"iPad4,9", L"iPad Mini 3 (Global)"},
    {L"iPad5,1", L"iPad Mini 4 (Wi-Fi)"},
    {L"iPad5,2", L"iPad Mini 4 (Cellular)"},
    {L"iPad5,3", L"iPad Air 2 (Wi-Fi)"},
    {L"iPad5,4", L"iPad Air 2 (Cellular)"},
    {L"iPad6,3", L"iPad Pro (9.7 inch)"},
    {L"iPad6,4", L"iPad Pro (9.7 inch)"},
    {L"iPad6,7", L"iPad Pro (12.9 inch)"},
    {L"iPad6,8", L"iPad Pro (12.9 inch)"},
    {L"iPad6,11", L"iPad 5"},
    {L"iPad6,12", L"iPad 5"},
    {L"iPad7,1", L"iPad Pro 2 (12.9 inch)"},
    {L"iPad7,2", L"iPad Pro 2 (12.9 inch)"},
    {L"iPad7,3", L"iPad Pro (10.5 inch)"},
    {L"iPad7,4", L"iPad Pro (10.5 inch)"},
    {L"iPhone1,1", L"iPhone"},
    {L"iPhone1,2", L"iPhone 3G"},
    {L"iPhone2,1", L"iPhone 3GS"},
    {L"iPhone3,1", L"iPhone 4 GSM"},
    {L"iPhone3,2", L"iPhone 4 GSM (Rev A)"},
    {L"iPhone3,3", L"iPhone 4 CDMA"},
    {L"iPhone4,1", L"iPhone 4S"},
    {L"iPhone5,1", L"iPhone 5 GSM"},
    {L"iPhone5,2", L"iPhone 5 Global"},
    {L"iPhone5,3", L"iPhone 5c GSM"},
    {L"iPhone5,4", L"iPhone 5c Global"},
    {L"iPhone6,1", L"iPhone 5s GSM"},
    {L"iPhone6,2", L"iPhone 5s Global"},
    {L"iPhone7,1", L"iPhone 6 Plus"},
    {L"iPhone7,2", L"iPhone 6"},
    {L"iPhone8,1", L"iPhone 6s"},
    {L"iPhone8,2", L"iPhone 6s Plus"},
    {L"iPhone8,4", L"iPhone SE"},
    {L"iPhone9,1", L"iPhone 7"},
    {L"iPhone9,2", L"iPhone 7 Plus"},
    {L"iPhone9,3", L"iPhone 7"},
    {L"iPhone9,4", L"iPhone 7 Plus"},
    {L"iPhone10,1", L"iPhone 8"},
    {L"iPhone10,2", L"iPhone 8 Plus"},
    {L"iPhone10,3", L"iPhone X"},
    {L"iPhone10,4", L"iPhone 8"},
    {L"iPhone10,5", L"iPhone 8 Plus"},
    {L"iPhone10,6", L"iPhone X"},
    {L"iPhone11,1", L"iPhone 8s"},
    {L"iPhone11,2", L"iPhone 8s Plus"},
    {L"iPod1,1", L"iPod Touch 1G"},
    {L"iPod2,1", L"iPod Touch 2G"},
    {L"iPod3,1", L"iPod Touch 3G"},
    {L"iPod4,1", L"iPod Touch 4G"},
    {L"iPod5,1", L"iPod Touch 5G"},
    {L"iPod7,1", L"iPod Touch 6G"},
};

// A linear scan that respects case. The empty result for an unlisted type is what lets
// CollectiPodInfo fall back to libgpod's generation name.
wxString GetiPadiPhoneModel(const wxString& productType) {
    for (const auto& row : g_iPadiPhoneModels)
        if (productType == row[0])
            return row[1];
    return wxString();
}

namespace {

// Null becomes an empty string, and so do bytes that are not valid UTF-8, because
// wxString::FromUTF8 returns an empty string for them.
wxString FromUtf8(const char* text) {
    return text ? wxString::FromUTF8(text) : wxString();
}

// Divides by 1024, so 512 megabytes give "0.50 GB".
wxString Gigabytes(double megabytes) {
    return wxString::Format("%.2f GB", megabytes / 1024.0);
}

}  // namespace

iPodInfoValues CollectiPodInfo(const Itdb_Device* device, const wxString& title,
                               const DeviceConnectionInfo* connection, const VolumeInfo* volume) {
    iPodInfoValues values;
    values.title = title;
    // This early return ignores connection and volume: serial, version, capacity and free space
    // stay "Unknown" and picture stays 0.
    if (!device) {
        // Nothing identifies a device without a record.
        values.model = "Nano";
        values.generation = "6G";
        values.videos = "Yes";
        values.photos = "Yes";
        return values;
    }
    // Points into libgpod's own table, so it is not freed here.
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device);
    values.model = FromUtf8(itdb_ipod_model_name(info->ipod_model));
    values.picture = int(info->ipod_generation);
    // The prefix test accepts model names with a suffix. The product type is read through the AFC
    // link, hence the hasFuse condition. With "iPad2,5" the generation becomes "iPad Mini (WiFi)".
    if ((values.model.StartsWith("iPad") || values.model.StartsWith("iPhone") ||
         values.model.StartsWith("iPod Touch")) &&
        connection && connection->hasFuse)
        values.generation = GetiPadiPhoneModel(connection->productType);
    // Reached by devices that skipped the table and by iOS product types missing from it.
    if (values.generation.empty())
        values.generation = FromUtf8(itdb_ipod_generation_name(info->ipod_generation));
    if (itdb_device_supports_video(device))
        values.videos = "Yes";
    if (itdb_device_supports_photo(device))
        values.photos = "Yes";
    // Must follow the look-ups above, since it overwrites their model, generation, video and photo
    // results. The picture keeps the code libgpod gave.
    if (values.model == "Invalid") {
        values.model = "Nano";
        values.generation = "6G";
        values.videos = "Yes";
        values.photos = "Yes";
    }
    // A connection takes precedence over volume, which is then not consulted. Its strings replace
    // the "Unknown" defaults even when they are empty.
    if (connection) {
        values.serial = connection->serialNumber;
        values.version = connection->productVersion;
        values.capacity = Gigabytes(connection->totalMb);
        values.freeSpace = Gigabytes(connection->freeMb);
    } else {
        if (device->sysinfo_extended) {
            values.serial =
                FromUtf8(itdb_sysinfo_properties_get_serial_number(device->sysinfo_extended));
            values.version =
                FromUtf8(itdb_sysinfo_properties_get_firmware_version(device->sysinfo_extended));
        }
        // The volume tells its size whether or not the iPod describes itself.
        if (volume && volume->measured) {
            // The shift drops to whole megabytes before the division: 8,000,000,000 bytes become
            // 7629, shown as "7.45 GB".
            values.capacity = Gigabytes(double(volume->capacityBytes >> 20));
            values.freeSpace = Gigabytes(double(volume->freeBytes >> 20));
        }
    }
    return values;
}

// One pass over the input, so the ampersands it inserts are not escaped again: A&B <1> becomes
// A&amp;B &lt;1&gt;. The single quote is covered because the page's attributes are delimited by
// it.
wxString EscapeHtml(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        switch (c.GetValue()) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

wxString BuildiPodInfoPage(const iPodInfoValues& v) {
    // Each use closes the value cell before it and opens the next one, so values must be appended
    // strictly in between. The Model cell is opened by hand and the last one is closed with the
    // table.
    const char* const row =
        "</font></td></tr><tr><td nowrap='nowrap'><strong>%s</strong></td>"
        "<td nowrap='nowrap'><font color=green>";
    // The rowspan of 9 covers the title row and the eight value rows; adding or removing a row
    // means changing it. The picture number selects the image file.
    wxString page = wxString::Format(
        "<html><body><center><font size='-1'><table width='420'><tr><td rowspan='9' "
        "width='128'><img src='images/%d.bmp' /></td><td colspan='2' bgcolor='#e5ecf9' "
        "align=center><br /><strong>",
        v.picture);
    page += EscapeHtml(v.title);
    page += "</strong><br /></td></tr><tr><td nowrap='nowrap'><strong>Model:</strong></td>"
            "<td nowrap='nowrap'><font color=green>";
    page += EscapeHtml(v.model);
    // Only the fixed label passes through Format. The value is appended afterwards, so a percent
    // sign in device text is not read as a format specifier.
    page += wxString::Format(row, "Generation:") + EscapeHtml(v.generation);
    page += wxString::Format(row, "Serial Number:") + EscapeHtml(v.serial);
    page += wxString::Format(row, "Software Version:") + EscapeHtml(v.version);
    page += wxString::Format(row, "Capacity:") + EscapeHtml(v.capacity);
    page += wxString::Format(row, "Free Space:") + EscapeHtml(v.freeSpace);
    page += wxString::Format(row, "Play Videos:") + EscapeHtml(v.videos);
    page += "</font></td></tr><tr><td nowrap='nowrap' valign=top><strong>Display "
            "Photos:</strong></td><td nowrap='nowrap' valign=top><font color=green>";
    page += EscapeHtml(v.photos);
    page += "</font></td></tr></table></font></center></body></html>";
    return page;
}
