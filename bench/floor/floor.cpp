// natalix-floor: the least file work that the per-record sharing protocol
// needs for one monthly run, and nothing else. It is the yardstick of
// make bench: run like natalix (from TREE/NATALIX of a natalix-mkbbs tree,
// NATALIX_DRIVE_C=TREE, NATALIX_NOW), it reads the same records and posts the
// same greetings with transfers of the same sizes, through plain POSIX calls.
//
// Per user:      lock, pread, unlock of its 1024-byte record.
// Per selection: the record locked, read again, written, unlocked.
// Per greeting:  MCONF.DAT opened, its record locked and read; M####.TXT
//                opened, its length taken, the text appended under a lock,
//                closed; M####.HDR the same for the header; the conference
//                record written and unlocked, MCONF.DAT closed; the author
//                and the recipient each found in USERS.IDX (one locked 65-byte
//                read per probe); the author's USERS.DAT record and the
//                recipient's USERS.SPM record each locked, read, written,
//                unlocked; SYSDAT1.DAT opened, its record the same, closed.
//
// Not here, because no protocol needs it per record: the reports (a run can
// buffer them), the path resolver, the month marker, the screen, SYSDAT2.DAT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

long Calls = 0;  // the system calls below, as a check on strace's count
int LockCommand = F_OFD_SETLK;

bool SetLock(int fd, off_t at, off_t length, short type) {
    struct flock range;
    std::memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = length;
    for (int attempt = 1;; ++attempt) {
        ++Calls;
        if (fcntl(fd, LockCommand, &range) == 0) return true;
        if (errno == EINVAL && LockCommand == F_OFD_SETLK) {
            LockCommand = F_SETLK;  // no open-file-description locks here
            continue;
        }
        // A node holds it: wait as the program does, 60 times a second apart.
        if ((errno != EAGAIN && errno != EACCES) || attempt == 60) return false;
        sleep(1);
    }
}
bool Lock(int fd, off_t at, off_t length) { return SetLock(fd, at, length, F_WRLCK); }
void Unlock(int fd, off_t at, off_t length) { SetLock(fd, at, length, F_UNLCK); }

int Open(const std::string& path, int flags) {
    ++Calls;
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "natalix-floor: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return fd;
}
void Close(int fd) {
    ++Calls;
    close(fd);
}
off_t Length(int fd) {
    struct stat st;
    ++Calls;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// A record read under its lock; with keep the lock stays for WriteKept.
bool ReadLocked(int fd, void* record, size_t size, off_t at, bool keep) {
    if (!Lock(fd, at, static_cast<off_t>(size))) return false;
    ++Calls;
    const bool whole = pread(fd, record, size, at) == static_cast<ssize_t>(size);
    if (!keep || !whole) Unlock(fd, at, static_cast<off_t>(size));
    return whole;
}
void WriteKept(int fd, const void* record, size_t size, off_t at) {
    ++Calls;
    if (pwrite(fd, record, size, at) != static_cast<ssize_t>(size)) std::perror("natalix-floor: pwrite");
    Unlock(fd, at, static_cast<off_t>(size));
}
// Bytes added at the file's end under a lock of exactly them; where they went.
off_t AppendLocked(int fd, const void* bytes, size_t size) {
    const off_t at = Length(fd);
    if (Lock(fd, at, static_cast<off_t>(size))) WriteKept(fd, bytes, size, at);
    return at;
}

std::uint32_t Get(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}
void Put(unsigned char* p, int n, std::uint32_t v) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The write rules of the records (bits past the kept ones cleared, reserved
// bytes zeroed), so the floor's files come out as the program's.
void Clear(unsigned char* flags, int firstBit, int bytes, unsigned char* reserved, int reservedBytes) {
    for (int bit = firstBit; bit < 8 * bytes; ++bit) flags[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
    std::memset(reserved, 0, static_cast<size_t>(reservedBytes));
}
void PrepareUser(unsigned char* user) { Clear(user + 458, 10, 10, user + 468, 556); }

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The name hash and home slot of the BBS's indexes (as bbsdata's NameHash).
constexpr std::int32_t Slots = 65521;
std::int32_t HomeSlot(const std::string& name) {
    std::int32_t h = 0;
    for (unsigned char b : name) {
        const std::int32_t v = (b >= 'a' && b <= 'z') ? b - 32 : b == 0xFF ? -1 : b;
        h = (h * 256 + v) % Slots;
    }
    return (h % Slots + Slots) % Slots + 1;
}

long Probes = 0;
// The user number of name in the index, 0 when it is not there: linear
// probing from the home slot, one locked read of one slot per probe. (A name
// missing here would be looked for in ALIAS.IDX next; every name of a
// natalix-mkbbs tree is in USERS.IDX.)
std::uint16_t FindUser(int index, std::string name) {
    if (name.size() > 60) name.resize(60);
    const std::string key = Upper(name);
    unsigned char slot[65];
    std::int32_t s = HomeSlot(name);
    for (std::int32_t visited = 0; visited < Slots; ++visited) {
        ++Probes;
        if (!ReadLocked(index, slot, sizeof slot, static_cast<off_t>(s - 1) * 65, false) || slot[0] == 0) return 0;
        if (Upper(std::string(reinterpret_cast<char*>(slot), strnlen(reinterpret_cast<char*>(slot), 61))) == key)
            return static_cast<std::uint16_t>(Get(slot + 61, 2));
        s = s == Slots ? 1 : s + 1;
    }
    return 0;
}

// Below the level and born in the month (the Birthday's first two characters).
bool Selected(const unsigned char* user, int level, int month) {
    const char two[3] = {static_cast<char>(user[355]), user[355] ? static_cast<char>(user[356]) : '\0', '\0'};
    return static_cast<std::int16_t>(Get(user + 408, 2)) < level && std::atoi(two) == month;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

int main() {
    const char* drive = std::getenv("NATALIX_DRIVE_C");
    if (drive == nullptr) {
        std::fprintf(stderr, "natalix-floor: NATALIX_DRIVE_C names the tree; run it in the tree's NATALIX\n");
        return 2;
    }
    // Setup, once: the settings, the greeting, the month.
    const std::vector<std::string> config = Lines("NATLIX.CFG");
    std::vector<std::string> identity = Lines("NATLIX.REG");
    identity.resize(2);
    const int conference = config.size() > 2 ? std::atoi(config[2].c_str()) : 1;
    const int level = config.size() > 3 ? std::atoi(config[3].c_str()) : 0;
    const bool headerBit2 = config.size() > 1 && (config[1] == "Y" || config[1] == "y");
    std::string author = identity[0];
    for (size_t i = 0; i < author.size(); ++i)
        author[i] = static_cast<char>(i == 0 || author[i - 1] == ' ' ? std::toupper(static_cast<unsigned char>(author[i]))
                                                                      : std::tolower(static_cast<unsigned char>(author[i])));
    std::string text;
    for (const std::string& line : Lines("NATLIX.TXT")) text += (line.empty() ? " " : line) + "\r";
    text.push_back('\0');  // the text is stored with its NUL

    std::string now = std::getenv("NATALIX_NOW") ? std::getenv("NATALIX_NOW") : "";
    if (now.size() < 16) {
        char stamp[32];
        const std::time_t t = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&t));
        now = stamp;
    }
    const int month = std::atoi(now.substr(5, 2).c_str());
    const int year = std::atoi(now.substr(0, 4).c_str());
    char expiration[16];  // MM/01/YY and its NUL: the 9 bytes of the field
    std::snprintf(expiration, sizeof expiration, "%02d/01/%02d", month % 12 + 1, (year + (month == 12)) % 100);
    const std::string dateTime = now.substr(5, 2) + "/" + now.substr(8, 2) + "/" + now.substr(2, 2) + " " +
                                 now.substr(11, 5);

    const std::string data = std::string(drive) + "/TRIBBS/";
    char base[16];
    std::snprintf(base, sizeof base, "MWORK/M%04d.", conference);
    const int users = Open(data + "MWORK/USERS.DAT", O_RDWR);
    const int index = Open(data + "MWORK/USERS.IDX", O_RDWR);
    const int spm = Open(data + "MWORK/USERS.SPM", O_RDWR);
    const int mconf = Open(data + "MWORK/MCONF.DAT", O_RDWR);
    const std::int32_t conferences = static_cast<std::int32_t>(Length(mconf) / 1024);
    Close(mconf);
    const std::int32_t count = static_cast<std::int32_t>(Length(users) / 1024);

    long selected = 0, greetings = 0;
    unsigned char user[1024], other[1024], conf[1024], header[1024], counter[13], system[4096];
    for (std::int32_t n = 1; n <= count; ++n) {
        const off_t at = static_cast<off_t>(n - 1) * 1024;
        if (!ReadLocked(users, user, sizeof user, at, false)) continue;
        if (!Selected(user, level, month) || !ReadLocked(users, user, sizeof user, at, true)) continue;
        if (!Selected(user, level, month)) {
            Unlock(users, at, sizeof user);
            continue;
        }
        ++selected;
        Put(user + 408, 2, static_cast<std::uint32_t>(level));
        std::memcpy(user + 382, expiration, 9);
        PrepareUser(user);
        WriteKept(users, user, sizeof user, at);
        std::string recipient(reinterpret_cast<char*>(user), strnlen(reinterpret_cast<char*>(user), 60));

        // The greeting, under the conference record's lock.
        const int mc = Open(data + "MWORK/MCONF.DAT", O_RDWR);
        const off_t confAt = static_cast<off_t>(conference - 1) * 1024;
        if (!ReadLocked(mc, conf, sizeof conf, confAt, true)) {
            Close(mc);
            continue;
        }
        const int txt = Open(data + base + "TXT", O_RDWR | O_CREAT);
        const off_t textAt = AppendLocked(txt, text.data(), text.size());
        Close(txt);
        const std::uint32_t number = Get(conf + 47, 4) + 1;
        Put(conf + 47, 4, number);
        std::memset(header, 0, sizeof header);
        std::strncpy(reinterpret_cast<char*>(header), author.c_str(), 60);
        std::strncpy(reinterpret_cast<char*>(header + 61), recipient.c_str(), 60);
        std::snprintf(reinterpret_cast<char*>(header + 122), 142, "Birthday Greetings From:---> %s", identity[1].c_str());
        std::strncpy(reinterpret_cast<char*>(header + 264), dateTime.c_str(), 14);
        Put(header + 295, 4, static_cast<std::uint32_t>(textAt));
        Put(header + 299, 4, static_cast<std::uint32_t>(text.size()));
        Put(header + 303, 4, number);
        Put(header + 311, 4, static_cast<std::uint32_t>(HomeSlot(author) - 1));
        Put(header + 315, 4, static_cast<std::uint32_t>(HomeSlot(recipient) - 1));
        header[319] = static_cast<unsigned char>((conf[53] & 1) | (headerBit2 ? 4 : 0));
        Clear(conf + 53, 8, 10, conf + 63, 961);
        const int hdr = Open(data + base + "HDR", O_RDWR | O_CREAT);
        AppendLocked(hdr, header, sizeof header);
        Close(hdr);
        WriteKept(mc, conf, sizeof conf, confAt);
        Close(mc);

        // The author's MessagesPosted, the recipient's MessagesWaiting.
        if (const std::uint16_t a = FindUser(index, author); a != 0) {
            const off_t authorAt = static_cast<off_t>(a - 1) * 1024;
            if (ReadLocked(users, other, sizeof other, authorAt, true)) {
                Put(other + 448, 4, Get(other + 448, 4) + 1);
                PrepareUser(other);
                WriteKept(users, other, sizeof other, authorAt);
            }
        }
        if (const std::uint16_t r = FindUser(index, recipient); r != 0) {
            const off_t counterAt = (static_cast<off_t>(conferences) * (r - 1) + conference - 1) * 13;
            if (ReadLocked(spm, counter, sizeof counter, counterAt, true)) {
                Put(counter + 8, 2, Get(counter + 8, 2) + 1);
                counter[12] &= 3;
                WriteKept(spm, counter, sizeof counter, counterAt);
            }
        }
        // The system's TotalMessages.
        const int sys = Open(data + "SYSDAT1.DAT", O_RDWR);
        if (ReadLocked(sys, system, sizeof system, 0, true)) {
            Put(system + 1431, 2, Get(system + 1431, 2) + 1);
            WriteKept(sys, system, sizeof system, 0);
        }
        Close(sys);
        ++greetings;
    }
    std::printf("natalix-floor: %d users, %ld selected, %ld greetings, %ld index probes, %ld calls of its own\n",
                count, selected, greetings, Probes, Calls);
    return 0;
}
