// Preloaded into the real natalix by ClassicLocksTest: refuses the
// open-file-description lock commands as a system without them does, so the
// program falls back to classic POSIX locks, and watches for what breaks
// those: a classic lock belongs to the process and the file, and closing ANY
// descriptor of the file drops every lock the process holds on it. So a
// second open of a file the process holds a lock on is logged ("second-open
// PATH"), and so is a close of a descriptor while another descriptor of the
// same file holds a lock ("drop PATH"). "ofd-refused" and "held PATH" (a
// classic lock seen in /proc/locks) show that the watch was armed and can
// see. The log is NATALIX_SHIM_LOG, appended to.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define MAX_FDS 4096

extern "C" {

static int (*real_open)(const char *, int, ...);
static int (*real_close)(int);
static int (*real_fcntl)(int, int, ...);

struct tracked {
    int open;
    dev_t dev;
    ino_t ino;
    char path[512];
};
static struct tracked fds[MAX_FDS];
static int said_refused;
static int said_held;

static void resolve(void) {
    if (real_open == nullptr) real_open = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    if (real_close == nullptr) real_close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    if (real_fcntl == nullptr) real_fcntl = reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
}

static void say(const char *what, const char *path) {
    const char *log = getenv("NATALIX_SHIM_LOG");
    if (log == nullptr) return;
    int saved = errno;
    int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[700];
        int n = snprintf(line, sizeof line, "%s %s\n", what, path);
        if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        real_close(fd);
    }
    errno = saved;
}

/* Whether this process holds a classic lock on the file (/proc/locks:
 * "1: POSIX  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; waiters carry "->"). */
static int holds_lock(dev_t dev, ino_t ino) {
    int saved = errno;
    int fd = real_open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errno = saved;
        return 0;
    }
    static char text[1 << 20];
    size_t have = 0;
    ssize_t got;
    while (have < sizeof text - 1 && (got = read(fd, text + have, sizeof text - 1 - have)) > 0) have += (size_t)got;
    real_close(fd);
    text[have] = '\0';
    char want[64];
    snprintf(want, sizeof want, " %d %02x:%02x:%lu ", (int)getpid(), major(dev), minor(dev), (unsigned long)ino);
    int found = 0;
    for (char *line = text; line != nullptr && *line != '\0';) {
        char *end = strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        if (strstr(line, "->") == nullptr && strstr(line, "POSIX") != nullptr && strstr(line, want) != nullptr) found = 1;
        line = end != nullptr ? end + 1 : nullptr;
        if (found) break;
    }
    errno = saved;
    return found;
}

static int other_open(int fd, dev_t dev, ino_t ino) {
    for (int i = 0; i < MAX_FDS; ++i)
        if (i != fd && fds[i].open && fds[i].dev == dev && fds[i].ino == ino) return 1;
    return 0;
}

int open(const char *path, int flags, ...) {
    resolve();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    int fd = real_open(path, flags, mode);
    if (fd < 0 || fd >= MAX_FDS) return fd;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return fd;
    int saved = errno;
    if (other_open(fd, status.st_dev, status.st_ino) && holds_lock(status.st_dev, status.st_ino))
        say("second-open", path);
    fds[fd].open = 1;
    fds[fd].dev = status.st_dev;
    fds[fd].ino = status.st_ino;
    snprintf(fds[fd].path, sizeof fds[fd].path, "%s", path);
    errno = saved;
    return fd;
}

int close(int fd) {
    resolve();
    if (fd >= 0 && fd < MAX_FDS && fds[fd].open) {
        fds[fd].open = 0;
        if (other_open(fd, fds[fd].dev, fds[fd].ino) && holds_lock(fds[fd].dev, fds[fd].ino))
            say("drop", fds[fd].path);
    }
    return real_close(fd);
}

int fcntl(int fd, int command, ...) {
    resolve();
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK) {
        if (!said_refused) say("ofd-refused", "-");
        said_refused = 1;
        errno = EINVAL;
        return -1;
    }
    int result = real_fcntl(fd, command, argument);
    if (result == 0 && command == F_SETLK && !said_held && fd >= 0 && fd < MAX_FDS && fds[fd].open &&
        static_cast<struct flock *>(argument)->l_type != F_UNLCK && holds_lock(fds[fd].dev, fds[fd].ino)) {
        int saved = errno;
        say("held", fds[fd].path);
        said_held = 1;
        errno = saved;
    }
    return result;
}

}  // extern "C"
