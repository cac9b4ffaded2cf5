#!/usr/bin/env bash
# Fails when a room other than host calls the system itself: the undefined
# symbols of each room's static library (nm -u) checked against the C
# library's system-call wrappers and the other calls that host's seam
# (host/Seam.h) stands in for. Every one of those belongs in src/host/.
# usage: room-calls.sh NM LIBRARY...
set -euo pipefail
nm=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no library to look at"; exit 1; }

calls="open open64 openat openat64 creat close read write pread pread64 pwrite pwrite64 lseek lseek64
fcntl fcntl64 ioctl fsync fdatasync sync syncfs sync_file_range rename renameat renameat2 unlink unlinkat link linkat
symlink readlink readlinkat mkdir mkdirat rmdir chdir fchdir getcwd realpath opendir fdopendir readdir
readdir64 closedir scandir stat stat64 lstat lstat64 fstat fstat64 fstatat fstatat64 statx __xstat
__lxstat __fxstat access faccessat euidaccess ftruncate ftruncate64 truncate futimens utimensat utime
chown fchown lchown chmod fchmod umask getpid getppid getuid geteuid getgid getegid time clock_gettime
gettimeofday localtime localtime_r gmtime gmtime_r mktime getenv secure_getenv setenv unsetenv putenv
kill raise signal sigaction sigprocmask nanosleep clock_nanosleep sleep usleep isatty fopen fopen64
fdopen freopen fclose fread fwrite fflush exit _exit _Exit quick_exit atexit system popen fork vfork
execve execv execvp dup dup2 dup3 pipe pipe2 mmap munmap flock lockf getpwuid getpwuid_r getpwnam_r
iconv_open nl_langinfo setlocale __open_2 __open64_2 __openat_2 __read_chk __pread_chk __pread64_chk
__getcwd_chk __realpath_chk __readlink_chk"

failed=0
for library in "$@"; do
  [ -f "$library" ] || { echo "FAIL: no library $library"; failed=1; continue; }
  # Undefined symbols, version suffixes dropped; C++ names never match.
  found=$("$nm" -u --format=posix "$library" | awk '{ sub(/@.*/, "", $1); print $1 }' | sort -u |
          grep -xF -f <(tr ' ' '\n' <<<"$calls" | grep .) || true)
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$library") calls the system itself: $(tr '\n' ' ' <<<"$found")(these go through src/host/)"
    failed=1
  fi
done
exit $failed
