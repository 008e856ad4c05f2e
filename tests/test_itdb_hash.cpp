// Database signatures: the AES cipher, hash72 with the device's HashInfo
// file, hash58, hashAB and the signing dispatch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_aes.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_hash58.h"
#include "itdb_hash72.h"
#include "itdb_hashAB.h"
#include "itdb_itunesdb.h"

using namespace harbex::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<guchar>;

// Reads two hex digits per byte, so "5c5d" gives {0x5c, 0x5d}. An odd last digit is dropped,
// because the loop needs a full pair, and std::stoi throws on a pair that does not start with a
// hex digit.
Bytes Unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<guchar>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high nibble first and in lower case, so 0x5c becomes "5c". The expected strings are
// compared as text and must be lower case too.
std::string Hex(const guchar* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
std::string Hex(const std::string& s) {
    // The cast to guchar matters where char is signed: a byte such as 0xe9 would otherwise be
    // negative, and so would the index into the digits.
    return Hex(reinterpret_cast<const guchar*>(s.data()), s.size());
}

// The signers' errors must reach the caller as set: GLib drops or warns
// about an error without a domain.
void ExpectSignerError(const GError* error, const GLogCapture& log, const char* message) {
    // A failed ASSERT returns from this helper only and the calling test goes on, so a caller that
    // dereferences the error afterwards needs its own null check.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, ITDB_FILE_ERROR);
    EXPECT_EQ(error->code, -1);
    EXPECT_STREQ(error->message, message);
    // Sees only what was logged while the capture was alive, so the caller must create it before
    // it calls the signer.
    EXPECT_FALSE(log.Contains({"domain"}));
}

// Goes through std::string and converts each char to guchar, so bytes from 0x80 up keep their bit
// pattern.
Bytes ReadBytes(const std::string& path) {
    std::string s = ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// ---- AES --------------------------------------------------------------------

const char kZeroIv[] = "00000000000000000000000000000000";

// The values are hex text. The vector is one block of 16 bytes, and the plain text of each case is
// a multiple of 16 bytes, so no padding enters these answers.
struct AesCase {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// CBC XORs the first block with the vector before it is enciphered. With a zero vector that
// changes nothing, so the single-block FIPS 197 answers can be checked through the CBC functions.
// The cases with several blocks and a non-zero vector check the chaining.
const AesCase kAesCases[] = {
    {"fips197_appendix_b", "2b7e151628aed2a6abf7158809cf4f3c", kZeroIv,
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"fips197_appendix_c1", "000102030405060708090a0b0c0d0e0f", kZeroIv,
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"sp800_38a_cbc_aes128", "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    // openssl enc -aes-128-cbc -nopad
    {"two_blocks", "000102030405060708090a0b0c0d0e0f", "f0e1d2c3b4a5968778695a4b3c2d1e0f",
     "486172626578207369676e732074776f20626c6f636b7320696e204342432121",
     "986a51d693d5bc5946e061d13e0c29f75c709aec664ebe1331d09c992c03067e"},
};

TEST(Aes, KnownAnswers) {
    for (const auto& c : kAesCases) {
        SCOPED_TRACE(c.name);
        Itdb_AesKey aes;
        Bytes key = Unhex(c.key), iv = Unhex(c.iv), plain = Unhex(c.plain);
        // One key setup serves both directions: the same structure is passed to the encryption and
        // the decryption calls below.
        aes_set_key(&aes, key.data());

        Bytes out(plain.size());
        aes_encrypt_cbc(&aes, iv.data(), plain.data(), out.data(), plain.size());
        EXPECT_EQ(Hex(out), c.cipher);
        // The same iv buffer is passed to the three calls that follow, so a function that advanced
        // it in place would also spoil their results.
        EXPECT_EQ(Hex(iv), c.iv);  // the chaining value given stays as it was

        Bytes back(out.size());
        aes_decrypt_cbc(&aes, iv.data(), out.data(), back.data(), out.size());
        EXPECT_EQ(Hex(back), c.plain);

        // Input and output are the same buffer here. Decryption needs each cipher block again as
        // the XOR value of the next one, so an implementation has to keep a copy before it
        // overwrites the block.
        Bytes inplace = plain;
        aes_encrypt_cbc(&aes, iv.data(), inplace.data(), inplace.data(), inplace.size());
        EXPECT_EQ(Hex(inplace), c.cipher);
        aes_decrypt_cbc(&aes, iv.data(), inplace.data(), inplace.data(), inplace.size());
        EXPECT_EQ(Hex(inplace), c.plain);
    }
}

TEST(Aes, PartialLastBlock) {
    Itdb_AesKey aes;
    Bytes key = Unhex("000102030405060708090a0b0c0d0e0f");
    Bytes iv = Unhex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    aes_set_key(&aes, key.data());

    // Encryption pads with zeros and writes the whole last block.
    Bytes plain = Unhex("486172626578207369676e732074776f20626c6f");  // 20 bytes
    // The output needs the input length rounded up to a multiple of 16: 20 bytes fill one block
    // and 4 bytes of the second, so 32 bytes are written.
    Bytes out(32, 0xEE);
    aes_encrypt_cbc(&aes, iv.data(), plain.data(), out.data(), plain.size());
    // The first 16 bytes equal those of the two_blocks case, which has the same key, vector and
    // first block. The second block differs because 12 zero bytes follow the 4 bytes of text.
    EXPECT_EQ(Hex(out), "986a51d693d5bc5946e061d13e0c29f7e9091f73e8b2af65b03e90700f620086");

    // Decryption of 22 bytes: the last block is the 6 bytes given, padded with
    // zeros; exactly 22 bytes are written.
    Bytes cipher = Unhex("986a51d693d5bc5946e061d13e0c29f75c709aec664e");
    // The 0xEE filler makes a write past the requested length visible: bytes 22 to 31 must still
    // hold it afterwards.
    Bytes back(32, 0xEE);
    aes_decrypt_cbc(&aes, iv.data(), cipher.data(), back.data(), cipher.size());
    // Only the first 16 bytes give back the text. The last 6 do not match the two_blocks plain
    // text, because a cipher block cut to 6 bytes and filled with zeros is a different block and
    // deciphers to other bytes.
    EXPECT_EQ(Hex(back.data(), 22), "486172626578207369676e732074776f69d89639f1ef");
    for (size_t i = 22; i < back.size(); ++i)
        EXPECT_EQ(back[i], 0xEE) << "byte " << i;

    // Nothing to do for an empty range.
    Bytes untouched(16, 0xEE);
    // The filled buffer shows that a length of 0 does not round up to one padded block.
    aes_decrypt_cbc(&aes, iv.data(), cipher.data(), untouched.data(), 0);
    aes_encrypt_cbc(&aes, iv.data(), cipher.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
}

// ---- devices and databases ---------------------------------------------------

const char kKey72[] = "a0b1c2d3e4f5061728394a5b6c7d8e9f";
// The 8 bytes of the device's id followed by 12 zero bytes, which makes a field of 20 bytes.
const char kFirewireHex[] = "000a27001a2b3c4d000000000000000000000000";
const char kRandom[] = "a1a2a3a4a5a6a7a8a9aaabac";
// Belongs to the HashInfo file that the c027_own folder already holds. It differs from the derived
// vectors below, so a test can tell a kept file from a newly derived one.
const char kOwnIv[] = "5c5d5e5f606162636465666768696a6b";
const char kHashInfoHead[] = "48415348" "7630";  // "HASH" "v0"
// The initialisation vector recovered from the builder's signature with
// kKey72, for databases of 244, 160 and 1000 bytes (hashlib and openssl).
const char kIv244[] = "1f31441de0fe5a1df225d564494f6f2e";
const char kIv160[] = "e7c21f91879dfa962e0e3fe999a48043";
const char kIv1000[] = "f4a1c7c32be7b8760a44e764fd990972";

// Joins the parts in file order: 6 bytes of head, 20 of id, 12 random bytes and 16 of vector, 54
// bytes in total.
std::string HashInfoHex(const std::string& iv) {
    return std::string(kHashInfoHead) + kFirewireHex + kRandom + iv;
}

// Frees the device also when a failed ASSERT leaves the test early.
struct DeviceDeleter {
    void operator()(Itdb_Device* d) const { itdb_device_free(d); }
};
using DevicePtr = std::unique_ptr<Itdb_Device, DeviceDeleter>;

// Every file and folder under root, with the files' bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    // Keyed by relative path, so comparing two snapshots shows added, removed and changed entries.
    // A file rewritten with the same bytes does not show. The "file:" prefix keeps a file that
    // contains "dir" apart from a folder.
    std::map<std::string, std::string> tree;
    // The directory iterator throws on a missing path, so a missing root is answered with an empty
    // map.
    if (!fs::exists(root))
        return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        tree[rel] = entry.is_regular_file() ? "file:" + ReadFile(entry.path().string()) : "dir";
    }
    return tree;
}

// The digest zeroes both signature fields and nothing else: the id and the
// values around them (108, 160-168) survive.
Bytes WithSignatureFieldsZeroed(Bytes db) {
    // Clears 20 bytes at 88 to 107 and 46 bytes at 114 to 159, working on a copy because db is
    // passed by value. The database must hold at least 160 bytes, or the ranges run past its end.
    std::fill(db.begin() + 88, db.begin() + 108, 0);
    std::fill(db.begin() + 114, db.begin() + 160, 0);
    return db;
}

// The builder makes every database, device folder and expected hash58
// result once; each case copies the device folder it needs.
class HashFixtures : public ::testing::Environment {
public:
    void SetUp() override {
        // The folder must exist before the builder runs, since its path is passed as the output
        // argument.
        dir_ = std::make_unique<TempDir>();
        RunFixtureBuilder("hash_builder.py", {"all", dir_->path()});
    }
    void TearDown() override { dir_.reset(); }
    // Usable only between SetUp and TearDown, because it dereferences dir_. Static initialisers
    // run too early for it, so the case tables hold names and the tests build the paths.
    static std::string Path(const std::string& relative) { return *dir_ / relative; }

private:
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> HashFixtures::dir_;
// Registers the environment during static initialisation, before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const kHashFixtures = ::testing::AddGlobalTestEnvironment(new HashFixtures);

class HashTest : public ::testing::Test {
protected:
    // The key is state of the library and not of a device, so it is set again for each test. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        Bytes key = Unhex(kKey72);
        ASSERT_TRUE(itdb_hash72_set_key(key.data(), key.size()));
    }
    void TearDown() override {
        // Null with length 0 removes the key, and the next call does the same for the tables.
        // Without this, values set by one test would still be in force in the next.
        itdb_hash72_set_key(nullptr, 0);
        itdb_hash58_set_tables(nullptr, 0, nullptr, 0, nullptr, 0);
    }

    // A subfolder of tmp_, so that UseDevice can delete the whole device while files placed beside
    // it stay.
    std::string Root() const { return tmp_ / "ipod"; }
    std::string DeviceDir() const { return Root() + "/iPod_Control/Device"; }
    std::string HashInfoPath() const { return DeviceDir() + "/HashInfo"; }

    // A fresh copy of a device folder of the builder.
    void UseDevice(const std::string& name) {
        // Removing the old tree first keeps a HashInfo written by an earlier case from being found
        // by the next one.
        fs::remove_all(Root());
        CopyTree(HashFixtures::Path("devices/" + name), Root());
    }

    // Each call reads the file again and returns a new buffer, which matters because the digest
    // and the signers change their input in place. The name is usually the length in bytes, but
    // may also name a variant such as "mhbx".
    static Bytes Database(const std::string& name = "244") {
        return ReadBytes(HashFixtures::Path("databases/" + name + ".bin"));
    }

    // A disk-mode iPod, or an iOS device's mirror when ios is set.
    DevicePtr Open(bool ios = false) {
        GLogCapture quiet;  // the model lookup may warn about missing parts
        Itdb_Device* device = itdb_device_new();
        // These fields stand in for a description read from the folder, and they are filled in
        // before the mount point is set.
        if (ios) {
            device->serial_number = "XX0000W4N";
            device->model_number = "A623";
            device->fallback_model = "xiTouch1";
        }
        // The device description is read from the folder at this point, so UseDevice has to come
        // before Open. Later changes to the folder do not alter what the device already knows.
        itdb_device_set_mountpoint(device, Root().c_str());
        return DevicePtr(device);
    }

    static void SetTestTables() {
        Bytes t = ReadBytes(HashFixtures::Path("tables.bin"));
        // 530 is 256 + 256 + 18: two tables of 256 bytes and a last one of 18, found at offsets 0,
        // 256 and 512.
        ASSERT_EQ(t.size(), 530u);
        ASSERT_TRUE(itdb_hash58_set_tables(t.data(), 256, t.data() + 256, 256, t.data() + 512, 18));
    }

    TempDir tmp_;
};

// ---- HashInfo derivation on the read path --------------------------------------

struct LifecycleCase {
    const char* name;
    const char* device;      // builder's device folder
    bool remove_device_dir;  // after the device description was read
    gboolean result;
    std::string after;  // HashInfo afterwards (hex), "" for none
    bool digest_taken;  // the signature fields of the bytes end zeroed
};

// A HashInfo that belongs to the device is accepted at once, and the bytes are not touched. A
// missing file, one of another device or one of the wrong size leads to a derivation from the
// signature, which zeroes the signature fields in the caller's buffer.
TEST_F(HashTest, HashInfoLifecycle) {
    const LifecycleCase cases[] = {
        {"none", "c027", false, TRUE, HashInfoHex(kIv244), true},
        {"own", "c027_own", false, TRUE, HashInfoHex(kOwnIv), false},
        {"another_device", "c027_other", false, TRUE, HashInfoHex(kIv244), true},
        {"wrong_size", "c027_short", false, TRUE, HashInfoHex(kIv244), true},
        {"no_device_folder", "c027", true, FALSE, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice(c.device);
        DevicePtr device = Open();
        // Deleted only after Open, so the device still knows its id and the derivation gets as far
        // as the digest, but there is no folder left to write the result to.
        if (c.remove_device_dir)
            fs::remove_all(DeviceDir());
        Bytes before = Database();
        Bytes db = before;
        // A second name for the old file: a replacement in place would show
        // through it.
        const std::string old_link = tmp_ / "old_hashinfo";
        // Stays empty when the folder has no HashInfo, and so also tells the check below whether a
        // link was made.
        std::string old_info;
        if (fs::exists(HashInfoPath())) {
            old_info = ReadFile(HashInfoPath());
            fs::create_hard_link(HashInfoPath(), old_link);
        }

        EXPECT_EQ(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()), c.result);
        if (!old_info.empty()) {
            EXPECT_EQ(ReadFile(old_link), old_info);
            // The next case uses the same link name, and create_hard_link throws if the name
            // already exists.
            fs::remove(old_link);
        }
        if (c.after.empty())
            EXPECT_FALSE(fs::exists(HashInfoPath()));
        else
            EXPECT_EQ(Hex(ReadFile(HashInfoPath())), c.after);
        EXPECT_EQ(db, c.digest_taken ? WithSignatureFieldsZeroed(before) : before);
        // Written through a temporary file that was renamed: none is left.
        if (fs::exists(DeviceDir())) {
            // The folder may hold only these two names, so a leftover temporary file fails the
            // test whatever it is called.
            for (const auto& e : fs::directory_iterator(DeviceDir())) {
                EXPECT_TRUE(e.path().filename() == "HashInfo" || e.path().filename() == "SysInfo")
                    << e.path();
            }
        }
    }
}

TEST_F(HashTest, SecondParseFindsHashInfoAndWritesNothing) {
    UseDevice("c027");
    DevicePtr device = Open();
    Bytes db = Database();
    ASSERT_TRUE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
    struct stat first;
    ASSERT_EQ(stat(HashInfoPath().c_str(), &first), 0);

    // A fresh copy is needed because the first call zeroed the signature fields of db.
    Bytes again = Database();
    EXPECT_TRUE(itdb_hash72_extract_hash_info(device.get(), again.data(), again.size()));
    struct stat second;
    ASSERT_EQ(stat(HashInfoPath().c_str(), &second), 0);
    // A replacement by rename would bring a different inode, since the temporary file and the old
    // one exist at the same time.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(again, Database());  // found at once: the bytes stay as they are
}

TEST_F(HashTest, HashInfoIsReadWhateverTheCaseOfItsName) {
    UseDevice("c027_own");
    fs::rename(HashInfoPath(), DeviceDir() + "/hashinfo");
    DevicePtr device = Open();
    // The returned buffer belongs to the caller and is released with g_free.
    guchar* info = itdb_hash72_read_hash_info(device.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Hex(info, ITDB_HASHINFO_SIZE), HashInfoHex(kOwnIv));
    g_free(info);
}

// digest_taken tells how far a refused call got: false means it stopped before the digest, true
// means the signature fields were already zeroed when it gave up. stderr_text must match exactly,
// so "" demands silence.
struct NothingWrittenCase {
    const char* name;
    const char* device;    // builder's device folder ("mirror": an empty folder)
    const char* database;  // builder's database
    bool ios;
    bool key;
    bool digest_taken;
    const char* stderr_text;
};

// None of these may write or delete anything in the device folder.
TEST_F(HashTest, CasesThatWriteNothing) {
    // The cases with digest_taken false are refused early: no key, a device that does not qualify,
    // fewer than 160 bytes, a wrong tag or a short header. The others fail after the digest.
    // ios_mirror_invalid_prefix shows that the prefix is still checked, and reported, for a
    // mirror.
    const NothingWrittenCase cases[] = {
        {"no_key", "c027", "244", false, false, false, ""},
        {"no_key_keeps_another_devices_hashinfo", "c027_other", "244", false, false, false, ""},
        {"hash58_device", "c293", "244", false, true, false, ""},
        {"hashab_device", "b292", "244", false, true, false, ""},
        {"no_checksum_device", "a002", "244", false, true, false, ""},
        {"hash72_without_sqlite", "dbv4_no_sqlite", "244", false, true, false, ""},
        {"length_107", "c027", "107", false, true, false, ""},
        {"length_108", "c027", "108", false, true, false, ""},
        {"length_159", "c027", "159", false, true, false, ""},
        {"no_mhbd_tag", "c027", "mhbx", false, true, false, ""},
        {"reversed_tag", "c027", "dbhm", false, true, false, ""},
        {"short_header", "c027", "header104", false, true, false, ""},
        {"invalid_prefix", "c027", "prefix00", false, true, true, "Invalid signature prefix!\n"},
        {"no_firewire_id", "c027_no_firewire", "244", false, true, true, ""},
        {"malformed_firewire_id", "c027_bad_firewire", "244", false, true, true, ""},
        {"ios_mirror", "mirror", "244", true, true, true, ""},
        {"ios_mirror_with_device_folder", "firewire_only", "244", true, true, true, ""},
        {"ios_mirror_keeps_another_devices_hashinfo", "c027_other", "244", true, true, true, ""},
        {"ios_mirror_invalid_prefix", "mirror", "prefix00", true, true, true,
         "Invalid signature prefix!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice(c.device);
        if (!c.key)
            itdb_hash72_set_key(nullptr, 0);
        DevicePtr device = Open(c.ios);
        // Taken after Open, so the comparison covers only what the extraction does.
        auto tree = Snapshot(Root());
        Bytes before = Database(c.database);
        Bytes db = before;

        // GoogleTest allows one stderr capture at a time, so each must be closed by
        // GetCapturedStderr. The check in between is an EXPECT, because an ASSERT would return
        // with the capture still open.
        testing::internal::CaptureStderr();
        {
            GLogCapture quiet;  // only the library's own line may reach stderr
            EXPECT_FALSE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(Snapshot(Root()), tree);
        EXPECT_EQ(db, c.digest_taken ? WithSignatureFieldsZeroed(before) : before);

        // SetUp runs once per test and not per case, so a key removed for this case has to be put
        // back for the next.
        Bytes key = Unhex(kKey72);
        itdb_hash72_set_key(key.data(), key.size());
    }
}

// Real unsigned databases on a device that signs with hash72: nothing is
// derived, and the header values around the signature fields survive.
TEST_F(HashTest, RealUnsignedDatabases) {
    const struct {
        const char* set;
        size_t size;
        // Four bytes in little-endian order: "201c0000" is 0x1c20, which is 7200, and "80700000"
        // is 0x7080, which is 28800.
        const char* value_108;
        // Read as little-endian 16-bit numbers, the ten bytes are -1, -1, 25, 10 and 0.
        const char* values_160;
    } cases[] = {
        {"device-v73", 232658, "201c0000", "ffffffff19000a000000"},  // 7200
        {"itunesdb-v4f", 9906, "80700000", "ffffffff19000a000000"},  // 28800
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        fs::remove_all(Root());
        CopyTree(SharedFixture(std::string("real/") + c.set), Root());
        MakeDirs(DeviceDir());
        // The folder gets the model and id of the c027 device, so the call passes the device
        // checks and fails at the signature prefix.
        WriteFile(DeviceDir() + "/SysInfo", "ModelNumStr: xC027\nFirewireGuid: 000A27001A2B3C4D\n");
        DevicePtr device = Open();
        auto tree = Snapshot(Root());
        Bytes before = ReadBytes(Root() + "/iPod_Control/iTunes/iTunesDB");
        // Guards the fixed offsets and values below against an exchanged fixture.
        ASSERT_EQ(before.size(), c.size);
        Bytes db = before;

        testing::internal::CaptureStderr();
        {
            GLogCapture quiet;
            EXPECT_FALSE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid signature prefix!\n");
        EXPECT_EQ(Snapshot(Root()), tree);
        EXPECT_EQ(db, before);  // its signature fields hold zeros already
        EXPECT_EQ(Hex(db.data() + 108, 4), c.value_108);
        EXPECT_EQ(Hex(db.data() + 160, 10), c.values_160);
    }
}

// The three databases differ in length and each has its own vector, so a digest that stopped early
// would not give the expected values. 160 is the smallest length accepted, as 159 is refused
// elsewhere.
TEST_F(HashTest, DerivationCoversTheWholeDatabase) {
    const struct {
        const char* database;
        const char* iv;
    } cases[] = {{"160", kIv160}, {"244", kIv244}, {"1000", kIv1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        // A new copy for each case is essential: a HashInfo left by the previous length would be
        // accepted as the device's own, and nothing would be derived.
        UseDevice("c027");
        DevicePtr device = Open();
        Bytes db = Database(c.database);
        EXPECT_TRUE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
        EXPECT_EQ(Hex(ReadFile(HashInfoPath())), HashInfoHex(c.iv));
    }
}

TEST_F(HashTest, ComputeDigest) {
    Bytes before = Database();
    Bytes db = before;
    guchar sha1[20];
    // The fields are zeroed in the caller's buffer and not restored, so a caller that still needs
    // the signature must copy it before this call.
    ASSERT_TRUE(itdb_hash72_compute_itunesdb_sha1(db.data(), db.size(), sha1));
    EXPECT_EQ(Hex(sha1, 20), "acfa3ef19e83eb53d5d767b410ad52a354fdf7e9");
    EXPECT_EQ(db, WithSignatureFieldsZeroed(before));

    Bytes short_db = Database("159");
    Bytes copy = short_db;
    // At 159 bytes the second signature field, which ends at 160, does not fit. The length is
    // checked before anything is zeroed, so the buffer stays as it was.
    EXPECT_FALSE(itdb_hash72_compute_itunesdb_sha1(copy.data(), copy.size(), sha1));
    EXPECT_EQ(copy, short_db);
}

// ---- signing -----------------------------------------------------------------

TEST_F(HashTest, SignThenExtractGivesBackTheSameValues) {
    UseDevice("c027_own");
    DevicePtr device = Open();
    Bytes db = Database();
    Bytes unsigned_db = db;
    GError* error = nullptr;
    ASSERT_TRUE(itdb_hash72_write_hash(device.get(), db.data(), db.size(), &error));
    EXPECT_EQ(error, nullptr);
    // The scheme is a little-endian 16-bit number at offset 48, so "0200" is scheme 2.
    EXPECT_EQ(Hex(db.data() + 48, 2), "0200");
    // openssl enc -aes-128-cbc -nopad with kKey72 and kOwnIv
    EXPECT_EQ(Hex(db.data() + 114, 46),
              "0100a1a2a3a4a5a6a7a8a9aaabac9fd930ebd5ba7c0595108970ac9fd0944a79ec92dcdb97336993"
              "8fb0f46ec8dc");
    // Nothing else of the header changes; the hash58 field ends zeroed.
    Bytes expected = WithSignatureFieldsZeroed(unsigned_db);
    // Byte 49 needs no change, because the builder's databases start with scheme 0.
    expected[48] = 2;
    // The signature was compared with its known answer above, so it is copied in here to let one
    // comparison cover the rest of the database.
    std::copy(db.begin() + 114, db.begin() + 160, expected.begin() + 114);
    EXPECT_EQ(db, expected);

    // With the file gone, the signed database is the only source for the random bytes and the
    // vector, so getting both back shows that the signature carries them.
    fs::remove(HashInfoPath());
    EXPECT_TRUE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
    EXPECT_EQ(Hex(ReadFile(HashInfoPath())), HashInfoHex(kOwnIv));
}

struct Hash72ErrorCase {
    const char* name;
    const char* device;
    bool key;
    const char* database;
    GQuark domain;
    int code;
    const char* message;
};

TEST_F(HashTest, Hash72WriteErrors) {
    const char kMissing[] = "Can't write iPod database because of missing HashInfo file";
    const char kTooSmall[] = "iTunesDB file too small to write checksum";
    // A HashInfo of another device or of the wrong size counts as missing, and the writer does not
    // fall back to deriving one. The length cases use c027_own, whose HashInfo is good, so that
    // the length is the only cause of the failure.
    const Hash72ErrorCase cases[] = {
        {"no_key", "c027_own", false, "244", ITDB_FILE_ERROR, -1,
         "Can't write iPod database: no hash72 key is configured"},
        {"no_hashinfo", "c027", true, "244", ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, kMissing},
        {"another_devices_hashinfo", "c027_other", true, "244", ITDB_FILE_ERROR,
         ITDB_FILE_ERROR_NOTFOUND, kMissing},
        {"wrong_size_hashinfo", "c027_short", true, "244", ITDB_FILE_ERROR,
         ITDB_FILE_ERROR_NOTFOUND, kMissing},
        {"length_107", "c027_own", true, "107", ITDB_FILE_ERROR, -1, kTooSmall},
        {"length_108", "c027_own", true, "108", ITDB_FILE_ERROR, -1, kTooSmall},
        {"length_159", "c027_own", true, "159", ITDB_FILE_ERROR, -1, kTooSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice(c.device);
        if (!c.key)
            itdb_hash72_set_key(nullptr, 0);
        DevicePtr device = Open();
        Bytes db = Database(c.database);
        GError* error = nullptr;
        {
            GLogCapture capture;
            EXPECT_FALSE(itdb_hash72_write_hash(device.get(), db.data(), db.size(), &error));
            EXPECT_FALSE(capture.Contains({"domain"}));
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_STREQ(error->message, c.message);
        g_error_free(error);

        // Without an error location the failure is only the result.
        guchar sha1[20] = {0}, signature[46];
        // sign_sha1 takes no database, so it would succeed in the length cases, which have a key
        // and a good HashInfo. Only the cases that fail for another reason are tried.
        if (std::string(c.database) == "244") {
            GLogCapture capture;
            EXPECT_FALSE(itdb_hash72_sign_sha1(device.get(), sha1, signature, nullptr));
        }
        // Must come after the sign_sha1 call, since the no_key case depends on the key still being
        // absent there.
        Bytes key = Unhex(kKey72);
        itdb_hash72_set_key(key.data(), key.size());
    }
}

TEST_F(HashTest, KeyAndTablesOfWrongSizeAreRefused) {
    // Large enough for each length passed below, so a function that read before it checked the
    // length would stay inside the buffer.
    guchar buf[300] = {0};
    EXPECT_FALSE(itdb_hash72_set_key(buf, 15));
    EXPECT_FALSE(itdb_hash72_set_key(buf, 17));
    EXPECT_FALSE(itdb_hash58_set_tables(buf, 255, buf, 256, buf, 18));
    EXPECT_FALSE(itdb_hash58_set_tables(buf, 256, buf, 256, buf, 17));
    EXPECT_FALSE(itdb_hash58_set_tables(buf, 256, nullptr, 256, buf, 18));
    // The key set in SetUp is still the one in use.
    UseDevice("c027");
    DevicePtr device = Open();
    Bytes db = Database();
    EXPECT_TRUE(itdb_hash72_extract_hash_info(device.get(), db.data(), db.size()));
    // This vector comes out only with kKey72, so the refused calls did not replace or clear the
    // key.
    EXPECT_EQ(Hex(ReadFile(HashInfoPath())), HashInfoHex(kIv244));
}

TEST_F(HashTest, Hash58MatchesAnIndependentSigner) {
    const struct {
        const char* name;
        const char* device;
        const char* database;
        const char* expected;  // the builder's hash58 result
    } cases[] = {
        {"zero_bytes_in_id", "c293", "244", "244"},
        {"prefixed_id_long_database", "c293_fw2", "1000", "1000_fw2"},
        {"length_108", "c293", "108", "108"},
    };
    // Once is enough for the loop, as no case changes the tables. TearDown removes them.
    SetTestTables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice(c.device);
        DevicePtr device = Open();
        Bytes db = Database(c.database);
        Bytes unsigned_db = db;

        GError* error = nullptr;
        ASSERT_TRUE(itdb_hash58_write_hash(device.get(), db.data(), db.size(), &error));
        EXPECT_EQ(error, nullptr);
        // Compared as hex so that a failure prints readable text and not raw bytes.
        EXPECT_EQ(Hex(db), Hex(ReadBytes(HashFixtures::Path(std::string("hash58/") + c.expected +
                                                            ".bin"))));
        // Only the scheme and the signature differ from the unsigned bytes.
        EXPECT_EQ(Hex(db.data() + 48, 2), "0100");
        EXPECT_NE(Hex(db.data() + 88, 20), Hex(unsigned_db.data() + 88, 20));
        // Puts the scheme at 48 to 49 and the signature at 88 to 107 back to their unsigned
        // values. What is left must be equal, including bytes 114 to 159, which hash58 leaves
        // alone although hash72 clears both fields.
        Bytes rest = db;
        std::copy(unsigned_db.begin() + 48, unsigned_db.begin() + 50, rest.begin() + 48);
        std::copy(unsigned_db.begin() + 88, unsigned_db.begin() + 108, rest.begin() + 88);
        EXPECT_EQ(rest, unsigned_db);
    }
}

TEST_F(HashTest, Hash58WriteErrors) {
    const struct {
        const char* name;
        const char* device;
        bool tables;
        const char* database;
        const char* message;
    } cases[] = {
        {"no_firewire_id", "c293_no_firewire", true, "244", "Couldn't find the iPod firewire ID"},
        {"length_107", "c293", true, "107", "iTunesDB file too small to write checksum"},
        {"no_tables", "c293", false, "244",
         "Can't write iPod database: no hash58 tables are configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches set the state outright, because the tables of the previous case would
        // otherwise still be loaded.
        if (c.tables)
            SetTestTables();
        else
            itdb_hash58_set_tables(nullptr, 0, nullptr, 0, nullptr, 0);
        UseDevice(c.device);
        DevicePtr device = Open();
        Bytes db = Database(c.database);
        Bytes before = db;
        GError* error = nullptr;
        {
            GLogCapture capture;
            EXPECT_FALSE(itdb_hash58_write_hash(device.get(), db.data(), db.size(), &error));
            ExpectSignerError(error, capture, c.message);
        }
        // g_clear_error accepts a null error, so this line also works when the signer did not set
        // one.
        g_clear_error(&error);
        // These failures are found before the scheme or the signature is written, so the caller's
        // buffer is unchanged.
        EXPECT_EQ(db, before);
    }
}

TEST_F(HashTest, HashABFails) {
    UseDevice("b292");
    DevicePtr device = Open();
    const struct {
        const char* database;
        const char* message;
        // The length is checked first: 243 bytes leave the scheme at 0. With 244 bytes scheme 3 is
        // written before the signing fails, so a failed call can still leave a changed header.
        const char* scheme;
    } cases[] = {
        {"243", "iTunesDB file too small to write checksum", "0000"},
        {"244", "Unsupported checksum type", "0300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        Bytes db = Database(c.database);
        GError* error = nullptr;
        {
            GLogCapture capture;
            EXPECT_FALSE(itdb_hashAB_write_hash(device.get(), db.data(), db.size(), &error));
            ExpectSignerError(error, capture, c.message);
        }
        // Needed although ExpectSignerError checks the same, because its ASSERT does not end this
        // test and the error is dereferenced next.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, -1);
        EXPECT_STREQ(error->message, c.message);
        g_error_free(error);
        EXPECT_EQ(Hex(db.data() + 48, 2), c.scheme);
        // The id at 24 to 31 and the 20 bytes at 50 must keep the builder's values, also when the
        // scheme has been written.
        EXPECT_EQ(Hex(db.data() + 24, 8), "1122334455667788");
        EXPECT_EQ(Hex(db.data() + 50, 20), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
    }
    guchar sha1[20] = {0}, signature[ITDB_HASHAB_SIGNATURE_SIZE];
    GError* error = nullptr;
    {
        GLogCapture capture;
        // Calls the signing step directly and shows that the failure comes from there and not from
        // the database handling around it.
        EXPECT_FALSE(itdb_hashAB_sign_sha1(device.get(), sha1, signature, &error));
        ExpectSignerError(error, capture, "Unsupported checksum type");
    }
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Unsupported checksum type");
    g_error_free(error);
}

// ---- dispatch ----------------------------------------------------------------

struct DispatchCase {
    const char* device;  // builder's device folder: SysInfoExtended DBVersion or model
    gboolean result;
    const char* scheme;   // bytes at 48 afterwards; null: the bytes stay as they are
    const char* message;  // error text, or null
};

TEST_F(HashTest, DispatchByChecksumType) {
    const char kUnsupported[] = "Unsupported checksum type";
    // DBVersion 0 to 2 succeed without writing, and 3, 4 and 5 lead to schemes 1, 2 and 3. Version
    // 6 fails before a scheme is written, unlike version 5. The gen_ folders reach the same
    // outcomes through the model.
    const DispatchCase cases[] = {
        {"dbv0", TRUE, nullptr, nullptr},
        {"dbv1", TRUE, nullptr, nullptr},
        {"dbv2", TRUE, nullptr, nullptr},
        {"dbv3", TRUE, "0100", nullptr},
        {"dbv4", TRUE, "0200", nullptr},  // a model that does not sign: DBVersion decides
        {"dbv5", FALSE, "0300", kUnsupported},
        {"dbv6", FALSE, nullptr, kUnsupported},
        {"gen_xA002", TRUE, nullptr, nullptr},  // 16 Video
        {"gen_xM9724", TRUE, nullptr, nullptr},  // 9 Shuffle
        {"gen_xA978", TRUE, "0100", nullptr},  // 14 Nano Video
        {"gen_xC293", TRUE, "0100", nullptr},  // 26 Classic
        {"gen_xA623", TRUE, "0200", nullptr},  // 20 Touch
        {"gen_xC027", TRUE, "0200", nullptr},  // 27 Nano with camera
        {"gen_xB292", FALSE, "0300", kUnsupported},  // 29 iPad
        {"gen_xC525", FALSE, "0300", kUnsupported},  // 32 Nano touch
    };
    SetTestTables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        UseDevice(c.device);
        DevicePtr device = Open();
        Bytes before = Database();
        Bytes db = before;
        GError* error = nullptr;
        {
            GLogCapture capture;
            EXPECT_EQ(itdb_device_write_checksum(device.get(), db.data(), db.size(), &error),
                      c.result);
            if (c.message)
                ExpectSignerError(error, capture, c.message);
        }
        if (c.message) {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error->message, c.message);
            g_error_free(error);
        } else {
            EXPECT_EQ(error, nullptr);
        }
        // A null scheme asks for the whole buffer to be unchanged. Otherwise only the two scheme
        // bytes are checked, as the signatures have their own tests.
        if (c.scheme)
            EXPECT_EQ(Hex(db.data() + 48, 2), c.scheme);
        else
            EXPECT_EQ(db, before);
        if (c.scheme && std::string(c.scheme) == "0200") {
            // 14 bytes are the prefix 0100 and the 12 random bytes from HashInfo. The encrypted
            // part after them is not compared here.
            EXPECT_EQ(Hex(db.data() + 114, 14), "0100a1a2a3a4a5a6a7a8a9aaabac");
        }
    }

    Bytes before = Database();
    Bytes db = before;
    // A null device counts as one that needs no checksum: the call succeeds and leaves the bytes
    // alone.
    EXPECT_TRUE(itdb_device_write_checksum(nullptr, db.data(), db.size(), nullptr));
    EXPECT_EQ(db, before);
}

// ---- the read path through the database open -------------------------------------

class HashParseTest : public HashTest {
protected:
    // The caller owns the result and releases it with itdb_free. It can be null after a failed
    // parse, so the tests check it first.
    Itdb_iTunesDB* Parse() {
        GError* error = nullptr;
        Itdb_iTunesDB* itdb =
            itdb_parse(Root().c_str(), &error, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The message is built only when an error exists, since error is null on success.
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        return itdb;
    }
};

TEST_F(HashParseTest, WithoutKeyTheDeviceFolderStaysAsItIs) {
    for (const char* name : {"signed_none", "signed_other", "signed_short"}) {
        SCOPED_TRACE(name);
        UseDevice(name);
        // Cleared after the setup and before the parse. It is not put back in the loop, as each
        // round needs it absent and SetUp sets it for the next test.
        itdb_hash72_set_key(nullptr, 0);
        auto tree = Snapshot(Root());
        Itdb_iTunesDB* itdb = Parse();
        ASSERT_NE(itdb, nullptr);
        itdb_free(itdb);
        EXPECT_EQ(Snapshot(Root()), tree);
    }
}

// The folder starts with the HashInfo of another device, so finding this device's id in the file
// afterwards shows that the parse replaced it.
TEST_F(HashParseTest, ParseWritesHashInfoAndKeepsHeaderValues) {
    UseDevice("signed_other");
    Itdb_iTunesDB* itdb = Parse();
    ASSERT_NE(itdb, nullptr);
    std::string info = ReadFile(HashInfoPath());
    ASSERT_EQ(info.size(), 54u);
    // 76 hex digits are the first 38 bytes: 6 of head, 20 of id and 12 random. The remaining 16
    // bytes, the vector, are covered only by the size check.
    EXPECT_EQ(Hex(info).substr(0, 76), std::string(kHashInfoHead) + kFirewireHex + kRandom);

    // The id bytes 11 22 33 44 55 66 77 88 read as a little-endian number. The values below lie
    // around the signature fields, so they show that the digest taken during the parse did not
    // clear them.
    EXPECT_EQ(itdb->id, G_GUINT64_CONSTANT(0x8877665544332211));
    EXPECT_EQ(itdb->value_108, 7200);
    ASSERT_NE(itdb->priv, nullptr);
    EXPECT_EQ(itdb->priv->value_160, -1);
    EXPECT_EQ(itdb->priv->value_162, 25);
    EXPECT_EQ(itdb->priv->value_164, 10);
    EXPECT_EQ(itdb->priv->value_166, 3);
    EXPECT_EQ(itdb->priv->value_168, 0);
    EXPECT_EQ(g_list_length(itdb->tracks), 1u);
    itdb_free(itdb);
}

}  // namespace
