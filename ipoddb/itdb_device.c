/* The device a database came from: its "SysInfo" and "SysInfoExtended"
 * description, the model tables, what the device can do, its thumbnail
 * formats, storage, FireWire id, byte order and music folders. */
#include <libintl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_artwork_format.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_file.h"
#include "itdb_paths.h"
#include "itdb_photodb.h"
#include "itdb_safe_write.h"
#include "itdb_sysinfo_extended.h"
#include "itdb_tzinfo.h"

/* Size of the buffer handed to GetExtSysInfo. */
#define EXT_SYSINFO_BUFFER_SIZE 65536
/* A SysInfo line longer than this is read in pieces. */
#define SYSINFO_LINE_MAX 1024
/* A SysInfo file is a few hundred bytes; anything past this is not one. */
#define SYSINFO_FILE_MAX (1024 * 1024)

struct serial_to_model
{
    const gchar *serial;       /* last three characters of a serial number */
    const gchar *model_number; /* key of the model table */
};

struct format_list
{
    const Itdb_ArtworkFormat *formats;
    gsize count;
};

struct artwork_capabilities
{
    struct format_list lists[3]; /* indexed by ItdbArtworkKind */
};

/* Model names by model code. */
static const gchar *const ipod_model_names[ITDB_IPOD_MODEL_COUNT] = {
    N_("Invalid"), /* 0 */
    N_("Unknown"), /* 1 */
    N_("Color"), /* 2 */
    N_("Color U2"), /* 3 */
    N_("Grayscale"), /* 4 */
    N_("Grayscale U2"), /* 5 */
    N_("Mini (Silver)"), /* 6 */
    N_("Mini (Blue)"), /* 7 */
    N_("Mini (Pink)"), /* 8 */
    N_("Mini (Green)"), /* 9 */
    N_("Mini (Gold)"), /* 10 */
    N_("Shuffle"), /* 11 */
    N_("Nano (White)"), /* 12 */
    N_("Nano (Black)"), /* 13 */
    N_("Video (White)"), /* 14 */
    N_("Video (Black)"), /* 15 */
    N_("Mobile (1)"), /* 16 */
    N_("Video U2"), /* 17 */
    N_("Nano (Silver)"), /* 18 */
    N_("Nano (Blue)"), /* 19 */
    N_("Nano (Green)"), /* 20 */
    N_("Nano (Pink)"), /* 21 */
    N_("Nano (Red)"), /* 22 */
    N_("Nano (Yellow)"), /* 23 */
    N_("Nano (Purple)"), /* 24 */
    N_("Nano (Orange)"), /* 25 */
    N_("iPhone"), /* 26 */
    N_("Shuffle (Silver)"), /* 27 */
    N_("Shuffle (Pink)"), /* 28 */
    N_("Shuffle (Blue)"), /* 29 */
    N_("Shuffle (Green)"), /* 30 */
    N_("Shuffle (Orange)"), /* 31 */
    N_("Shuffle (Purple)"), /* 32 */
    N_("Shuffle (Red)"), /* 33 */
    N_("Classic (Silver)"), /* 34 */
    N_("Classic (Black)"), /* 35 */
    N_("Touch (Silver)"), /* 36 */
    N_("Shuffle (Black)"), /* 37 */
    N_("iPhone (White)"), /* 38 */
    N_("iPhone (Black)"), /* 39 */
    N_("Shuffle (Gold)"), /* 40 */
    N_("Shuffle (Stainless)"), /* 41 */
    N_("iPad"), /* 42 */
};

/* Generation names by generation code. */
static const gchar *const ipod_generation_names[ITDB_IPOD_GENERATION_COUNT] = {
    N_("Unknown"), /* 0 */
    N_("Regular (1st Gen.)"), /* 1 */
    N_("Regular (2nd Gen.)"), /* 2 */
    N_("Regular (3rd Gen.)"), /* 3 */
    N_("Regular (4th Gen.)"), /* 4 */
    N_("Photo"), /* 5 */
    N_("Mobile Phones"), /* 6 */
    N_("Mini (1st Gen.)"), /* 7 */
    N_("Mini (2nd Gen.)"), /* 8 */
    N_("Shuffle (1st Gen.)"), /* 9 */
    N_("Shuffle (2nd Gen.)"), /* 10 */
    N_("Shuffle (3rd Gen.)"), /* 11 */
    N_("Nano (1st Gen.)"), /* 12 */
    N_("Nano (2nd Gen.)"), /* 13 */
    N_("Nano Video (3rd Gen.)"), /* 14 */
    N_("Nano Video (4th Gen.)"), /* 15 */
    N_("Video (1st Gen.)"), /* 16 */
    N_("Video (2nd Gen.)"), /* 17 */
    N_("Classic"), /* 18 */
    N_("Classic (2nd Gen.)"), /* 19 */
    N_("Touch"), /* 20 */
    N_("iPhone"), /* 21 */
    N_("Shuffle (4th Gen.)"), /* 22 */
    N_("Touch (2nd Gen.)"), /* 23 */
    N_("iPhone 3G"), /* 24 */
    N_("iPhone 3GS"), /* 25 */
    N_("Classic (3rd Gen.)"), /* 26 */
    N_("Nano with camera (5th Gen.)"), /* 27 */
    N_("Touch (3rd Gen.)"), /* 28 */
    N_("iPad"), /* 29 */
    N_("iPhone 4"), /* 30 */
    N_("Touch (4th Gen.)"), /* 31 */
    N_("Nano touch (6th Gen.)"), /* 32 */
};

/* The model table; a repeated model number keeps its later row. */
static const Itdb_IpodInfo ipod_info_table[] = {
    { "8513", 5, 4, 1, 20, 0, 0, NULL, NULL },
    { "8541", 5, 4, 1, 20, 0, 0, NULL, NULL },
    { "8697", 5, 4, 1, 20, 0, 0, NULL, NULL },
    { "8709", 10, 4, 1, 20, 0, 0, NULL, NULL },
    { "8737", 10, 4, 2, 20, 0, 0, NULL, NULL },
    { "8740", 10, 4, 2, 20, 0, 0, NULL, NULL },
    { "8738", 20, 4, 2, 50, 0, 0, NULL, NULL },
    { "8741", 20, 4, 2, 50, 0, 0, NULL, NULL },
    { "8976", 10, 4, 3, 20, 0, 0, NULL, NULL },
    { "8946", 15, 4, 3, 50, 0, 0, NULL, NULL },
    { "9460", 15, 4, 3, 50, 0, 0, NULL, NULL },
    { "9244", 20, 4, 3, 50, 0, 0, NULL, NULL },
    { "8948", 30, 4, 3, 50, 0, 0, NULL, NULL },
    { "9245", 40, 4, 3, 50, 0, 0, NULL, NULL },
    { "9282", 20, 4, 4, 50, 0, 0, NULL, NULL },
    { "9787", 25, 5, 4, 50, 0, 0, NULL, NULL },
    { "9268", 40, 4, 4, 50, 0, 0, NULL, NULL },
    { "9160", 4, 6, 7, 6, 0, 0, NULL, NULL },
    { "9436", 4, 7, 7, 6, 0, 0, NULL, NULL },
    { "9435", 4, 8, 7, 6, 0, 0, NULL, NULL },
    { "9434", 4, 9, 7, 6, 0, 0, NULL, NULL },
    { "9437", 4, 10, 7, 6, 0, 0, NULL, NULL },
    { "9800", 4, 6, 8, 6, 0, 0, NULL, NULL },
    { "9802", 4, 7, 8, 6, 0, 0, NULL, NULL },
    { "9804", 4, 8, 8, 6, 0, 0, NULL, NULL },
    { "9806", 4, 9, 8, 6, 0, 0, NULL, NULL },
    { "9801", 6, 6, 8, 20, 0, 0, NULL, NULL },
    { "9803", 6, 7, 8, 20, 0, 0, NULL, NULL },
    { "9805", 6, 8, 8, 20, 0, 0, NULL, NULL },
    { "9807", 6, 9, 8, 20, 0, 0, NULL, NULL },
    { "A079", 20, 2, 5, 50, 0, 0, NULL, NULL },
    { "A127", 20, 3, 5, 50, 0, 0, NULL, NULL },
    { "9829", 30, 2, 5, 50, 0, 0, NULL, NULL },
    { "9585", 40, 2, 5, 50, 0, 0, NULL, NULL },
    { "9830", 60, 2, 5, 50, 0, 0, NULL, NULL },
    { "9586", 60, 2, 5, 50, 0, 0, NULL, NULL },
    { "9724", 0.5, 11, 9, 3, 0, 0, NULL, NULL },
    { "9725", 1, 11, 9, 3, 0, 0, NULL, NULL },
    { "A546", 1, 27, 10, 3, 0, 0, NULL, NULL },
    { "A947", 1, 28, 10, 3, 0, 0, NULL, NULL },
    { "A949", 1, 29, 10, 3, 0, 0, NULL, NULL },
    { "A951", 1, 30, 10, 3, 0, 0, NULL, NULL },
    { "A953", 1, 31, 10, 3, 0, 0, NULL, NULL },
    { "C167", 1, 40, 10, 3, 0, 0, NULL, NULL },
    { "B225", 1, 27, 10, 3, 0, 0, NULL, NULL },
    { "B233", 1, 32, 10, 3, 0, 0, NULL, NULL },
    { "B231", 1, 33, 10, 3, 0, 0, NULL, NULL },
    { "B227", 1, 29, 10, 3, 0, 0, NULL, NULL },
    { "B228", 1, 29, 10, 3, 0, 0, NULL, NULL },
    { "B229", 1, 30, 10, 3, 0, 0, NULL, NULL },
    { "B518", 2, 27, 10, 3, 0, 0, NULL, NULL },
    { "B520", 2, 29, 10, 3, 0, 0, NULL, NULL },
    { "B522", 2, 30, 10, 3, 0, 0, NULL, NULL },
    { "B524", 2, 33, 10, 3, 0, 0, NULL, NULL },
    { "B526", 2, 32, 10, 3, 0, 0, NULL, NULL },
    { "C306", 2, 27, 11, 3, 0, 0, NULL, NULL },
    { "C323", 2, 37, 11, 3, 0, 0, NULL, NULL },
    { "C381", 2, 30, 11, 3, 0, 0, NULL, NULL },
    { "C384", 2, 29, 11, 3, 0, 0, NULL, NULL },
    { "C387", 2, 28, 11, 3, 0, 0, NULL, NULL },
    { "B867", 4, 27, 11, 3, 0, 0, NULL, NULL },
    { "C164", 4, 37, 11, 3, 0, 0, NULL, NULL },
    { "C303", 4, 41, 11, 3, 0, 0, NULL, NULL },
    { "C307", 4, 30, 11, 3, 0, 0, NULL, NULL },
    { "C328", 4, 29, 11, 3, 0, 0, NULL, NULL },
    { "C331", 4, 28, 11, 3, 0, 0, NULL, NULL },
    { "C584", 2, 27, 22, 3, 0, 0, NULL, NULL },
    { "C585", 2, 28, 22, 3, 0, 0, NULL, NULL },
    { "C749", 2, 31, 22, 3, 0, 0, NULL, NULL },
    { "C750", 2, 30, 22, 3, 0, 0, NULL, NULL },
    { "C751", 2, 29, 22, 3, 0, 0, NULL, NULL },
    { "A350", 1, 12, 12, 3, 0, 0, NULL, NULL },
    { "A352", 1, 13, 12, 3, 0, 0, NULL, NULL },
    { "A004", 2, 12, 12, 3, 0, 0, NULL, NULL },
    { "A099", 2, 13, 12, 3, 0, 0, NULL, NULL },
    { "A005", 4, 12, 12, 6, 0, 0, NULL, NULL },
    { "A107", 4, 13, 12, 6, 0, 0, NULL, NULL },
    { "A002", 30, 14, 16, 50, 0, 0, NULL, NULL },
    { "A146", 30, 15, 16, 50, 0, 0, NULL, NULL },
    { "A003", 60, 14, 16, 50, 0, 0, NULL, NULL },
    { "A147", 60, 15, 16, 50, 0, 0, NULL, NULL },
    { "A452", 30, 17, 16, 50, 0, 0, NULL, NULL },
    { "A444", 30, 14, 17, 50, 0, 0, NULL, NULL },
    { "A446", 30, 15, 17, 50, 0, 0, NULL, NULL },
    { "A664", 30, 17, 17, 50, 0, 0, NULL, NULL },
    { "A448", 80, 14, 17, 50, 0, 0, NULL, NULL },
    { "A450", 80, 15, 17, 50, 0, 0, NULL, NULL },
    { "A477", 2, 18, 13, 3, 0, 0, NULL, NULL },
    { "A426", 4, 18, 13, 6, 0, 0, NULL, NULL },
    { "A428", 4, 19, 13, 6, 0, 0, NULL, NULL },
    { "A487", 4, 20, 13, 6, 0, 0, NULL, NULL },
    { "A489", 4, 21, 13, 6, 0, 0, NULL, NULL },
    { "A725", 4, 22, 13, 6, 0, 0, NULL, NULL },
    { "A726", 8, 22, 13, 6, 0, 0, NULL, NULL },
    { "A497", 8, 13, 13, 14, 0, 0, NULL, NULL },
    { "E436", 40, 4, 4, 50, 0, 0, NULL, NULL },
    { "S492", 30, 2, 5, 50, 0, 0, NULL, NULL },
    { "B029", 80, 34, 18, 50, 0, 0, NULL, NULL },
    { "B147", 80, 35, 18, 50, 0, 0, NULL, NULL },
    { "B145", 160, 34, 18, 50, 0, 0, NULL, NULL },
    { "B150", 160, 35, 18, 50, 0, 0, NULL, NULL },
    { "B562", 120, 34, 19, 50, 0, 0, NULL, NULL },
    { "B565", 120, 35, 19, 50, 0, 0, NULL, NULL },
    { "C293", 160, 34, 26, 50, 0, 0, NULL, NULL },
    { "C297", 160, 35, 26, 50, 0, 0, NULL, NULL },
    { "A978", 4, 18, 14, 6, 0, 0, NULL, NULL },
    { "A980", 8, 18, 14, 14, 0, 0, NULL, NULL },
    { "B261", 8, 13, 14, 14, 0, 0, NULL, NULL },
    { "B249", 8, 19, 14, 14, 0, 0, NULL, NULL },
    { "B253", 8, 20, 14, 14, 0, 0, NULL, NULL },
    { "B257", 8, 22, 14, 14, 0, 0, NULL, NULL },
    { "B480", 4, 18, 15, 14, 0, 0, NULL, NULL },
    { "B651", 4, 19, 15, 14, 0, 0, NULL, NULL },
    { "B654", 4, 21, 15, 14, 0, 0, NULL, NULL },
    { "B657", 4, 24, 15, 14, 0, 0, NULL, NULL },
    { "B660", 4, 25, 15, 14, 0, 0, NULL, NULL },
    { "B663", 4, 20, 15, 14, 0, 0, NULL, NULL },
    { "B666", 4, 23, 15, 14, 0, 0, NULL, NULL },
    { "B669", 4, 22, 15, 14, 0, 0, NULL, NULL },
    { "B672", 4, 13, 15, 14, 0, 0, NULL, NULL },
    { "B598", 8, 18, 15, 14, 0, 0, NULL, NULL },
    { "B732", 8, 19, 15, 14, 0, 0, NULL, NULL },
    { "B735", 8, 21, 15, 14, 0, 0, NULL, NULL },
    { "B739", 8, 24, 15, 14, 0, 0, NULL, NULL },
    { "B742", 8, 25, 15, 14, 0, 0, NULL, NULL },
    { "B745", 8, 20, 15, 14, 0, 0, NULL, NULL },
    { "B748", 8, 23, 15, 14, 0, 0, NULL, NULL },
    { "B751", 8, 22, 15, 14, 0, 0, NULL, NULL },
    { "B754", 8, 13, 15, 14, 0, 0, NULL, NULL },
    { "B903", 16, 18, 15, 14, 0, 0, NULL, NULL },
    { "B905", 16, 19, 15, 14, 0, 0, NULL, NULL },
    { "B907", 16, 21, 15, 14, 0, 0, NULL, NULL },
    { "B909", 16, 24, 15, 14, 0, 0, NULL, NULL },
    { "B911", 16, 25, 15, 14, 0, 0, NULL, NULL },
    { "B913", 16, 20, 15, 14, 0, 0, NULL, NULL },
    { "B915", 16, 23, 15, 14, 0, 0, NULL, NULL },
    { "B917", 16, 22, 15, 14, 0, 0, NULL, NULL },
    { "B918", 16, 13, 15, 14, 0, 0, NULL, NULL },
    { "C027", 8, 18, 27, 14, 0, 0, NULL, NULL },
    { "C031", 8, 13, 27, 14, 0, 0, NULL, NULL },
    { "C034", 8, 24, 27, 14, 0, 0, NULL, NULL },
    { "C037", 8, 19, 27, 14, 0, 0, NULL, NULL },
    { "C040", 8, 20, 27, 14, 0, 0, NULL, NULL },
    { "C043", 8, 23, 27, 14, 0, 0, NULL, NULL },
    { "C046", 8, 25, 27, 14, 0, 0, NULL, NULL },
    { "C049", 8, 22, 27, 14, 0, 0, NULL, NULL },
    { "C050", 8, 21, 27, 14, 0, 0, NULL, NULL },
    { "C060", 16, 18, 27, 14, 0, 0, NULL, NULL },
    { "C062", 16, 13, 27, 14, 0, 0, NULL, NULL },
    { "C064", 16, 24, 27, 14, 0, 0, NULL, NULL },
    { "C066", 16, 19, 27, 14, 0, 0, NULL, NULL },
    { "C068", 16, 20, 27, 14, 0, 0, NULL, NULL },
    { "C070", 16, 23, 27, 14, 0, 0, NULL, NULL },
    { "C072", 16, 25, 27, 14, 0, 0, NULL, NULL },
    { "C074", 16, 22, 27, 14, 0, 0, NULL, NULL },
    { "C075", 16, 21, 27, 14, 0, 0, NULL, NULL },
    { "C525", 8, 18, 32, 14, 0, 0, NULL, NULL },
    { "C688", 8, 13, 32, 14, 0, 0, NULL, NULL },
    { "C689", 8, 19, 32, 14, 0, 0, NULL, NULL },
    { "C690", 8, 20, 32, 14, 0, 0, NULL, NULL },
    { "C691", 8, 25, 32, 14, 0, 0, NULL, NULL },
    { "C692", 8, 21, 32, 14, 0, 0, NULL, NULL },
    { "C693", 8, 22, 32, 14, 0, 0, NULL, NULL },
    { "C526", 16, 18, 32, 14, 0, 0, NULL, NULL },
    { "C694", 16, 13, 32, 14, 0, 0, NULL, NULL },
    { "C695", 16, 19, 32, 14, 0, 0, NULL, NULL },
    { "C696", 16, 20, 32, 14, 0, 0, NULL, NULL },
    { "C697", 16, 25, 32, 14, 0, 0, NULL, NULL },
    { "C698", 16, 21, 32, 14, 0, 0, NULL, NULL },
    { "C699", 16, 22, 32, 14, 0, 0, NULL, NULL },
    { "A623", 8, 36, 20, 50, 0, 0, NULL, NULL },
    { "A624", 8, 36, 20, 50, 0, 0, NULL, NULL },
    { "A839", 8, 36, 20, 50, 0, 0, NULL, NULL },
    { "A627", 16, 36, 20, 50, 0, 0, NULL, NULL },
    { "A628", 16, 36, 20, 50, 0, 0, NULL, NULL },
    { "B376", 32, 36, 20, 50, 0, 0, NULL, NULL },
    { "B525", 8, 36, 23, 50, 0, 0, NULL, NULL },
    { "B528", 8, 36, 23, 50, 0, 0, NULL, NULL },
    { "B529", 8, 36, 23, 50, 0, 0, NULL, NULL },
    { "B531", 16, 36, 23, 50, 0, 0, NULL, NULL },
    { "B532", 16, 36, 23, 50, 0, 0, NULL, NULL },
    { "B533", 32, 36, 23, 50, 0, 0, NULL, NULL },
    { "B534", 32, 36, 23, 50, 0, 0, NULL, NULL },
    { "C086", 8, 36, 23, 50, 0, 0, NULL, NULL },
    { "C008", 32, 36, 28, 50, 0, 0, NULL, NULL },
    { "C011", 64, 36, 28, 50, 0, 0, NULL, NULL },
    { "C540", 8, 36, 31, 50, 0, 0, NULL, NULL },
    { "C544", 32, 36, 31, 50, 0, 0, NULL, NULL },
    { "C547", 64, 36, 31, 50, 0, 0, NULL, NULL },
    { "A501", 4, 26, 21, 50, 0, 0, NULL, NULL },
    { "A712", 8, 26, 21, 50, 0, 0, NULL, NULL },
    { "B384", 16, 26, 21, 50, 0, 0, NULL, NULL },
    { "B046", 8, 39, 24, 50, 0, 0, NULL, NULL },
    { "B489", 8, 39, 24, 50, 0, 0, NULL, NULL },
    { "C176", 8, 39, 24, 50, 0, 0, NULL, NULL },
    { "B500", 16, 38, 24, 50, 0, 0, NULL, NULL },
    { "B501", 16, 38, 24, 50, 0, 0, NULL, NULL },
    { "B632", 16, 38, 24, 50, 0, 0, NULL, NULL },
    { "B705", 16, 38, 24, 50, 0, 0, NULL, NULL },
    { "B499", 16, 38, 24, 50, 0, 0, NULL, NULL },
    { "B048", 16, 39, 24, 50, 0, 0, NULL, NULL },
    { "B496", 16, 39, 24, 50, 0, 0, NULL, NULL },
    { "B715", 16, 39, 25, 50, 0, 0, NULL, NULL },
    { "B735", 16, 39, 25, 50, 0, 0, NULL, NULL },
    { "C131", 16, 39, 25, 50, 0, 0, NULL, NULL },
    { "C132", 16, 38, 25, 50, 0, 0, NULL, NULL },
    { "B716", 16, 38, 25, 50, 0, 0, NULL, NULL },
    { "B736", 16, 38, 25, 50, 0, 0, NULL, NULL },
    { "C133", 32, 39, 25, 50, 0, 0, NULL, NULL },
    { "C137", 32, 39, 25, 50, 0, 0, NULL, NULL },
    { "B717", 32, 39, 25, 50, 0, 0, NULL, NULL },
    { "B737", 32, 39, 25, 50, 0, 0, NULL, NULL },
    { "C134", 32, 38, 25, 50, 0, 0, NULL, NULL },
    { "B718", 32, 38, 25, 50, 0, 0, NULL, NULL },
    { "B738", 32, 38, 25, 50, 0, 0, NULL, NULL },
    { "C318", 16, 39, 30, 50, 0, 0, NULL, NULL },
    { "C603", 16, 39, 30, 50, 0, 0, NULL, NULL },
    { "C319", 32, 39, 30, 50, 0, 0, NULL, NULL },
    { "C605", 32, 39, 30, 50, 0, 0, NULL, NULL },
    { "B292", 16, 42, 29, 50, 0, 0, NULL, NULL },
    { "B293", 32, 42, 29, 50, 0, 0, NULL, NULL },
    { "B294", 64, 42, 29, 50, 0, 0, NULL, NULL },
    { "C349", 16, 42, 29, 50, 0, 0, NULL, NULL },
    { "C496", 32, 42, 29, 50, 0, 0, NULL, NULL },
    { "C497", 64, 42, 29, 50, 0, 0, NULL, NULL },
    { "mobile1", -1, 16, 6, 6, 0, 0, NULL, NULL },
    { "iTouch1", -1, 36, 20, 50, 0, 0, NULL, NULL },
    { "iPhone1", -1, 26, 21, 50, 0, 0, NULL, NULL },
    { "iPad1", -1, 42, 29, 50, 0, 0, NULL, NULL },
    { NULL, 0, 0, 0, 0, 0, 0, NULL, NULL }
};

/* Serial-number suffix -> model number; a repeated suffix keeps its later pair. */
static const struct serial_to_model serial_table[] = {
    { "LG6", "8541" }, { "NAM", "8541" }, { "MJ2", "8541" }, { "ML1", "8709" },
    { "MME", "8709" }, { "MMB", "8737" }, { "MMC", "8738" }, { "NGE", "8740" },
    { "NGH", "8740" }, { "MMF", "8741" }, { "NLW", "8946" }, { "NRH", "8976" },
    { "QQF", "9460" }, { "PQ5", "9244" }, { "PNT", "9244" }, { "NLY", "8948" },
    { "NM7", "8948" }, { "PNU", "9245" }, { "PS9", "9282" }, { "Q8U", "9282" },
    { "V9V", "9787" }, { "S2X", "9787" }, { "PQ7", "9268" }, { "TDU", "A079" },
    { "TDS", "A079" }, { "TM2", "A127" }, { "SAZ", "9830" }, { "SB1", "9830" },
    { "SAY", "9829" }, { "R5Q", "9585" }, { "R5R", "9586" }, { "R5T", "9586" },
    { "PFW", "9160" }, { "PRC", "9160" }, { "QKL", "9436" }, { "QKQ", "9436" },
    { "QKK", "9435" }, { "QKP", "9435" }, { "QKJ", "9434" }, { "QKN", "9434" },
    { "QKM", "9437" }, { "QKR", "9437" }, { "S41", "9800" }, { "S4C", "9800" },
    { "S43", "9802" }, { "S4E", "9802" }, { "S45", "9804" }, { "S46", "9805" },
    { "S4G", "9804" }, { "S4H", "9805" }, { "S47", "9806" }, { "S4J", "9806" },
    { "S42", "9801" }, { "S44", "9803" }, { "S4F", "9803" }, { "S48", "9807" },
    { "S4K", "9807" }, { "RS9", "9724" }, { "QGV", "9724" }, { "TSX", "9724" },
    { "PFV", "9724" }, { "R80", "9724" }, { "RSA", "9725" }, { "TSY", "9725" },
    { "C60", "9725" }, { "VTE", "A546" }, { "VTF", "A546" }, { "XQ5", "A947" },
    { "XQS", "A947" }, { "XQU", "A947" }, { "XQV", "A949" }, { "XQX", "A949" },
    { "YX7", "A949" }, { "XQY", "A951" }, { "XR0", "A951" }, { "YX8", "A951" },
    { "YXJ", "B522" }, { "1ZM", "B522" }, { "XR1", "A953" }, { "XR3", "A953" },
    { "YXA", "B233" }, { "YXL", "B526" }, { "1ZR", "B526" }, { "YX6", "B225" },
    { "YXG", "B518" }, { "1ZH", "B518" }, { "YX7", "B228" }, { "YXH", "B520" },
    { "1ZK", "B520" }, { "YX9", "B225" }, { "YXK", "B524" }, { "1ZP", "B524" },
    { "8CQ", "C167" }, { "UNA", "A350" }, { "UNB", "A350" }, { "UPR", "A352" },
    { "UPS", "A352" }, { "SZB", "A004" }, { "SZV", "A004" }, { "SZW", "A004" },
    { "SZC", "A005" }, { "SZT", "A005" }, { "TJT", "A099" }, { "TJU", "A099" },
    { "TK2", "A107" }, { "TK3", "A107" }, { "VQ5", "A477" }, { "VQ6", "A477" },
    { "V8T", "A426" }, { "V8U", "A426" }, { "V8W", "A428" }, { "V8X", "A428" },
    { "VQH", "A487" }, { "VQJ", "A487" }, { "VQK", "A489" }, { "VQL", "A489" },
    { "VKL", "A489" }, { "WL2", "A725" }, { "WL3", "A725" }, { "X9A", "A726" },
    { "X9B", "A726" }, { "VQT", "A497" }, { "VQU", "A497" }, { "Y0P", "A978" },
    { "Y0R", "A980" }, { "YXR", "B249" }, { "YXV", "B257" }, { "YXT", "B253" },
    { "YXX", "B261" }, { "SZ9", "A002" }, { "WEC", "A002" }, { "WED", "A002" },
    { "WEG", "A002" }, { "WEH", "A002" }, { "WEL", "A002" }, { "TXK", "A146" },
    { "TXM", "A146" }, { "WEE", "A146" }, { "WEF", "A146" }, { "WEJ", "A146" },
    { "WEK", "A146" }, { "SZA", "A003" }, { "SZU", "A003" }, { "TXL", "A147" },
    { "TXN", "A147" }, { "UK8", "A452" }, { "WEM", "A452" }, { "V9K", "A444" },
    { "V9L", "A444" }, { "WU9", "A444" }, { "VQM", "A446" }, { "V9M", "A446" },
    { "V9N", "A446" }, { "WEE", "A446" }, { "V9P", "A448" }, { "V9Q", "A448" },
    { "V9R", "A450" }, { "V9S", "A450" }, { "V95", "A450" }, { "V96", "A450" },
    { "WUA", "A450" }, { "WUC", "A450" }, { "W9G", "A664" }, { "Y5N", "B029" },
    { "YMV", "B147" }, { "YMU", "B145" }, { "YMX", "B150" }, { "2C5", "B562" },
    { "2C7", "B565" }, { "9ZS", "C293" }, { "9ZU", "C297" }, { "37P", "B663" },
    { "37Q", "B666" }, { "37G", "B651" }, { "37H", "B654" }, { "1P1", "B480" },
    { "37K", "B657" }, { "37L", "B660" }, { "37S", "B669" }, { "4S5", "B672" },
    { "4M7", "B480" }, { "4RL", "B651" }, { "4RM", "B654" }, { "4RS", "B657" },
    { "4RY", "B660" }, { "4S0", "B663" }, { "4S4", "B666" }, { "2ME", "B598" },
    { "3QS", "B732" }, { "3QT", "B735" }, { "3QU", "B739" }, { "3QW", "B742" },
    { "3QX", "B745" }, { "3QY", "B748" }, { "3R0", "B754" }, { "3QZ", "B751" },
    { "5B7", "B903" }, { "5B8", "B905" }, { "5B9", "B907" }, { "5BA", "B909" },
    { "5BB", "B911" }, { "5BC", "B913" }, { "5BD", "B915" }, { "5BE", "B917" },
    { "5BF", "B918" }, { "71V", "C027" }, { "71Y", "C031" }, { "721", "C034" },
    { "726", "C037" }, { "72A", "C040" }, { "72D", "C043" }, { "72F", "C046" },
    { "72K", "C049" }, { "72L", "C050" }, { "72Q", "C060" }, { "72R", "C062" },
    { "72S", "C064" }, { "72X", "C066" }, { "734", "C068" }, { "738", "C070" },
    { "739", "C072" }, { "73A", "C074" }, { "73B", "C075" }, { "CMN", "C525" },
    { "DVX", "C688" }, { "DVY", "C689" }, { "DW0", "C690" }, { "DW1", "C691" },
    { "DW2", "C692" }, { "DW3", "C693" }, { "CMP", "C526" }, { "DW4", "C694" },
    { "DW5", "C695" }, { "DW6", "C696" }, { "DW7", "C697" }, { "DW8", "C698" },
    { "DW9", "C699" }, { "A1S", "C306" }, { "0NJ", "C306" }, { "6FB", "C306" },
    { "A78", "C323" }, { "890", "C323" }, { "6FC", "C323" }, { "ALB", "C381" },
    { "ALD", "C384" }, { "ALG", "C387" }, { "4NZ", "B867" }, { "6FP", "B867" },
    { "891", "C164" }, { "6FQ", "C164" }, { "A1L", "C303" }, { "A1U", "C307" },
    { "A7B", "C328" }, { "A7D", "C331" }, { "CMJ", "C584" }, { "CMK", "C585" },
    { "FDM", "C749" }, { "FDN", "C750" }, { "FDP", "C751" }, { "W4N", "A623" },
    { "W4T", "A627" }, { "0JW", "B376" }, { "201", "B528" }, { "203", "B531" },
    { "75J", "C086" }, { "6K2", "C008" }, { "6K4", "C011" }, { "CP7", "C540" },
    { "CP9", "C544" }, { "CPC", "C547" }, { "VR0", "A501" }, { "WH8", "A712" },
    { "0KH", "B384" }, { "Y7H", "B046" }, { "Y7K", "B496" }, { "3NP", "C131" },
    { "3NR", "C133" }, { "3NQ", "C132" }, { "3NS", "C134" }, { "A4S", "C603" },
    { "A4T", "C605" }, { "DZZ", "C604" }, { "E00", "C606" }, { "Z38", "B292" },
    { "Z39", "B293" }, { "Z3A", "B294" }, { "1R3", "B489" }, { "1R4", "B500" },
};

/* Built-in thumbnail formats. */
static const Itdb_ArtworkFormat formats_l1[] = {
    { .format_id = 1017, .render_width = 56, .render_height = 56, .pixel_format = 4 },
    { .format_id = 1016, .render_width = 140, .render_height = 140, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l2[] = {
    { .format_id = 1009, .render_width = 42, .render_height = 30, .pixel_format = 4 },
    { .format_id = 1015, .render_width = 130, .render_height = 88, .pixel_format = 4 },
    { .format_id = 1013, .render_width = 220, .render_height = 176, .pixel_format = 7 },
    { .format_id = 1019, .render_width = 720, .render_height = 480, .pixel_format = 1 },
};
static const Itdb_ArtworkFormat formats_l3[] = {
    { .format_id = 1028, .render_width = 100, .render_height = 100, .pixel_format = 4 },
    { .format_id = 1029, .render_width = 200, .render_height = 200, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l4[] = {
    { .format_id = 1036, .render_width = 50, .render_height = 41, .pixel_format = 4 },
    { .format_id = 1015, .render_width = 130, .render_height = 88, .pixel_format = 4 },
    { .format_id = 1024, .render_width = 320, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1019, .render_width = 720, .render_height = 480, .pixel_format = 1 },
};
static const Itdb_ArtworkFormat formats_l5[] = {
    { .format_id = 1031, .render_width = 42, .render_height = 42, .pixel_format = 4 },
    { .format_id = 1027, .render_width = 100, .render_height = 100, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l6[] = {
    { .format_id = 1032, .render_width = 42, .render_height = 37, .pixel_format = 4 },
    { .format_id = 1023, .render_width = 176, .render_height = 132, .pixel_format = 6 },
};
static const Itdb_ArtworkFormat formats_l7[] = {
    { .format_id = 1061, .render_width = 56, .render_height = 56, .pixel_format = 4 },
    { .format_id = 1055, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1068, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1060, .render_width = 320, .render_height = 320, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l8[] = {
    { .format_id = 1067, .render_width = 720, .render_height = 480, .pixel_format = 2 },
    { .format_id = 1024, .render_width = 320, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1066, .render_width = 64, .render_height = 64, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l9[] = {
    { .format_id = 1055, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1029, .render_width = 200, .render_height = 200, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l10[] = {
    { .format_id = 1055, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1068, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1071, .render_width = 240, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1074, .render_width = 50, .render_height = 50, .pixel_format = 4 },
    { .format_id = 1078, .render_width = 80, .render_height = 80, .pixel_format = 4 },
    { .format_id = 1084, .render_width = 240, .render_height = 240, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l11[] = {
    { .format_id = 1024, .render_width = 320, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1066, .render_width = 64, .render_height = 64, .pixel_format = 4 },
    { .format_id = 1079, .render_width = 80, .render_height = 80, .pixel_format = 4 },
    { .format_id = 1083, .render_width = 240, .render_height = 320, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l12[] = {
    { .format_id = 1071, .render_width = 240, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1056, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1078, .render_width = 80, .render_height = 80, .pixel_format = 4 },
    { .format_id = 1073, .render_width = 240, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1074, .render_width = 50, .render_height = 50, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l13[] = {
    { .format_id = 1056, .render_width = 128, .render_height = 128, .pixel_format = 4 },
    { .format_id = 1078, .render_width = 80, .render_height = 80, .pixel_format = 4 },
    { .format_id = 1073, .render_width = 240, .render_height = 240, .pixel_format = 4 },
    { .format_id = 1074, .render_width = 50, .render_height = 50, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l14[] = {
    { .format_id = 1087, .render_width = 384, .render_height = 384, .pixel_format = 4 },
    { .format_id = 1079, .render_width = 80, .render_height = 80, .pixel_format = 4 },
    { .format_id = 1066, .render_width = 64, .render_height = 64, .pixel_format = 4 },
};
static const Itdb_ArtworkFormat formats_l15[] = {
    { .format_id = 3001, .render_width = 256, .render_height = 256, .pixel_format = 12 },
    { .format_id = 3002, .render_width = 128, .render_height = 128, .pixel_format = 12 },
    { .format_id = 3003, .render_width = 64, .render_height = 64, .pixel_format = 12 },
    { .format_id = 3005, .render_width = 320, .render_height = 320, .pixel_format = 8 },
    { .format_id = 3006, .render_width = 56, .render_height = 56, .pixel_format = 8, .padding = 8192 },
    { .format_id = 3007, .render_width = 88, .render_height = 88, .pixel_format = 8, .padding = 16384 },
};
static const Itdb_ArtworkFormat formats_l16[] = {
    { .format_id = 3004, .render_width = 56, .render_height = 55, .pixel_format = 8, .padding = 8192, .crop = TRUE },
    { .format_id = 3011, .render_width = 80, .render_height = 79, .pixel_format = 8, .crop = TRUE },
    { .format_id = 3009, .render_width = 160, .render_height = 120, .pixel_format = 8 },
    { .format_id = 3008, .render_width = 640, .render_height = 480, .pixel_format = 8 },
};
static const Itdb_ArtworkFormat formats_l17[] = {
    { .format_id = 2002, .render_width = 50, .render_height = 50, .pixel_format = 6 },
    { .format_id = 2003, .render_width = 150, .render_height = 150, .pixel_format = 6 },
};

#define FORMAT_LIST(l) { l, G_N_ELEMENTS (l) }
#define NO_FORMATS { NULL, 0 }

/* Cover-art, photo and chapter-image formats by generation code. */
static const struct artwork_capabilities artwork_capabilities[ITDB_IPOD_GENERATION_COUNT] = {
    [5] = { { FORMAT_LIST (formats_l1), FORMAT_LIST (formats_l2), NO_FORMATS } },
    [6] = { { FORMAT_LIST (formats_l17), NO_FORMATS, NO_FORMATS } },
    [12] = { { FORMAT_LIST (formats_l5), FORMAT_LIST (formats_l6), NO_FORMATS } },
    [13] = { { FORMAT_LIST (formats_l5), FORMAT_LIST (formats_l6), NO_FORMATS } },
    [14] = { { FORMAT_LIST (formats_l7), FORMAT_LIST (formats_l8), FORMAT_LIST (formats_l9) } },
    [15] = { { FORMAT_LIST (formats_l10), FORMAT_LIST (formats_l11), FORMAT_LIST (formats_l12) } },
    [16] = { { FORMAT_LIST (formats_l3), FORMAT_LIST (formats_l4), NO_FORMATS } },
    [17] = { { FORMAT_LIST (formats_l3), FORMAT_LIST (formats_l4), NO_FORMATS } },
    [18] = { { FORMAT_LIST (formats_l7), FORMAT_LIST (formats_l8), FORMAT_LIST (formats_l9) } },
    [19] = { { FORMAT_LIST (formats_l7), FORMAT_LIST (formats_l8), FORMAT_LIST (formats_l9) } },
    [20] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [21] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [23] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [24] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [25] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [26] = { { FORMAT_LIST (formats_l7), FORMAT_LIST (formats_l8), FORMAT_LIST (formats_l9) } },
    [27] = { { FORMAT_LIST (formats_l13), FORMAT_LIST (formats_l14), NO_FORMATS } },
    [28] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [29] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [30] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [31] = { { FORMAT_LIST (formats_l15), FORMAT_LIST (formats_l16), NO_FORMATS } },
    [32] = { { FORMAT_LIST (formats_l13), FORMAT_LIST (formats_l14), NO_FORMATS } },
};

static const Itdb_IpodInfo ipod_info_invalid = {
    "Invalid", 0, ITDB_IPOD_MODEL_INVALID, ITDB_IPOD_GENERATION_UNKNOWN, 0, 0, 0, NULL, NULL
};
static const Itdb_IpodInfo ipod_info_unknown = {
    "Unknown", 0, ITDB_IPOD_MODEL_UNKNOWN, ITDB_IPOD_GENERATION_UNKNOWN, 0, 0, 0, NULL, NULL
};

/* ---------------------------------------------------------------------------
 * Lookup tables, built once per process and read-only afterwards. They hold
 * no copies of the strings and are never freed. */

struct lookup_tables
{
    GHashTable *by_model_number; /* model number -> row */
    GHashTable *by_serial;       /* serial suffix -> row */
};

static const struct lookup_tables *
get_lookup_tables (void)
{
    static struct lookup_tables tables;
    static gsize built = 0;

    if (g_once_init_enter (&built)) {
        tables.by_model_number = g_hash_table_new (g_str_hash, g_str_equal);
        for (const Itdb_IpodInfo *row = ipod_info_table; row->model_number; ++row)
            g_hash_table_insert (tables.by_model_number, (gpointer) row->model_number,
                                 (gpointer) row);

        tables.by_serial = g_hash_table_new (g_str_hash, g_str_equal);
        for (gsize i = 0; i < G_N_ELEMENTS (serial_table); ++i) {
            const struct serial_to_model *pair = &serial_table[i];
            gpointer row = g_hash_table_lookup (tables.by_model_number, pair->model_number);
            if (!row) {
                g_warning ("Inconsistent ipod model tables, model info is missing for %s (serial %s)",
                           pair->model_number, pair->serial);
                continue;
            }
            g_hash_table_insert (tables.by_serial, (gpointer) pair->serial, row);
        }
        g_once_init_leave (&built, 1);
    }
    return &tables;
}

const Itdb_IpodInfo *
itdb_info_get_ipod_info_table (void)
{
    return ipod_info_table;
}

const Itdb_IpodInfo *
itdb_ipod_info_from_serial (const gchar *serial)
{
    g_return_val_if_fail (serial != NULL, NULL);

    /* Real devices pad the serial with blanks; the suffix is taken from the
     * serial without its surrounding white space. */
    while (g_ascii_isspace (*serial))
        ++serial;
    gsize len = strlen (serial);
    while (len > 0 && g_ascii_isspace (serial[len - 1]))
        --len;
    if (len < 3)
        return NULL;
    gchar suffix[4];
    memcpy (suffix, serial + len - 3, 3);
    suffix[3] = '\0';
    return g_hash_table_lookup (get_lookup_tables ()->by_serial, suffix);
}

const Itdb_IpodInfo *
get_ipod_info_from_model_number (const gchar *model_number)
{
    g_return_val_if_fail (model_number != NULL, NULL);

    /* "MA450" and "xA450" both name "A450"; "xiPhone1" names "iPhone1". */
    if (g_ascii_isalpha (model_number[0]))
        ++model_number;
    return g_hash_table_lookup (get_lookup_tables ()->by_model_number, model_number);
}

const gchar *
itdb_ipod_model_name (Itdb_IpodModel model)
{
    if ((gint) model < 0 || (gint) model >= ITDB_IPOD_MODEL_COUNT)
        return NULL;
    return gettext (ipod_model_names[model]);
}

const gchar *
itdb_ipod_generation_name (Itdb_IpodGeneration generation)
{
    if ((gint) generation < 0 || (gint) generation >= ITDB_IPOD_GENERATION_COUNT)
        return NULL;
    return gettext (ipod_generation_names[generation]);
}

const Itdb_IpodInfo *
itdb_device_get_ipod_info (const Itdb_Device *device)
{
    g_return_val_if_fail (device, &ipod_info_invalid);

    const Itdb_IpodInfo *info = NULL;
    if (device->serial_number) {
        info = itdb_ipod_info_from_serial (device->serial_number);
        if (info)
            return info;
    }
    /* A description without "SerialNumber" is ordinary device data, not a
     * caller's mistake: it finds nothing here and raises no critical. */
    const gchar *extended_serial =
        device->sysinfo_extended
            ? itdb_sysinfo_properties_get_serial_number (device->sysinfo_extended)
            : NULL;
    if (extended_serial) {
        info = itdb_ipod_info_from_serial (extended_serial);
        if (info)
            return info;
    }
    if (device->fallback_model && device->model_number) {
        info = get_ipod_info_from_model_number (device->model_number);
        if (!info)
            info = get_ipod_info_from_model_number (device->fallback_model);
        if (info)
            return info;
    }

    g_return_val_if_fail (device->sysinfo, &ipod_info_invalid);
    const gchar *model = g_hash_table_lookup (device->sysinfo, "ModelNumStr");
    if (model) {
        info = get_ipod_info_from_model_number (model);
        return info ? info : &ipod_info_unknown;
    }
    return &ipod_info_invalid;
}

/* ---------------------------------------------------------------------------
 * Record and mount point */

Itdb_Device *
itdb_device_new (void)
{
    Itdb_Device *device = g_new0 (Itdb_Device, 1);
    device->sysinfo = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
    device->sysinfo_changed = FALSE;
    return device;
}

void
itdb_device_free (Itdb_Device *device)
{
    if (!device)
        return;
    g_free (device->mountpoint);
    if (device->sysinfo)
        g_hash_table_destroy (device->sysinfo);
    if (device->sysinfo_extended)
        itdb_sysinfo_properties_free (device->sysinfo_extended);
    /* serial_number, fallback_model, model_number and sysinfo_key belong to
     * the caller. */
    g_free (device);
}

void
itdb_device_set_mountpoint (Itdb_Device *device, const gchar *mountpoint)
{
    g_return_if_fail (device);

    g_free (device->mountpoint);
    device->mountpoint = g_strdup (mountpoint);
    if (mountpoint) {
        itdb_device_read_sysinfo (device);
        itdb_device_read_timezone_shift (device);
    }
}

/* ---------------------------------------------------------------------------
 * SysInfo and SysInfoExtended */

/* One "key: value" line of SysInfo, newline already dropped. */
static void
parse_sysinfo_line (Itdb_Device *device, gchar *line)
{
    gchar *colon = strchr (line, ':');
    if (!colon || colon == line)
        return;
    *colon = '\0';
    gchar *value = g_strstrip (colon + 1);
    itdb_device_set_sysinfo (device, line, value);
}

static gboolean
read_sysinfo_file (Itdb_Device *device, const gchar *device_dir)
{
    gchar *path = itdb_get_path (device_dir, "SysInfo");
    if (!path)
        return FALSE;
    gchar *text = NULL;
    gsize length = 0;
    gboolean ok = itdb_file_read_regular (path, SYSINFO_FILE_MAX, &text, &length, NULL);
    g_free (path);
    if (!ok)
        return FALSE;

    /* Pieces as a line reader with a buffer of SYSINFO_LINE_MAX gives them:
     * at most SYSINFO_LINE_MAX - 1 bytes, ending after a newline. */
    const gchar *next = text;
    const gchar *end = text + length;
    while (next < end) {
        gsize take = MIN ((gsize) (end - next), (gsize) SYSINFO_LINE_MAX - 1);
        const gchar *newline = memchr (next, '\n', take);
        if (newline)
            take = (gsize) (newline - next) + 1;
        gchar line[SYSINFO_LINE_MAX];
        memcpy (line, next, take);
        line[take] = '\0';
        if (take > 0 && line[take - 1] == '\n')
            line[take - 1] = '\0';
        parse_sysinfo_line (device, line);
        next += take;
    }
    g_free (text);
    return TRUE;
}

/* The description handed out by the program for a device folder without a
 * SysInfoExtended file (a disk-mode iPod). */
static SysInfoIpodProperties *
read_ext_sysinfo_callback (const Itdb_Device *device)
{
    ItdbExtSysInfoFunc ext_sysinfo = itdb_get_ext_sysinfo_func ();
    if (!ext_sysinfo)
        return NULL;
    gchar *buffer = g_try_malloc0 (EXT_SYSINFO_BUFFER_SIZE);
    if (!buffer)
        return NULL;
    SysInfoIpodProperties *props = NULL;
    if (ext_sysinfo (device->mountpoint, device->sysinfo_key, buffer,
                       EXT_SYSINFO_BUFFER_SIZE) != 0) {
        /* Bounded: the callback need not have left a terminating zero. */
        gsize len = strnlen (buffer, EXT_SYSINFO_BUFFER_SIZE);
        props = itdb_sysinfo_extended_parse_mem (buffer, len, NULL);
    }
    g_free (buffer);
    return props;
}

gboolean
itdb_device_read_sysinfo (Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    g_return_val_if_fail (device->mountpoint, FALSE);

    if (device->sysinfo)
        g_hash_table_destroy (device->sysinfo);
    device->sysinfo = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
    device->sysinfo_changed = FALSE;
    /* A description read for an earlier mount point never outlives it. */
    if (device->sysinfo_extended) {
        itdb_sysinfo_properties_free (device->sysinfo_extended);
        device->sysinfo_extended = NULL;
    }

    gchar *device_dir = itdb_get_device_dir (device->mountpoint);
    if (!device_dir)
        return FALSE; /* e.g. an iOS mirror: no SysInfoExtended, no callback */

    gboolean result = read_sysinfo_file (device, device_dir);
    g_free (device_dir);

    device_dir = itdb_get_device_dir (device->mountpoint);
    if (device_dir) {
        gchar *ext_path = itdb_get_path (device_dir, "SysInfoExtended");
        if (ext_path)
            device->sysinfo_extended = itdb_sysinfo_extended_parse (ext_path, NULL);
        else
            device->sysinfo_extended = read_ext_sysinfo_callback (device);
        g_free (ext_path);
        g_free (device_dir);

        if (device->sysinfo_extended) {
            const gchar *guid = itdb_sysinfo_properties_get_firewire_id (device->sysinfo_extended);
            if (guid)
                itdb_device_set_sysinfo (device, "FirewireGuid", guid);
        }
    }

    device->sysinfo_changed = FALSE;
    return result;
}

void
itdb_device_set_sysinfo (Itdb_Device *device, const gchar *field, const gchar *value)
{
    g_return_if_fail (device);
    g_return_if_fail (device->sysinfo);
    g_return_if_fail (field);

    if (value)
        g_hash_table_replace (device->sysinfo, g_strdup (field), g_strdup (value));
    else
        g_hash_table_remove (device->sysinfo, field);
    device->sysinfo_changed = TRUE;
}

gchar *
itdb_device_get_sysinfo (const Itdb_Device *device, const gchar *field)
{
    g_return_val_if_fail (device, NULL);
    g_return_val_if_fail (device->sysinfo, NULL);
    g_return_val_if_fail (field, NULL);

    return g_strdup (g_hash_table_lookup (device->sysinfo, field));
}

gboolean
itdb_device_write_sysinfo (Itdb_Device *device, GError **error)
{
    g_return_val_if_fail (device, FALSE);
    g_return_val_if_fail (device->mountpoint, FALSE);
    g_return_val_if_fail (device->sysinfo, FALSE);

    gchar *device_dir = itdb_get_device_dir (device->mountpoint);
    if (!device_dir) {
        itdb_set_writer_error_literal (error, _("Device directory does not exist."));
        return FALSE;
    }
    gchar *path = itdb_get_path (device_dir, "SysInfo");
    if (!path)
        path = g_build_filename (device_dir, "SysInfo", NULL);
    g_free (device_dir);

    GString *text = g_string_new (NULL);
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init (&iter, device->sysinfo);
    while (g_hash_table_iter_next (&iter, &key, &value))
        g_string_append_printf (text, "%s: %s\n", (const gchar *) key, (const gchar *) value);

    /* Written whole under a temporary name, so a failure leaves the old file. */
    gboolean ok = itdb_safe_write_file (path, text->str, text->len, NULL);
    g_string_free (text, TRUE);
    if (!ok) {
        g_set_error (error, ITDB_WRITER_ERROR, ITDB_WRITER_ERROR_FAILED, _("Could not open '%s' for writing."), path);
        g_free (path);
        return FALSE;
    }
    g_free (path);
    device->sysinfo_changed = FALSE;
    return TRUE;
}

/* ---------------------------------------------------------------------------
 * Capabilities by generation code */

#define GEN(n) (G_GUINT64_CONSTANT (1) << (n))
#define GEN_RANGE(a, b) ((GEN ((b) + 1) - 1) & ~(GEN (a) - 1))

static const guint64 video_generations = GEN_RANGE (14, 21) | GEN_RANGE (23, 31);
static const guint64 no_podcast_generations = GEN_RANGE (0, 3) | GEN (6);
static const guint64 sqlite_generations = GEN (20) | GEN (21) | GEN_RANGE (23, 25) | GEN_RANGE (27, 32);
static const guint64 sparse_artwork_generations =
    GEN (14) | GEN (15) | GEN_RANGE (18, 21) | GEN_RANGE (23, 32);
static const guint64 shuffle_generations = GEN (9) | GEN (10) | GEN (11) | GEN (22);
static const guint64 iphone_family_generations =
    GEN (20) | GEN (21) | GEN_RANGE (23, 25) | GEN_RANGE (28, 31);
static const guint64 hash58_generations = GEN (14) | GEN (15) | GEN (18) | GEN (19) | GEN (26);
static const guint64 hash72_generations = GEN (20) | GEN (21) | GEN_RANGE (23, 25) | GEN (27) | GEN (28);
static const guint64 hashab_generations = GEN_RANGE (29, 32);

/* The device's generation code; FALSE (after a critical message) for a code
 * outside the generation table. */
static gboolean
device_generation (const Itdb_Device *device, gint *generation)
{
    gint gen = (gint) itdb_device_get_ipod_info (device)->ipod_generation;
    if (gen < 0 || gen >= ITDB_IPOD_GENERATION_COUNT)
        g_return_val_if_reached (FALSE);
    *generation = gen;
    return TRUE;
}

static gboolean
generation_in (const Itdb_Device *device, guint64 generations)
{
    gint gen;
    if (!device_generation (device, &gen))
        return FALSE;
    return (generations & GEN (gen)) != 0;
}

gboolean
itdb_device_supports_video (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    return generation_in (device, video_generations);
}

static gboolean
has_formats (const Itdb_Device *device, ItdbArtworkKind kind)
{
    GList *formats = NULL;
    switch (kind) {
    case ITDB_ARTWORK_KIND_COVER_ART:
        formats = itdb_device_get_cover_art_formats (device);
        break;
    case ITDB_ARTWORK_KIND_PHOTO:
        formats = itdb_device_get_photo_formats (device);
        break;
    case ITDB_ARTWORK_KIND_CHAPTER_IMAGE:
        formats = itdb_device_get_chapter_image_formats (device);
        break;
    }
    gboolean any = formats != NULL;
    g_list_free (formats);
    return any;
}

gboolean
itdb_device_supports_photo (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    return has_formats (device, ITDB_ARTWORK_KIND_PHOTO);
}

gboolean
itdb_device_supports_artwork (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    return has_formats (device, ITDB_ARTWORK_KIND_COVER_ART);
}

gboolean
itdb_device_supports_chapter_image (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    return has_formats (device, ITDB_ARTWORK_KIND_CHAPTER_IMAGE);
}

gboolean
itdb_device_supports_podcast (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    if (device->sysinfo_extended)
        return itdb_sysinfo_properties_supports_podcast (device->sysinfo_extended);
    gint gen;
    if (!device_generation (device, &gen))
        return FALSE;
    return (no_podcast_generations & GEN (gen)) == 0;
}

gboolean
itdb_device_supports_sqlite_db (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    if (device->sysinfo_extended)
        return itdb_sysinfo_properties_supports_sqlite (device->sysinfo_extended);
    return generation_in (device, sqlite_generations);
}

gboolean
itdb_device_supports_sparse_artwork (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    if (device->sysinfo_extended &&
        itdb_sysinfo_properties_supports_sparse_artwork (device->sysinfo_extended))
        return TRUE;
    return generation_in (device, sparse_artwork_generations);
}

gboolean
itdb_device_is_shuffle (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    return generation_in (device, shuffle_generations);
}

gboolean
itdb_device_is_iphone_family (const Itdb_Device *device)
{
    g_return_val_if_fail (device, FALSE);
    if (device->sysinfo_extended)
        return itdb_sysinfo_properties_get_family_id (device->sysinfo_extended) > 9999;
    return generation_in (device, iphone_family_generations);
}

guint
itdb_device_get_shadow_db_version (const Itdb_Device *device)
{
    g_return_val_if_fail (device, 0);
    if (device->sysinfo_extended) {
        gint version = itdb_sysinfo_properties_get_shadow_db_version (device->sysinfo_extended);
        if (version != 0)
            return (guint) version;
    }
    gint gen;
    if (!device_generation (device, &gen))
        return 0;
    if (gen == ITDB_IPOD_GENERATION_SHUFFLE_1 || gen == ITDB_IPOD_GENERATION_SHUFFLE_2)
        return 1;
    if (gen == ITDB_IPOD_GENERATION_SHUFFLE_3 || gen == ITDB_IPOD_GENERATION_SHUFFLE_4)
        return 2;
    return 0;
}

ItdbChecksumType
itdb_device_get_checksum_type (const Itdb_Device *device)
{
    g_return_val_if_fail (device, ITDB_CHECKSUM_NONE);
    if (device->sysinfo_extended) {
        switch (itdb_sysinfo_properties_get_db_version (device->sysinfo_extended)) {
        case 0:
        case 1:
        case 2:
            return ITDB_CHECKSUM_NONE;
        case 3:
            return ITDB_CHECKSUM_HASH58;
        case 4:
            return ITDB_CHECKSUM_HASH72;
        case 5:
            return ITDB_CHECKSUM_HASHAB;
        default:
            return ITDB_CHECKSUM_UNKNOWN;
        }
    }
    gint gen;
    if (!device_generation (device, &gen))
        return ITDB_CHECKSUM_NONE;
    if (hash58_generations & GEN (gen))
        return ITDB_CHECKSUM_HASH58;
    if (hash72_generations & GEN (gen))
        return ITDB_CHECKSUM_HASH72;
    if (hashab_generations & GEN (gen))
        return ITDB_CHECKSUM_HASHAB;
    return ITDB_CHECKSUM_NONE;
}

/* ---------------------------------------------------------------------------
 * Thumbnail formats */

GList *
itdb_device_get_model_artwork_formats (const Itdb_Device *device, gint kind)
{
    g_return_val_if_fail (device, NULL);
    if (kind < ITDB_ARTWORK_KIND_COVER_ART || kind > ITDB_ARTWORK_KIND_CHAPTER_IMAGE)
        return NULL;
    gint gen = (gint) itdb_device_get_ipod_info (device)->ipod_generation;
    if (gen < 0 || gen >= ITDB_IPOD_GENERATION_COUNT)
        return NULL;

    const struct format_list *list = &artwork_capabilities[gen].lists[kind];
    GList *formats = NULL;
    for (gsize i = list->count; i > 0; --i)
        formats = g_list_prepend (formats, (gpointer) &list->formats[i - 1]);
    return formats;
}

static GList *
device_formats (const Itdb_Device *device, ItdbArtworkKind kind)
{
    if (device->sysinfo_extended) {
        const GList *own = NULL;
        switch (kind) {
        case ITDB_ARTWORK_KIND_COVER_ART:
            own = itdb_sysinfo_properties_get_cover_art_formats (device->sysinfo_extended);
            break;
        case ITDB_ARTWORK_KIND_PHOTO:
            own = itdb_sysinfo_properties_get_photo_formats (device->sysinfo_extended);
            break;
        case ITDB_ARTWORK_KIND_CHAPTER_IMAGE:
            own = itdb_sysinfo_properties_get_chapter_image_formats (device->sysinfo_extended);
            break;
        }
        if (own)
            return g_list_copy ((GList *) own);
    }
    return itdb_device_get_model_artwork_formats (device, kind);
}

GList *
itdb_device_get_cover_art_formats (const Itdb_Device *device)
{
    g_return_val_if_fail (device, NULL);
    return device_formats (device, ITDB_ARTWORK_KIND_COVER_ART);
}

GList *
itdb_device_get_photo_formats (const Itdb_Device *device)
{
    g_return_val_if_fail (device, NULL);
    return device_formats (device, ITDB_ARTWORK_KIND_PHOTO);
}

GList *
itdb_device_get_chapter_image_formats (const Itdb_Device *device)
{
    g_return_val_if_fail (device, NULL);
    return device_formats (device, ITDB_ARTWORK_KIND_CHAPTER_IMAGE);
}

/* ---------------------------------------------------------------------------
 * Storage, FireWire id, byte order, music folders */

gboolean
itdb_device_get_storage_info (const Itdb_Device *device, guint64 *capacity, guint64 *free_space)
{
    g_return_val_if_fail (device, FALSE);
    g_return_val_if_fail (device->mountpoint, FALSE);

    struct statvfs info;
    if (statvfs (device->mountpoint, &info) != 0)
        return FALSE;
    guint64 block_size = info.f_frsize ? (guint64) info.f_frsize : (guint64) info.f_bsize;
    /* All free blocks, including those reserved for the system. */
    if (capacity)
        *capacity = block_size * (guint64) info.f_blocks;
    if (free_space)
        *free_space = block_size * (guint64) info.f_bfree;
    return TRUE;
}

const gchar *
itdb_device_get_firewire_id (const Itdb_Device *device)
{
    g_return_val_if_fail (device, NULL);
    if (device->sysinfo_extended) {
        const gchar *guid = itdb_sysinfo_properties_get_firewire_id (device->sysinfo_extended);
        if (guid)
            return guid;
    }
    g_return_val_if_fail (device->sysinfo, NULL);
    return g_hash_table_lookup (device->sysinfo, "FirewireGuid");
}

gboolean
itdb_device_get_firewire_id_bytes (const Itdb_Device *device, guchar *fwid)
{
    g_return_val_if_fail (device, FALSE);
    g_return_val_if_fail (fwid, FALSE);

    const gchar *text = itdb_device_get_firewire_id (device);
    if (!text)
        return FALSE;

    memset (fwid, 0, 20);
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    gsize len = strlen (text);
    if (len > 40 || len == 0)
        return FALSE;
    for (gsize i = 0; i < len; i += 2) {
        if (i + 1 >= len)
            return FALSE; /* odd number of digits */
        gint high = g_ascii_xdigit_value (text[i]);
        gint low = g_ascii_xdigit_value (text[i + 1]);
        if (high < 0 || low < 0)
            return FALSE;
        fwid[i / 2] = (guchar) ((high << 4) | low);
    }
    return TRUE;
}

/* 1234 or 4321 when the first four bytes of path are magic or magic reversed;
 * 0 when the file is missing or decides nothing. */
static guint
byte_order_of_file (const gchar *path, const gchar *magic)
{
    if (!path)
        return 0;
    guint order = 0;
    gchar head[4];
    if (itdb_file_read_head (path, head, 4) == 4) {
        if (memcmp (head, magic, 4) == 0)
            order = ITDB_BYTE_ORDER_LITTLE_ENDIAN;
        else if (head[0] == magic[3] && head[1] == magic[2] && head[2] == magic[1] &&
                 head[3] == magic[0])
            order = ITDB_BYTE_ORDER_BIG_ENDIAN;
    }
    return order;
}

void
itdb_device_autodetect_endianess (Itdb_Device *device)
{
    g_return_if_fail (device);

    if (!device->mountpoint) {
        device->byte_order = ITDB_BYTE_ORDER_LITTLE_ENDIAN;
        return;
    }

    gchar *candidates[3] = {
        itdb_get_itunesdb_path (device->mountpoint),
        itdb_get_artworkdb_path (device->mountpoint),
        itdb_get_photodb_path (device->mountpoint),
    };
    static const gchar *const magics[3] = { "mhbd", "mhfd", "mhfd" };

    guint order = 0;
    for (gsize i = 0; i < G_N_ELEMENTS (candidates); ++i) {
        if (!order && candidates[i])
            order = byte_order_of_file (candidates[i], magics[i]);
        g_free (candidates[i]);
    }

    if (!order) {
        /* Mobile phones keep their control folder inside "iTunes". */
        order = ITDB_BYTE_ORDER_LITTLE_ENDIAN;
        gchar *control = itdb_get_control_dir (device->mountpoint);
        if (control) {
            gchar *lower = g_ascii_strdown (control, -1);
            const gchar *hit = strstr (lower, "itunes/itunes_control");
            if (hit && hit[strlen ("itunes/itunes_control")] == '\0')
                order = ITDB_BYTE_ORDER_BIG_ENDIAN;
            g_free (lower);
            g_free (control);
        }
    }
    device->byte_order = order;
}

gint
itdb_device_musicdirs_number (Itdb_Device *device)
{
    g_return_val_if_fail (device, 0);
    if (device->musicdirs > 0)
        return device->musicdirs;
    g_return_val_if_fail (device->mountpoint, 0);

    gint count = 0;
    gchar *music = itdb_get_dir (device->mountpoint, "Music");
    if (music) {
        for (;; ++count) {
            gchar name[16];
            g_snprintf (name, sizeof name, "F%02d", count);
            gchar *folder = itdb_get_path (music, name);
            gboolean is_dir = folder && g_file_test (folder, G_FILE_TEST_IS_DIR);
            g_free (folder);
            if (!is_dir)
                break;
        }
        g_free (music);
    }
    device->musicdirs = count;
    return count;
}
