// Status and the failures that DATAFILE returns: the message the screen
// shows, naming the file, and the errno the system gave.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "recfile/DataFileSupport.h"
#include "recfile/Status.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::Status;

// Checks the three kinds of Status on their own, then makes an open file object fail in one way
// per table row. The parameterised body writes a file of three records, opens it, runs the row's
// step, and compares the message, the errno and the text joined from them. It ends by rereading
// the file, whose bytes must not have changed. Faults are planted inside the step, after the
// body's own Open has succeeded, so the setup does not meet them.
TEST(StatusTest, KindsAndText) {
    const Status ok;
    EXPECT_TRUE(ok.IsOk());
    EXPECT_EQ(ok.GetKind(), Status::Kind::Ok);
    EXPECT_EQ(ok.Text(), "");
    EXPECT_TRUE(Status::Ok().IsOk());

    // Absent is neither success nor failure, so a caller that tests only IsFailed() would take it
    // for a good result.
    const Status absent = Status::Absent();
    EXPECT_TRUE(absent.IsAbsent());
    EXPECT_FALSE(absent.IsOk());
    EXPECT_FALSE(absent.IsFailed());
    EXPECT_EQ(absent.Text(), "");

    const Status plain = Status::Failed("Possibly Corrupted Data File: C:\\BBS\\SYSDAT1.DAT");
    EXPECT_TRUE(plain.IsFailed());
    EXPECT_EQ(plain.Error(), 0);
    EXPECT_EQ(plain.Text(), "Possibly Corrupted Data File: C:\\BBS\\SYSDAT1.DAT") << "no reason when none was given";

    // Text() joins message and reason with ": ", while Message() stays bare. The expected reason
    // comes from strerror because its wording differs between systems.
    const Status withReason = Status::Failed("Unable to write: C:\\BBS\\MWORK\\USERS.DAT", ENOSPC);
    EXPECT_EQ(withReason.Message(), "Unable to write: C:\\BBS\\MWORK\\USERS.DAT");
    EXPECT_EQ(withReason.Error(), ENOSPC);
    EXPECT_EQ(withReason.Text(), "Unable to write: C:\\BBS\\MWORK\\USERS.DAT: " + std::string(std::strerror(ENOSPC)));

    // The path is 3 + 2000 + 8 = 2011 characters, so a small fixed buffer would cut off the name
    // or the reason.
    const std::string longPath = "C:\\" + std::string(2000, 'P') + "\\END.DAT";
    EXPECT_EQ(Status::Failed("Unable to open: " + longPath, EACCES).Text(),
              "Unable to open: " + longPath + ": " + std::strerror(EACCES))
        << "a message of any length, whole";
}

// Returns zero without setting errno, so the ENOSPC its row expects has to be supplied by the code
// under test.
ssize_t WritesNothing(int, const void*, size_t, off_t) { return 0; }

struct MessageCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    // Runs on the object open on C:\RECS.DAT, which holds three records.
    std::function<Status(TestFile&)> Run;
    std::string Message;  // <DIR>: the host directory that is drive C:
    // 0 when there is no system reason, as when CheckSize(4) meets a file of three records; Text()
    // must then equal the message, with no trailing colon.
    int Error;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.Name; }

class FailureMessageTest : public DataFileTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(FailureMessageTest, NamesTheFileAndKeepsTheSystemsReason) {
    const MessageCase& c = GetParam();
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    const Status result = c.Run(file);
    ASSERT_TRUE(result.IsFailed()) << c.Name;
    std::string message = c.Message;
    // The host directory is known only at run time. 5 is the length of "<DIR>"; rows without the
    // marker pass through unchanged.
    if (const std::size_t at = message.find("<DIR>"); at != std::string::npos) message.replace(at, 5, dir.Path());
    EXPECT_EQ(result.Message(), message);
    EXPECT_EQ(result.Error(), c.Error);
    EXPECT_EQ(result.Text(), c.Error == 0 ? message : message + ": " + std::strerror(c.Error));
    EXPECT_EQ(ReadBytes(hostPath), Records("abc")) << "nothing written";
}

// The record is discarded, since the row needs only the status.
Status ReadFirst(TestFile& file) {
    TESTDATA record;
    return file.Read(1, &record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMessageTest,
    ::testing::Values(
        MessageCase{"OpenInAMissingDirectory",
                    [](TestFile& f) { return f.Open(testsupport::TestShare(), "C:\\nodir\\x.dat"); },
                    "Unable to open: C:\\NODIR\\X.DAT", ENOENT},
        MessageCase{"OpenOnAnUnmappedDrive", [](TestFile& f) { return f.Open(testsupport::TestShare(), "q:\\x.dat"); },
                    "Unable to open: Q:\\X.DAT", ENOENT},
        MessageCase{"OpenRefused",
                    [](TestFile& f) {
                        // The object is already open on this file; the fault is for the second
                        // Open.
                        testsupport::FailOpenOf("RECS.DAT", EACCES);
                        return f.Open(testsupport::TestShare(), "C:\\recs.dat");
                    },
                    "Unable to open: C:\\RECS.DAT (<DIR>/RECS.DAT)", EACCES},
        MessageCase{"CountWithoutALength",
                    [](TestFile& f) {
                        testsupport::FailFStatOf("RECS.DAT", EIO);
                        std::int32_t count = 0;
                        return f.Count(&count);
                    },
                    "Unable to read: C:\\RECS.DAT", EIO},
        MessageCase{"ReadFails",
                    [](TestFile& f) {
                        testsupport::FailPReadOf("RECS.DAT", EIO);
                        return ReadFirst(f);
                    },
                    "Unable to read: C:\\RECS.DAT", EIO},
        MessageCase{"WriteOnAFullDisk",
                    [](TestFile& f) {
                        testsupport::FailPWriteOf("RECS.DAT", ENOSPC);
                        return f.Write(2, Record('W'));
                    },
                    "Unable to write: C:\\RECS.DAT", ENOSPC},
        MessageCase{"WriteOnAReadOnlyFileSystem",
                    [](TestFile& f) {
                        testsupport::FailPWriteOf("RECS.DAT", EROFS);
                        return f.Append(Record('W'));
                    },
                    "Unable to write: C:\\RECS.DAT", EROFS},
        // A write that makes no progress is a full disk.
        MessageCase{"WriteThatWritesNothing",
                    [](TestFile& f) {
                        // Swaps the call itself, because this case is a return of zero bytes and
                        // not an error.
                        host::Calls().PWrite = WritesNothing;
                        return f.Write(1, Record('W'));
                    },
                    "Unable to write: C:\\RECS.DAT", ENOSPC},
        MessageCase{"CommitOnAFullDisk",
                    [](TestFile& f) {
                        recfile::LockedRecord<TESTDATA> handle;
                        // If the read failed, its status would go back and not match the "Unable
                        // to write" message, so the row cannot pass without reaching Commit.
                        if (Status read = f.ReadForUpdate(3, &handle); !read.IsOk()) return read;
                        // Makes the record differ from the one on disk, so a write that got
                        // through would show in the closing byte comparison.
                        handle->Bytes[0] = 'W';
                        testsupport::FailPWriteOf("RECS.DAT", ENOSPC);
                        return handle.Commit();
                    },
                    "Unable to write: C:\\RECS.DAT", ENOSPC},
        MessageCase{"TooFewRecords", [](TestFile& f) { return f.CheckSize(4); },
                    "Possibly Corrupted Data File: C:\\RECS.DAT", 0}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace recfiletest
