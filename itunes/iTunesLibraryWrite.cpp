// Writing iTunes' library file back in iTunes' own layout, piece by piece
// under a temporary name with one backup of the old file, and the podcast
// list beside it.
#include "iTunesLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "CopyLoop.h"
#include "PlistStream.h"
#include "RegularFile.h"
#include "SafeWriter.h"
#include "ScopedFd.h"

namespace harbex::itunes {

namespace {

// Copies the old library beside it when a link cannot be made, with its
// mode, through a temporary name.
bool CopyWithMode(const std::string& from, const std::string& to, mode_t mode) {
    // The size found at opening goes into the copy plan, so the copy is planned for the file as it
    // stood then.
    off_t size = 0;
    const io::ScopedFd in(io::OpenRegularForRead(from, ITunesLibraryFile::kMaxLibraryFile, &size));
    if (in.get() < 0)
        return false;
    io::SafeWriter writer;
    writer.CommitAlone();
    if (!writer.Open(to))
        return false;
    writer.SetFinalMode(mode);
    io::LocalCopyStep step(in.get());
    io::CopyPlan plan;
    plan.size = std::uint64_t(size);
    // Commit is reached only after a copy that ended Done. A copy that breaks off returns false
    // without the name ever being committed.
    return io::RunCopy(step, writer.fd(), plan).end == io::CopyEnd::Done && writer.Commit();
}

}  // namespace

// Meant for failures before the new file takes the old one's place, since the last sentence tells
// the user that nothing changed. The error is an errno value.
std::string LibraryWriteError(const std::string& path, int error) {
    return "The iTunes library could not be written:\n" + path + "\n" + g_strerror(error) +
           "\nThe library was left as it was.";
}

// Walks m_root in its own order, so keys this code knows nothing of keep their place and value.
// "Tracks" and "Playlists" are written from m_tracks and m_playlists instead of the values in
// m_root, but at the spot of their keys: without the key in m_root the section is left out.
// Nothing is returned here; callers learn of a failed write from Finish.
void ITunesLibraryFile::Write(plist::PlistXmlWriter& out) const {
    out.Raw(plist::kPlistXmlHeader);
    out.Raw("<dict>\n");
    for (const auto& [key, value] : m_root.dict) {
        if (key == "Tracks") {
            out.Raw("\t<key>Tracks</key>\n\t<dict>\n");
            for (const auto& track : m_tracks) {
                out.Raw("\t\t<key>");
                out.Integer(track->id);
                out.Raw("</key>\n\t\t");
                // The number is the nesting depth and must match the tabs written by hand: 1 for a
                // top entry, 2 for a track, 3 inside a playlist.
                out.PackedDictValue(track->packed, 2);
                out.Raw("\n");
            }
            out.Raw("\t</dict>\n");
        } else if (key == "Playlists") {
            out.Raw("\t<key>Playlists</key>\n\t<array>\n");
            for (const auto& list : m_playlists) {
                out.Raw("\t\t<dict>\n");
                // The playlist's own entries must not include "Playlist Items", or the key would
                // come out twice.
                for (const auto& [k, v] : list->dict.dict)
                    out.Entry(k, v, 3);
                // iTunes leaves out the items of an empty playlist.
                if (list->hasItems || !list->items.empty()) {
                    out.Raw("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n");
                    for (long long id : list->items) {
                        out.Raw("\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>");
                        out.Integer(id);
                        out.Raw("</integer>\n\t\t\t\t</dict>\n");
                    }
                    out.Raw("\t\t\t</array>\n");
                }
                out.Raw("\t\t</dict>\n");
            }
            out.Raw("\t</array>\n");
        } else {
            out.Entry(key, value, 1);
        }
    }
    out.Raw("</dict>\n</plist>\n");
}

std::string ITunesLibraryFile::Serialize() const {
    std::string text;
    // The text goes through the same Write as the file does, so both have one layout. This sink
    // takes everything, so Finish has no write error to report.
    plist::PlistXmlWriter out([&text](const char* data, size_t size) {
        text.append(data, size);
        return true;
    });
    Write(out);
    out.Finish();
    return text;
}

bool ITunesLibraryFile::WriteLibrary(std::string& error) {
    struct stat old;
    // Anything but a regular file counts as no old library: no mode is carried over and no backup
    // is made.
    const bool hadFile = stat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    auto failed = [&](int why) {
        error = LibraryWriteError(m_path, why);
        return false;
    };
    io::SafeWriter writer;
    writer.CommitAlone();
    if (!writer.Open(m_path))
        return failed(errno);
    // The new file keeps the old one's mode (a private library stays private).
    if (hadFile)
        writer.SetFinalMode(old.st_mode);
    // Keeps the errno of the failed write itself, because later calls may overwrite errno before
    // Finish returns. EIO stands in when Finish fails with no write having failed.
    int writeError = 0;
    plist::PlistXmlWriter out([&](const char* data, size_t size) {
        if (writer.Write(data, size))
            return true;
        writeError = errno;
        return false;
    });
    Write(out);
    if (!out.Finish())
        return failed(writeError ? writeError : EIO);
    // One backup: the previous library, kept under a name iTunes never reads.
    if (hadFile) {
        const std::string backup = m_path + ".bak";
        // link fails when the target name exists, so the earlier backup has to go first.
        unlink(backup.c_str());
        // This must come before Commit, while m_path still names the old library. A hard link
        // needs no copying; the copy serves file systems without links.
        if (link(m_path.c_str(), backup.c_str()) != 0)
            CopyWithMode(m_path, backup, old.st_mode);
    }
    if (!writer.Commit())
        return failed(errno);
    return true;
}

bool ITunesLibraryFile::Disconnect() {
    // A repeated call writes nothing and gives the earlier outcome again, told from whether an
    // error text was left.
    if (!m_connected)
        return m_error.empty();
    m_connected = false;
    if (!m_dirty)
        return true;
    // The library goes first, and the podcast list is tried only once it is in place. With no
    // subscriptions, an existing list file stays untouched.
    if (!WriteLibrary(m_error))
        return false;
    if (!m_subscriptions.empty()) {
        std::string list = plist::kPlistXmlHeader;
        plist::PlistXmlWriter out([&list](const char* data, size_t size) {
            list.append(data, size);
            return true;
        });
        out.Raw("<array>\n");
        for (const std::string& url : m_subscriptions) {
            out.Raw("\t<string>");
            // Addresses often hold "&", which XML text cannot carry bare: "a=1&b=2" has to become
            // "a=1&amp;b=2".
            out.Escaped(url);
            out.Raw("</string>\n");
        }
        out.Raw("</array>\n</plist>\n");
        out.Finish();
        const std::string path = m_folder + kSubscriptionsFile;
        if (!io::SafeWriteFile(path, list.data(), list.size(), true)) {
            m_error = "The iTunes podcast list could not be written:\n" + path + "\n" +
                      g_strerror(errno);
            return false;
        }
    }
    m_written = true;
    return true;
}

}  // namespace harbex::itunes
