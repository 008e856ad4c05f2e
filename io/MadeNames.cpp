// The run's own names in its own folders, kept by their one plain spelling.
#include "MadeNames.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "ScopedFd.h"

namespace harbex::io {

namespace {

constexpr long kExt4Magic = 0xEF53;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;
#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

// path with its repeated and trailing slashes and its "." components taken
// out; none for a relative path or one through "..".
std::optional<std::string> Plain(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    std::string plain;
    plain.reserve(path.size());
    size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/')
            at++;
        const size_t end = std::min(path.find('/', at), path.size());
        if (end == at)
            break;
        const size_t length = end - at;
        if (length == 2 && path.compare(at, 2, "..") == 0)
            return std::nullopt;
        if (length != 1 || path[at] != '.') {
            plain += '/';
            plain.append(path, at, length);
        }
        at = end;
    }
    if (plain.empty())
        plain = "/";
    return plain;
}

std::string FolderPart(const std::string& plain) {
    const size_t slash = plain.find_last_of('/');
    return slash == 0 ? std::string("/") : plain.substr(0, slash);
}

std::uint64_t NameHash(const std::string& plain) {
    return std::hash<std::string>{}(plain);
}

}  // namespace

bool ExactNames(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    const long type = long(fs.f_type);
    if (type != kExt4Magic && type != kBtrfsMagic && type != kTmpfsMagic)
        return false;
    // A case-folded folder (ext4, tmpfs) takes "A" for "a".
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && !(flags & FS_CASEFOLD_FL);
}

void MadeNames::NoteFolder(const std::string& folder) {
    Note(folder);
    if (m_off)
        return;
    const std::optional<std::string> plain = Plain(folder);
    if (!plain || *plain == "/")
        return;
    // A folder just made in a known one is on its file system, and takes
    // its case folding from it.
    const std::string parent = FolderPart(*plain);
    const auto known = m_folders.find(parent);
    if (known != m_folders.end()) {
        m_folders.emplace(*plain, known->second);
        return;
    }
    const ScopedFd fd(open(plain->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || !ExactNames(fd.get()))
        return;
    // The first folder of a tree: its parent is the tree's base.
    size_t base = kNoBase;
    struct stat st;
    if (fstatat(fd.get(), "..", &st, 0) == 0) {
        for (size_t i = 0; i < m_bases.size() && base == kNoBase; i++)
            if (m_bases[i].folder == parent && m_bases[i].device == st.st_dev && m_bases[i].inode == st.st_ino)
                base = i;
        if (base == kNoBase) {
            base = m_bases.size();
            m_bases.push_back({parent, st.st_dev, st.st_ino});
        }
    }
    m_folders.emplace(*plain, base);
}

void MadeNames::Note(const std::string& path) {
    if (m_off)
        return;
    const std::optional<std::string> plain = Plain(path);
    if (!plain) {
        m_off = true;
        m_folders.clear();
        m_bases.clear();
        m_names.clear();
        return;
    }
    // Noted even before its folder is known: a held file may yet be named
    // in a folder made after it.
    m_names.insert(NameHash(*plain));
}

bool MadeNames::Unmade(const std::string& path) const {
    if (m_folders.empty())
        return false;
    const std::optional<std::string> plain = Plain(path);
    if (!plain || *plain == "/")
        return false;
    return m_folders.count(FolderPart(*plain)) != 0 && m_names.count(NameHash(*plain)) == 0;
}

const TreeBase* MadeNames::Base(const std::string& folder) const {
    if (m_folders.empty())
        return nullptr;
    const std::optional<std::string> plain = Plain(folder);
    if (!plain)
        return nullptr;
    const auto known = m_folders.find(*plain);
    return known == m_folders.end() || known->second == kNoBase ? nullptr : &m_bases[known->second];
}

}  // namespace harbex::io
