// Fuzzes the choice of a device photo's stored image and its load into a
// toolkit image: a Photo Database opened from a described device (see
// device_fuzz_util.h), each album member's image chosen as the library
// does, and the chosen image loaded as the photo view loads it. The input
// is the description, the database, then optionally "\n--image--\n" and
// the bytes of the device's files that a photo can name whole: a full-size
// image (":Thumbs:F1081_1.ithmb") and the plain files
// ":DCIM:IMG_0001.jpg" and ":DCIM:IMG_0002.png". A load decodes and encodes
// the image again, so one photo is loaded a run: the one the flags' high
// four bits count to among those with a chosen image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <wx/image.h>

#include "XiPod.h"
#include "artwork_fuzz_util.h"
#include "db-artwork-parser.h"
#include "itdb_artwork.h"
#include "itdb_photodb.h"

namespace {

FuzzFile g_database;
FuzzFile g_files[3];
CXiPod* g_pod;

void Setup() {
    fuzz_setup();
    fuzz_write_pixels("Photos/Thumbs/F1_1.ithmb", 800000, 13);
    fuzz_write_pixels("Photos/Thumbs/F1009_1.ithmb", 8192, 13);
    fuzz_file_init(&g_database, "Photos/Photo Database");
    fuzz_file_init(&g_files[0], "Photos/Thumbs/F1081_1.ithmb");
    fuzz_file_init(&g_files[1], "Photos/DCIM/IMG_0001.jpg");
    fuzz_file_init(&g_files[2], "Photos/DCIM/IMG_0002.png");
    // The load's private temporary folder goes with the scratch device.
    g_setenv("TMPDIR", fuzz_root, TRUE);
    // The handlers the program registers.
    wxInitAllImageHandlers();
    // A library with no database of its own (none is found below a missing
    // folder): each run lends it the photo database of its input.
    g_pod = new CXiPod("/nonexistent", nullptr, L"fuzz");
    g_pod->m_szRoot = fuzz_root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_pod)
        Setup();
    guint8 flags;
    const uint8_t* rest;
    size_t restSize;
    Itdb_Device* device = fuzz_device_from_input(data, size, &flags, &rest, &restSize);
    static const char kSeparator[] = "\n--image--\n";
    const size_t sepLen = sizeof kSeparator - 1;
    size_t dbSize = restSize;
    const uint8_t* image = nullptr;
    size_t imageSize = 0;
    for (size_t i = 0; i + sepLen <= restSize; i++) {
        if (std::memcmp(rest + i, kSeparator, sepLen) == 0) {
            dbSize = i;
            image = rest + i + sepLen;
            imageSize = restSize - i - sepLen;
            break;
        }
    }
    fuzz_file_set(&g_database, rest, dbSize);
    for (FuzzFile& file : g_files)
        fuzz_device_put(&file, image, imageSize);

    device->byte_order = fuzz_byte_order(flags, rest, dbSize);
    auto* db = static_cast<Itdb_PhotoDB*>(g_malloc0(sizeof(Itdb_PhotoDB)));
    db->device = device;
    ipod_parse_photo_db(db);
    g_pod->m_pPhotoDb = db;
    int toLoad = flags >> 4;
    for (GList* a = db->photoalbums; a; a = a->next) {
        auto* album = static_cast<Itdb_PhotoAlbum*>(a->data);
        for (GList* m = album->members; m; m = m->next) {
            auto* artwork = static_cast<Itdb_Artwork*>(m->data);
            if (!artwork)
                continue;
            Photo photo;
            photo.m_pArtwork = artwork;
            g_pod->GetPhotoData(artwork, &photo);
            if (photo.m_pThumb && toLoad-- == 0) {
                wxImage loaded;
                g_pod->Photo2Image(&photo, &loaded);
            }
        }
    }
    g_pod->m_pPhotoDb = nullptr;
    db->device = nullptr;
    itdb_photodb_free(db);
    return 0;
}
