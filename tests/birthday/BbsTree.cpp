#include "BbsTree.h"

#include <filesystem>

#include "bbsdata/Globals.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"
#include "support/BbsGlobals.h"

namespace birthdaytest {
namespace {

constexpr std::int64_t IndexSlots = 65521;
constexpr std::int64_t IndexSlotSize = 65;

}  // namespace

std::int32_t ReferenceHash(const std::string& name) {
    std::int32_t h = 0;
    for (unsigned char b : name) {
        const std::int32_t v = (b >= 'a' && b <= 'z') ? b - 32 : b == 0xFF ? -1 : b;
        h = (h * 256 + v) % 65521;
    }
    return h;
}

BbsTree::BbsTree() {
    std::filesystem::create_directory(Root() + "/MWORK");
    host::ForgetDirectoryCache();

    run::State = run::RunState{};
    run::State.DataDirectory = "T:\\";
    run::State.CurrentMonth = 12;
    run::State.UpgradeLevel = 20;
    run::State.ExpirationText = "01/01/27";
    run::State.ConferenceNumber = 1;
    run::State.ProgramSysopName = "Sysop";
    run::State.ProgramBbsName = "BBS";
    recfile::KeepLock = 0;
    recfile::ShareInstalled = 0;
    testsupport::CountSleeps();
}

BbsTree::~BbsTree() {
    testsupport::CloseEveryGlobal();
    host::ResetSystemCalls();
    recfile::KeepLock = 0;
    recfile::ShareInstalled = 0;
    host::ForgetDirectoryCache();
}

void BbsTree::Write(const std::string& path, const std::string& bytes) {
    testsupport::WriteBytes(path, bytes);
    host::ForgetDirectoryCache();
}

void BbsTree::WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
    testsupport::WriteBytesAt(path, offset, bytes);
    host::ForgetDirectoryCache();
}

void BbsTree::MakeConferences(int count, std::uint32_t highMessageNumber) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        std::string record(1024, '\0');
        PutLe32(record, 47, highMessageNumber);
        bytes += record;
    }
    Write(Mwork("MCONF.DAT"), bytes);
}

void BbsTree::MakeSystem(std::uint16_t totalMessages) {
    std::string record(4096, '\0');
    PutLe16(record, 1431, totalMessages);
    Write(Root() + "/SYSDAT1.DAT", record);
}

void BbsTree::AddIndexEntry(const std::string& file, const std::string& name, std::uint16_t userNumber) {
    const std::string path = Mwork(file);
    if (!std::filesystem::exists(path)) Write(path, "");
    std::filesystem::resize_file(path, IndexSlots * IndexSlotSize);
    const std::string index = Read(path);
    std::int64_t slot = ReferenceHash(name) + 1;
    while (index[(slot - 1) * IndexSlotSize] != '\0') slot = slot % IndexSlots + 1;
    std::string entry(IndexSlotSize, '\0');
    entry.replace(0, name.size(), name);
    PutLe16(entry, 61, userNumber);
    WriteAt(path, (slot - 1) * IndexSlotSize, entry);
}

void BbsTree::OpenPhase() {
    using namespace bbsdata;
    host::ForgetDirectoryCache();
    recfile::DetectShare(run::State.DataDirectory);
    if (std::filesystem::exists(Root() + "/SYSDAT1.DAT")) {
        Sysdat1File.Open();
        Sysdat1File.Read(1);
        Sysdat1File.Close();
    }
    MconfFile.Open();
    run::State.ConferenceCount = MconfFile.Count();
    MconfFile.Close();
    UsersFile.Open();
    UsersSpmFile.Open();
    UsersSpfFile.Open();
    UsersIdxFile.Open(0);
    AliasIdxFile.Open(1);
}

std::string UserRecord(const std::string& name, std::int16_t level, const std::string& birthday,
                       unsigned char fill) {
    std::string record(1024, '\0');
    if (fill != 0) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            record[i] = static_cast<char>((i * 7 + fill) & 0xFF);
        }
    }
    auto put = [&](std::size_t at, const std::string& text) {
        record.replace(at, text.size(), text);
        record[at + text.size()] = '\0';
    };
    put(0, name);
    put(220, "Springfield");
    put(251, "IL");
    put(355, birthday);
    PutLe16(record, 408, static_cast<std::uint16_t>(level));
    return record;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void PutLe16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

std::string TextAt(const std::string& bytes, std::size_t at, std::size_t max) {
    const std::string field = bytes.substr(at, max);
    return field.substr(0, field.find('\0'));
}

}  // namespace birthdaytest
