// Whole or leading reads of a local regular file of bounded size: the
// property-list and library files the program takes from the disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace harbex::io {

// Opens the regular file at path (a link at it is followed) for reading,
// without waiting on a FIFO or device, and only when it is smaller than
// tooLarge bytes (EFBIG otherwise). The descriptor, or -1 with errno set.
int OpenRegularForRead(const std::string& path, off_t tooLarge, off_t* size = nullptr);

// Reads up to `want` bytes of the regular file at path into out (fewer when
// the file holds fewer or a read fails). False, out untouched, when the file
// cannot be opened, is no regular file (a FIFO is refused without waiting
// for a writer), or its size is `tooLarge` or more.
// *fileSize, when given, receives the file's size.
bool ReadRegularFile(const std::string& path, off_t tooLarge, size_t want, std::string& out,
                     off_t* fileSize = nullptr);
// The same for a file open as fd, read from its start.
bool ReadOpenRegularFile(int fd, off_t tooLarge, size_t want, std::string& out, off_t* fileSize = nullptr);

}  // namespace harbex::io
