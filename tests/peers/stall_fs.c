/* A FUSE file system for the tests: a read-only view of a backing folder
 * whose reads of some files stop answering once a given number of bytes has
 * been read, as a disk that hangs in the middle of a file. SIGUSR1 lets the
 * held reads go on (and ends the stall); SIGTERM unmounts.
 *
 *   stall_fs BACKING MOUNTPOINT PREFIX AFTER [later]
 *
 * Reads of the files whose path inside the mount begins with PREFIX
 * ("/a/b.mp3", or "/a/" for a whole folder) are held from the byte offset
 * AFTER on. With "later" nothing is held until SIGUSR2 comes. Every file is
 * opened with direct I/O, so no read is answered from the page cache. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse3/fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char *g_backing;
static const char *g_stall_path;
static long long g_after;
static volatile sig_atomic_t g_released;
static volatile sig_atomic_t g_armed = 1;

static void backing_path(char out[PATH_MAX], const char *path) {
    snprintf(out, PATH_MAX, "%s%s", g_backing, path);
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    char full[PATH_MAX];
    backing_path(full, path);
    return lstat(full, st) == 0 ? 0 : -errno;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    char full[PATH_MAX];
    backing_path(full, path);
    DIR *dir = opendir(full);
    if (!dir)
        return -errno;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    char full[PATH_MAX];
    backing_path(full, path);
    int fd = open(full, O_RDONLY);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
    if (g_armed && strncmp(path, g_stall_path, strlen(g_stall_path)) == 0 && offset + (off_t)size > g_after) {
        /* Held until released; the bytes before the stall still come. */
        if (offset < g_after && !g_released) {
            size = (size_t)(g_after - offset);
        } else {
            const struct timespec pause = {0, 20 * 1000 * 1000};
            while (!g_released && !fuse_interrupted())
                nanosleep(&pause, NULL);
            if (!g_released)
                return -EINTR;
        }
    }
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static void on_release(int sig) {
    (void)sig;
    g_released = 1;
}

static void on_arm(int sig) {
    (void)sig;
    g_armed = 1;
}

int main(int argc, char **argv) {
    if (argc != 5 && !(argc == 6 && strcmp(argv[5], "later") == 0)) {
        fprintf(stderr, "usage: stall_fs BACKING MOUNTPOINT PREFIX AFTER [later]\n");
        return 2;
    }
    g_armed = argc == 5;
    /* The mount runs from "/": the backing folder is kept as a full path. */
    g_backing = realpath(argv[1], NULL);
    if (!g_backing) {
        perror(argv[1]);
        return 2;
    }
    g_stall_path = argv[3];
    g_after = atoll(argv[4]);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_release;
    sigaction(SIGUSR1, &action, NULL);
    action.sa_handler = on_arm;
    sigaction(SIGUSR2, &action, NULL);

    static const struct fuse_operations ops = {
        .getattr = fs_getattr,
        .readdir = fs_readdir,
        .open = fs_open,
        .read = fs_read,
        .release = fs_release,
    };
    char *fuse_argv[] = {argv[0], "-f", "-o", "ro,fsname=stall_fs", argv[2], NULL};
    return fuse_main(5, fuse_argv, &ops, NULL);
}
