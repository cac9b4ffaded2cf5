// natalix-nodesim: processes that act as TriBBS nodes on a BBS tree while a
// Natalix run works on it, for the reliability tests.
//
//   natalix-nodesim --data DIR --out DIR [--nodes N] [--ops K] [--seed S]
//                   [--conference C] [--month M] [--level L] [--pause-us P]
//                   [--run-lock FILE] [--posts-only] [--unlocked]
//
// DIR is the host path of the BBS's data directory (it holds MWORK). Each
// node is a process of its own with opens of its own, so that its
// open-file-description locks conflict with the run's and with the other
// nodes'. Every change is a read-modify-write under a lock of exactly the
// bytes of one record transfer, taken with F_OFD_SETLK and retried, as the
// BBS's nodes share the files:
//   - MessagesWaiting of a random user and conference (USERS.SPM) raised;
//   - a message posted into conference C: its MCONF.DAT record locked, the
//     text appended at the end of M####.TXT, HighMessageNumber raised and the
//     record written (still locked), the header appended at the end of
//     M####.HDR, the record released; then TotalMessages (SYSDAT1.DAT), the
//     author's MessagesPosted and the recipient's MessagesWaiting raised;
//   - a user the run upgrades (born in month M, level below L) edited: City
//     set to "Edited NNNNN", a count of the edits, or MessagesPosted raised.
//
// A node does at least K operations and goes on until its standard input
// reaches its end (the test closes it once the run is over). When every node
// has done its first operation the simulator writes "ready" on standard
// output. Each node then writes what it changed to DIR/node-<i>.txt:
//   ops N / during N / conflicts N / posts N
//   spm RECORD N / posted USER N / city USER N / post SEQ AUTHOR RECIPIENT
// ("during": operations done while another process held FILE, the run's
// lock). Exit code 0 when every node ended cleanly.
//
// --unlocked breaks the protocol on purpose (no locks, and a pause between
// each read and its write): the tests show that their checks find the lost
// updates of such a node.
//
// The record layouts are written out here from the byte offsets, not taken
// from the program's own headers, so that a fault in those is not repeated.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NodeSimFormat.h"

namespace {

constexpr long UserSize = 1024;
constexpr long ConferenceSize = 1024;
constexpr long HeaderSize = 1024;
constexpr long SystemSize = 4096;
constexpr long SpmSize = 13;

struct Options {
    std::string Data;
    std::string Out;
    std::string RunLock;
    int Nodes = 4;
    long Ops = 100;
    unsigned Seed = 1;
    int Conference = 1;
    int Month = 12;
    int Level = 50;
    long PauseUs = 1000;
    bool PostsOnly = false;
    bool Unlocked = false;
};

bool gUnlocked = false;

void PauseUs(long us) {
    struct timespec wait = {us / 1000000, (us % 1000000) * 1000};
    ::nanosleep(&wait, nullptr);
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "natalix-nodesim[%d]: %s: %s\n", static_cast<int>(getpid()), what.c_str(),
                 errno != 0 ? std::strerror(errno) : "failed");
    std::fflush(stderr);
    _exit(2);
}

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void PutLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The BBS's name hash: letters a-z as A-Z, 0xFF as -1, h = (h * 256 + v) rem
// 65521, the remainder taking the dividend's sign.
std::int32_t NameHash(const std::string& name) {
    std::int32_t h = 0;
    for (unsigned char b : name) {
        if (b == 0) break;
        int v = b == 0xFF ? -1 : (b >= 'a' && b <= 'z') ? b - 'a' + 'A' : b;
        h = (h * 256 + v) % 65521;
    }
    return h;
}

std::string FieldText(const unsigned char* p, std::size_t max) {
    std::size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

class File {
public:
    File() = default;
    File(const std::string& path, bool create) {
        fd_ = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
        if (fd_ < 0) Die("open " + path);
        path_ = path;
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(path_, other.path_);
        return *this;
    }

    long Size() const {
        struct stat status;
        if (::fstat(fd_, &status) != 0) Die("fstat " + path_);
        return static_cast<long>(status.st_size);
    }
    void Read(void* buffer, long size, long offset) const {
        if (::pread(fd_, buffer, static_cast<size_t>(size), offset) != size) Die("read " + path_);
    }
    void Write(const void* buffer, long size, long offset) const {
        if (::pwrite(fd_, buffer, static_cast<size_t>(size), offset) != size) Die("write " + path_);
    }
    // Non-blocking lock requests, retried: *conflicts counts the refusals.
    void Lock(long offset, long length, long* conflicts) const {
        if (gUnlocked) return;
        for (long attempt = 0;; ++attempt) {
            struct flock lock;
            std::memset(&lock, 0, sizeof lock);
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = offset;
            lock.l_len = length;
            if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return;
            if (errno != EAGAIN && errno != EACCES) Die("lock " + path_);
            ++*conflicts;
            // About a minute at most: a lock held that long is a fault.
            if (attempt > 600000) Die("lock held too long on " + path_);
            struct timespec wait = {0, 100000};
            ::nanosleep(&wait, nullptr);
        }
    }
    void Unlock(long offset, long length) const {
        if (gUnlocked) return;
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = length;
        if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) Die("unlock " + path_);
    }
    // Whether another open holds a lock on [offset, offset + length).
    bool HeldByOther(long offset, long length) const {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = length;
        if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) Die("probe " + path_);
        return lock.l_type != F_UNLCK;
    }

private:
    int fd_ = -1;
    std::string path_;
};

struct Counts {
    long Ops = 0;
    long During = 0;
    long Conflicts = 0;
    long Posts = 0;
    std::map<long, long> Spm;     // record -> increments
    std::map<long, long> Posted;  // user -> MessagesPosted increments
    std::map<long, long> City;    // user -> City edits
    std::vector<std::string> PostLines;
};

struct Base {
    long Users = 0;
    long Conferences = 0;
    std::vector<std::string> Names;  // by user number - 1
    std::vector<long> Candidates;    // users the run upgrades
};

Base ReadBase(const Options& o) {
    Base base;
    File users(o.Data + "/MWORK/USERS.DAT", false);
    File conferences(o.Data + "/MWORK/MCONF.DAT", false);
    base.Users = users.Size() / UserSize;
    base.Conferences = conferences.Size() / ConferenceSize;
    if (base.Users < 1 || o.Conference < 1 || o.Conference > base.Conferences) {
        errno = 0;
        Die("no users or no such conference");
    }
    std::vector<unsigned char> record(UserSize);
    for (long n = 1; n <= base.Users; ++n) {
        users.Read(record.data(), UserSize, (n - 1) * UserSize);
        base.Names.push_back(FieldText(record.data(), 60));
        const std::string birthday = FieldText(record.data() + 355, 9);
        const int level = static_cast<std::int16_t>(Le16(record.data() + 408));
        if (birthday.size() >= 2 && std::atoi(birthday.substr(0, 2).c_str()) == o.Month && level < o.Level)
            base.Candidates.push_back(n);
    }
    return base;
}

class Node {
public:
    Node(const Options& o, const Base& base, int index)
        : o_(o),
          base_(base),
          index_(index),
          random_(o.Seed * 7919u + static_cast<unsigned>(index)),
          users_(o.Data + "/MWORK/USERS.DAT", false),
          spm_(o.Data + "/MWORK/USERS.SPM", false),
          conferences_(o.Data + "/MWORK/MCONF.DAT", false),
          system_(o.Data + "/SYSDAT1.DAT", false),
          text_(o.Data + "/MWORK/" + MessageFile("TXT"), true),
          headers_(o.Data + "/MWORK/" + MessageFile("HDR"), true) {
        if (!o.RunLock.empty()) runLock_ = File(o.RunLock, true);
    }

    void Operate() {
        if (!o_.RunLock.empty() && runLock_.HeldByOther(0, 1)) ++counts_.During;
        const unsigned pick = o_.PostsOnly ? 0 : static_cast<unsigned>(random_() % 100);
        if (pick < 30) {
            Post();
        } else if (pick < 65) {
            RaiseWaiting(1 + static_cast<long>(random_() % base_.Users),
                         1 + static_cast<long>(random_() % base_.Conferences));
        } else if (!base_.Candidates.empty()) {
            const long user = base_.Candidates[random_() % base_.Candidates.size()];
            if (pick < 85) {
                EditCity(user);
            } else {
                RaisePosted(user);
            }
        }
        ++counts_.Ops;
    }

    void Pause() {
        if (o_.PauseUs <= 0) return;
        PauseUs(static_cast<long>(random_() % static_cast<unsigned long>(o_.PauseUs)));
    }

    void Report() const {
        const std::string path = o_.Out + "/node-" + std::to_string(index_) + ".txt";
        FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr) Die("create " + path);
        std::fprintf(out, "ops %ld\nduring %ld\nconflicts %ld\nposts %ld\n", counts_.Ops, counts_.During,
                     counts_.Conflicts, counts_.Posts);
        for (const auto& [record, n] : counts_.Spm) std::fprintf(out, "spm %ld %ld\n", record, n);
        for (const auto& [user, n] : counts_.Posted) std::fprintf(out, "posted %ld %ld\n", user, n);
        for (const auto& [user, n] : counts_.City) std::fprintf(out, "city %ld %ld\n", user, n);
        for (const std::string& line : counts_.PostLines) std::fprintf(out, "%s\n", line.c_str());
        if (std::fclose(out) != 0) Die("write " + path);
    }

    long Ops() const { return counts_.Ops; }

private:
    std::string MessageFile(const char* extension) const {
        char name[32];
        std::snprintf(name, sizeof name, "M%04d.%s", o_.Conference, extension);
        return name;
    }

    // One read-modify-write of a record under the lock of its bytes.
    template <typename Change>
    void Update(const File& file, long size, long number, Change change) {
        const long offset = (number - 1) * size;
        std::vector<unsigned char> record(static_cast<std::size_t>(size));
        file.Lock(offset, size, &counts_.Conflicts);
        file.Read(record.data(), size, offset);
        if (gUnlocked) PauseUs(300);
        change(record.data());
        file.Write(record.data(), size, offset);
        file.Unlock(offset, size);
    }

    void RaiseWaiting(long user, long conference) {
        const long record = (user - 1) * base_.Conferences + conference;
        Update(spm_, SpmSize, record,
               [](unsigned char* r) { PutLe16(r + 8, static_cast<std::uint16_t>(Le16(r + 8) + 1)); });
        ++counts_.Spm[record];
    }

    void RaisePosted(long user) {
        Update(users_, UserSize, user, [](unsigned char* r) { PutLe32(r + 448, Le32(r + 448) + 1); });
        ++counts_.Posted[user];
    }

    void EditCity(long user) {
        Update(users_, UserSize, user, [](unsigned char* r) {
            const std::string city = FieldText(r + 220, 31);
            const long edits = city.rfind("Edited ", 0) == 0 ? std::atol(city.c_str() + 7) : 0;
            char text[31];
            std::memset(text, 0, sizeof text);
            std::snprintf(text, sizeof text, "Edited %05ld", edits + 1);
            std::memcpy(r + 220, text, sizeof text);
        });
        ++counts_.City[user];
    }

    void Post() {
        const long sequence = counts_.Posts + 1;
        const long author = 1 + static_cast<long>(random_() % base_.Users);
        const long recipient = 1 + static_cast<long>(random_() % base_.Users);
        const std::string text = nodesim::PostText(index_, sequence);

        const long conference = (o_.Conference - 1) * ConferenceSize;
        unsigned char record[ConferenceSize];
        conferences_.Lock(conference, ConferenceSize, &counts_.Conflicts);
        conferences_.Read(record, ConferenceSize, conference);

        const long textOffset = text_.Size();
        if (gUnlocked) PauseUs(300);
        const long textLength = static_cast<long>(text.size());
        text_.Lock(textOffset, textLength, &counts_.Conflicts);
        text_.Write(text.data(), textLength, textOffset);
        text_.Unlock(textOffset, textLength);

        const std::uint32_t number = Le32(record + 47) + 1;
        PutLe32(record + 47, number);
        conferences_.Write(record, ConferenceSize, conference);

        // As the BBS does: the next header on the record grid, over a torn
        // one that a stopped writer left at the file's end.
        const long headerOffset = headers_.Size() / HeaderSize * HeaderSize;
        unsigned char header[HeaderSize];
        std::memset(header, 0, sizeof header);
        const std::string from = base_.Names[static_cast<std::size_t>(author - 1)];
        const std::string to = base_.Names[static_cast<std::size_t>(recipient - 1)];
        std::memcpy(header, from.c_str(), from.size());
        std::memcpy(header + 61, to.c_str(), to.size());
        const std::string subject = nodesim::PostSubject(index_, sequence, author, recipient);
        std::memcpy(header + 122, subject.c_str(), subject.size());
        std::memcpy(header + 264, "12/22/26 10:30", 14);
        PutLe32(header + 295, static_cast<std::uint32_t>(textOffset));
        PutLe32(header + 299, static_cast<std::uint32_t>(textLength));
        PutLe32(header + 303, number);
        PutLe32(header + 311, static_cast<std::uint32_t>(NameHash(from)));
        PutLe32(header + 315, static_cast<std::uint32_t>(NameHash(to)));
        nodesim::FillReserved(index_, sequence, header + 329, 695);
        headers_.Lock(headerOffset, HeaderSize, &counts_.Conflicts);
        headers_.Write(header, HeaderSize, headerOffset);
        headers_.Unlock(headerOffset, HeaderSize);
        conferences_.Unlock(conference, ConferenceSize);

        Update(system_, SystemSize, 1,
               [](unsigned char* r) { PutLe16(r + 1431, static_cast<std::uint16_t>(Le16(r + 1431) + 1)); });
        ++counts_.Posts;
        counts_.PostLines.push_back("post " + std::to_string(sequence) + " " + std::to_string(author) + " " +
                                    std::to_string(recipient));
        RaisePosted(author);
        RaiseWaiting(recipient, o_.Conference);
    }

    const Options& o_;
    const Base& base_;
    int index_;
    std::mt19937 random_;
    File users_, spm_, conferences_, system_, text_, headers_, runLock_;
    Counts counts_;
};

// True once standard input has reached its end (never written to: the test
// only closes it).
bool InputEnded() {
    struct pollfd in = {0, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0) return false;
    char byte;
    return ::read(0, &byte, 1) == 0;
}

bool ParseArguments(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (arg == "--posts-only" || arg == "--unlocked") {
            (arg == "--unlocked" ? o->Unlocked : o->PostsOnly) = true;
            continue;
        }
        if ((value = next()) == nullptr) return false;
        if (arg == "--data") o->Data = value;
        else if (arg == "--out") o->Out = value;
        else if (arg == "--run-lock") o->RunLock = value;
        else if (arg == "--nodes") o->Nodes = std::atoi(value);
        else if (arg == "--ops") o->Ops = std::atol(value);
        else if (arg == "--seed") o->Seed = static_cast<unsigned>(std::atol(value));
        else if (arg == "--conference") o->Conference = std::atoi(value);
        else if (arg == "--month") o->Month = std::atoi(value);
        else if (arg == "--level") o->Level = std::atoi(value);
        else if (arg == "--pause-us") o->PauseUs = std::atol(value);
        else return false;
    }
    return !o->Data.empty() && !o->Out.empty() && o->Nodes >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: natalix-nodesim --data DIR --out DIR [--nodes N] [--ops K] [--seed S] "
                     "[--conference C] [--month M] [--level L] [--pause-us P] [--run-lock FILE] [--posts-only] "
                     "[--unlocked]\n");
        return 2;
    }
    gUnlocked = o.Unlocked;
    const Base base = ReadBase(o);
    int started[2];
    if (::pipe(started) != 0) Die("pipe");
    std::vector<pid_t> nodes;
    for (int i = 1; i <= o.Nodes; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) Die("fork");
        if (pid == 0) {
            ::close(started[0]);
            // Opened after the fork: each node has opens, and locks, of its own.
            Node node(o, base, i);
            node.Operate();
            if (::write(started[1], "s", 1) != 1) Die("tell");
            ::close(started[1]);
            while (node.Ops() < o.Ops || !InputEnded()) {
                node.Pause();
                node.Operate();
            }
            node.Report();
            _exit(0);
        }
        nodes.push_back(pid);
    }
    ::close(started[1]);
    for (int i = 0; i < o.Nodes; ++i) {
        char byte;
        if (::read(started[0], &byte, 1) != 1) break;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int failed = 0;
    for (pid_t pid : nodes) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    if (failed != 0) std::fprintf(stderr, "natalix-nodesim: %d of %d nodes failed\n", failed, o.Nodes);
    return failed == 0 ? 0 : 1;
}
