/* A disk whose flushes fail: a FUSE file system that passes every call
 * through to a backing folder, except that fsync of a regular file (and
 * fdatasync) answers EIO, as a disk that lost the written bytes does.
 * Folder flushes succeed. With --read-delay-ms=N first, every read of a
 * file also waits N ms, as a slow device does (a source that paces a run
 * whatever the reader's own pace). With --fsync-delay-ms=N, a file's flush
 * succeeds instead, after N ms, as a slow disk's does. With
 * --fail-below=/FOLDER, only the flushes of files below that folder fail.
 * Usage: failing_disk [--read-delay-ms=N] [--fsync-delay-ms=N]
 * [--fail-below=/FOLDER] BACKING MOUNTPOINT [fuse options]; runs in the
 * foreground, single-threaded.
 * The extended attribute "user.open-files" of the root tells how many files
 * are open on it: the kernel sends a file's release after its last close
 * returned, so a test that lists the backing folder first waits for 0 (a
 * file removed while open stands as ".fuse_hidden..." until then). */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static long read_delay_ms = 0;
static long fsync_delay_ms = -1; /* -1: file flushes fail */
static const char *fail_below = NULL; /* NULL: everywhere */
static long open_files = 0;
static const char open_files_name[] = "user.open-files";

/* The backing folder's name for path ("/a/b" -> "a/b", "/" -> "."). */
static const char *
rel (const char *path)
{
    while (*path == '/')
        path++;
    return *path ? path : ".";
}

static int
fd_getattr (const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (fi && fi->fh)
        return fstat ((int) fi->fh, st) == 0 ? 0 : -errno;
    return fstatat (backing, rel (path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int
fd_readdir (const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
            enum fuse_readdir_flags flags)
{
    (void) offset, (void) fi, (void) flags;
    int fd = openat (backing, rel (path), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    DIR *dir = fdopendir (fd);
    if (!dir)
    {
        close (fd);
        return -errno;
    }
    struct dirent *entry;
    while ((entry = readdir (dir)))
        fill (buf, entry->d_name, NULL, 0, 0);
    closedir (dir);
    return 0;
}

static int
fd_mkdir (const char *path, mode_t mode)
{
    return mkdirat (backing, rel (path), mode) == 0 ? 0 : -errno;
}

static int
fd_unlink (const char *path)
{
    return unlinkat (backing, rel (path), 0) == 0 ? 0 : -errno;
}

static int
fd_rmdir (const char *path)
{
    return unlinkat (backing, rel (path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int
fd_rename (const char *from, const char *to, unsigned int flags)
{
    return renameat2 (backing, rel (from), backing, rel (to), flags) == 0 ? 0 : -errno;
}

static int
fd_link (const char *from, const char *to)
{
    return linkat (backing, rel (from), backing, rel (to), 0) == 0 ? 0 : -errno;
}

static int
fd_chmod (const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi && fi->fh)
        return fchmod ((int) fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat (backing, rel (path), mode, 0) == 0 ? 0 : -errno;
}

static int
fd_truncate (const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi && fi->fh)
        return ftruncate ((int) fi->fh, size) == 0 ? 0 : -errno;
    int fd = openat (backing, rel (path), O_WRONLY);
    if (fd < 0)
        return -errno;
    int r = ftruncate (fd, size) == 0 ? 0 : -errno;
    close (fd);
    return r;
}

static int
fd_utimens (const char *path, const struct timespec tv[2], struct fuse_file_info *fi)
{
    if (fi && fi->fh)
        return futimens ((int) fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat (backing, rel (path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int
fd_open (const char *path, struct fuse_file_info *fi)
{
    int fd = openat (backing, rel (path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t) fd;
    open_files++;
    return 0;
}

static int
fd_create (const char *path, mode_t mode, struct fuse_file_info *fi)
{
    int fd = openat (backing, rel (path), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t) fd;
    open_files++;
    return 0;
}

static int
fd_read (const char *path, char *buf, size_t size, off_t at, struct fuse_file_info *fi)
{
    if (read_delay_ms > 0)
    {
        struct timespec pause = {read_delay_ms / 1000, (read_delay_ms % 1000) * 1000000L};
        nanosleep (&pause, NULL);
    }
    (void) path;
    ssize_t n = pread ((int) fi->fh, buf, size, at);
    return n < 0 ? -errno : (int) n;
}

static int
fd_write (const char *path, const char *buf, size_t size, off_t at, struct fuse_file_info *fi)
{
    (void) path;
    ssize_t n = pwrite ((int) fi->fh, buf, size, at);
    return n < 0 ? -errno : (int) n;
}

static int
fd_release (const char *path, struct fuse_file_info *fi)
{
    (void) path;
    close ((int) fi->fh);
    open_files--;
    return 0;
}

static int
fd_getxattr (const char *path, const char *name, char *value, size_t size)
{
    if (strcmp (path, "/") != 0 || strcmp (name, open_files_name) != 0)
        return -ENODATA;
    char text[32];
    const int length = snprintf (text, sizeof text, "%ld", open_files);
    if (size == 0)
        return length;
    if (size < (size_t) length)
        return -ERANGE;
    memcpy (value, text, (size_t) length);
    return length;
}

/* The fault: the bytes never reach the disk; or they do, slowly. */
static int
fd_fsync (const char *path, int datasync, struct fuse_file_info *fi)
{
    (void) datasync;
    const size_t below = fail_below ? strlen (fail_below) : 0;
    const int failing = !fail_below || (strncmp (path, fail_below, below) == 0 && path[below] == '/');
    if (fsync_delay_ms < 0 && failing)
        return -EIO;
    if (fsync_delay_ms < 0)
        return fi == NULL || fsync ((int) fi->fh) == 0 ? 0 : -errno;
    struct timespec pause = {fsync_delay_ms / 1000, (fsync_delay_ms % 1000) * 1000000L};
    nanosleep (&pause, NULL);
    return fi == NULL || fsync ((int) fi->fh) == 0 ? 0 : -errno;
}

static int
fd_fsyncdir (const char *path, int datasync, struct fuse_file_info *fi)
{
    (void) path, (void) datasync, (void) fi;
    return 0;
}

static int
fd_statfs (const char *path, struct statvfs *st)
{
    (void) path;
    return fstatvfs (backing, st) == 0 ? 0 : -errno;
}

static void *
fd_init (struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void) conn;
    /* Every call reaches this process: nothing cached in the kernel. */
    cfg->use_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations ops = {
    .init = fd_init,
    .getattr = fd_getattr,
    .readdir = fd_readdir,
    .mkdir = fd_mkdir,
    .unlink = fd_unlink,
    .rmdir = fd_rmdir,
    .rename = fd_rename,
    .link = fd_link,
    .chmod = fd_chmod,
    .truncate = fd_truncate,
    .utimens = fd_utimens,
    .open = fd_open,
    .create = fd_create,
    .read = fd_read,
    .write = fd_write,
    .release = fd_release,
    .fsync = fd_fsync,
    .fsyncdir = fd_fsyncdir,
    .statfs = fd_statfs,
    .getxattr = fd_getxattr,
};

int
main (int argc, char **argv)
{
    static const char delay_option[] = "--read-delay-ms=";
    static const char fsync_option[] = "--fsync-delay-ms=";
    static const char below_option[] = "--fail-below=";
    for (;;)
    {
        if (argc > 1 && strncmp (argv[1], delay_option, sizeof delay_option - 1) == 0)
            read_delay_ms = strtol (argv[1] + sizeof delay_option - 1, NULL, 10);
        else if (argc > 1 && strncmp (argv[1], fsync_option, sizeof fsync_option - 1) == 0)
            fsync_delay_ms = strtol (argv[1] + sizeof fsync_option - 1, NULL, 10);
        else if (argc > 1 && strncmp (argv[1], below_option, sizeof below_option - 1) == 0)
            fail_below = argv[1][sizeof below_option - 1] ? argv[1] + sizeof below_option - 1 : NULL;
        else
            break;
        argv++;
        argc--;
    }
    if (argc < 3)
    {
        fprintf (stderr,
                 "usage: %s [--read-delay-ms=N] [--fsync-delay-ms=N] [--fail-below=/FOLDER] BACKING MOUNTPOINT "
                 "[fuse options]\n",
                 argv[0]);
        return 2;
    }
    backing = open (argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0)
    {
        perror (argv[1]);
        return 2;
    }
    char *args[16];
    int n = 0;
    args[n++] = argv[0];
    args[n++] = argv[2];
    args[n++] = "-f";
    args[n++] = "-s";
    for (int i = 3; i < argc && n < 15; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    return fuse_main (n, args, &ops, NULL);
}
