// Which tree a journal was written against, told by the identities the run
// kept (device and inode of its start directory, main directory and
// USERS.DAT): the journal's own tree wherever it was moved, a copy that
// carries its own BBS, and another tree, refused unless accepted.
#include "run/TreeIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/File.h"
#include "journal/Journal.h"
#include "support/TempTree.h"

namespace {

namespace fs = std::filesystem;

// A tree at root: NATALIX (the start directory), TRIBBS (the main
// directory) and TRIBBS/MWORK/USERS.DAT.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/NATALIX");
    fs::create_directories(root + "/TRIBBS/MWORK");
    std::ofstream(root + "/TRIBBS/MWORK/USERS.DAT") << "users";
}

run::TreeHere At(const std::string& start, const std::string& bbs) {
    return run::TreeHere{host::CanonicalPath(start + "/NATALIX"), host::CanonicalPath(bbs + "/TRIBBS"),
                         host::CanonicalPath(bbs + "/TRIBBS/MWORK/USERS.DAT")};
}

journal::Entry StartOf(const run::TreeHere& here) {
    journal::RunStartEntry start;
    start.Start = here.Start;
    start.Tree = run::TreeIdsOf(here);
    return journal::EntryOf(start);
}

struct Verdict {
    std::optional<std::string> Refusal;
    std::string Notice;
    bool Copy = false;
};

Verdict Judge(const journal::Entry& start, const run::TreeHere& here, bool accept = false) {
    Verdict verdict;
    verdict.Refusal = run::JudgeTree(start, here, accept, "NATLIX.JNL", &verdict.Notice, &verdict.Copy);
    return verdict;
}

class TreeIdentityTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
    testsupport::TempDir dir_{"tree-identity"};
};

TEST_F(TreeIdentityTest, TheJournalsOwnTreeGoesOnWhereverItWasMoved) {
    MakeTree(Path("a"));
    const journal::Entry start = StartOf(At(Path("a"), Path("a")));
    Verdict v = Judge(start, At(Path("a"), Path("a")));
    EXPECT_FALSE(v.Refusal) << *v.Refusal;
    EXPECT_EQ(v.Notice, "");
    EXPECT_FALSE(v.Copy);

    fs::rename(Path("a"), Path("b"));  // mv keeps every inode
    v = Judge(start, At(Path("b"), Path("b")));
    EXPECT_FALSE(v.Refusal) << *v.Refusal;
    EXPECT_NE(v.Notice.find("moved"), std::string::npos) << v.Notice;
    EXPECT_FALSE(v.Copy);

    // Only the start directory copied, its drive naming the run's tree: the
    // files are the run's, and the copy is called a copy, not a move.
    fs::create_directories(Path("s"));
    fs::copy(Path("b/NATALIX"), Path("s/NATALIX"), fs::copy_options::recursive);
    v = Judge(start, run::TreeHere{host::CanonicalPath(Path("s/NATALIX")), host::CanonicalPath(Path("b/TRIBBS")),
                                   host::CanonicalPath(Path("b/TRIBBS/MWORK/USERS.DAT"))});
    EXPECT_FALSE(v.Refusal) << *v.Refusal;
    EXPECT_EQ(v.Notice.find("moved"), std::string::npos) << v.Notice;
    EXPECT_NE(v.Notice.find("is a copy of it"), std::string::npos) << v.Notice;
}

TEST_F(TreeIdentityTest, ACopyWithItsOwnBbsGoesOnAsACopy) {
    MakeTree(Path("a"));
    const journal::Entry start = StartOf(At(Path("a"), Path("a")));
    fs::copy(Path("a"), Path("c"), fs::copy_options::recursive);
    const Verdict v = Judge(start, At(Path("c"), Path("c")));
    EXPECT_FALSE(v.Refusal) << *v.Refusal;
    EXPECT_TRUE(v.Copy);
    EXPECT_NE(v.Notice.find("copied or moved"), std::string::npos) << v.Notice;
}

// The case the identities are kept for: the tree moved with mv, its drive
// variable still naming the old place, where another tree stands now.
TEST_F(TreeIdentityTest, AnotherTreeIsRefusedWithBothPlacesUnlessAccepted) {
    MakeTree(Path("a"));
    MakeTree(Path("d"));
    const journal::Entry start = StartOf(At(Path("a"), Path("a")));
    fs::rename(Path("a"), Path("b"));
    fs::copy(Path("b"), Path("a"), fs::copy_options::recursive);
    struct Case {
        const char* Name;
        run::TreeHere Here;
    };
    const std::vector<Case> cases = {
        {"moved, the drive naming the old place", At(Path("b"), Path("a"))},
        {"moved, the drive naming an unrelated tree", At(Path("b"), Path("d"))},
        {"a copy whose drive names an unrelated tree", At(Path("a"), Path("d"))},
    };
    for (const Case& c : cases) {
        const Verdict v = Judge(start, c.Here);
        ASSERT_TRUE(v.Refusal) << c.Name;
        for (const std::string& said : {c.Here.Main, host::CanonicalPath(Path("a")) + "/TRIBBS",
                                        std::string("--accept-tree"), std::string("nothing was changed")})
            EXPECT_NE(v.Refusal->find(said), std::string::npos) << c.Name << ": " << said << "\n" << *v.Refusal;
        // The journal's own place, and, where the run's place is named again,
        // that the files there are others.
        EXPECT_NE(v.Refusal->find("(in " + c.Here.Start + ")"), std::string::npos) << c.Name << ": " << *v.Refusal;
        if (c.Here.Main == host::CanonicalPath(Path("a")) + "/TRIBBS") {
            EXPECT_NE(v.Refusal->find("are not the run's"), std::string::npos) << c.Name << ": " << *v.Refusal;
        }
        const Verdict accepted = Judge(start, c.Here, true);
        EXPECT_FALSE(accepted.Refusal) << c.Name;
        EXPECT_TRUE(accepted.Copy) << c.Name;
        EXPECT_NE(accepted.Notice.find("--accept-tree"), std::string::npos) << accepted.Notice;
    }
    // USERS.DAT put back from a backup in the tree's own place is another
    // file: refused too, so the sysop decides.
    // Made beside it first: a freed inode may be given again.
    std::ofstream(Path("b/TRIBBS/MWORK/USERS.DAT.new")) << "users";
    fs::rename(Path("b/TRIBBS/MWORK/USERS.DAT.new"), Path("b/TRIBBS/MWORK/USERS.DAT"));
    EXPECT_TRUE(Judge(start, At(Path("b"), Path("b"))).Refusal);
}

// A journal of an older Natalix keeps no identities: it goes on where its
// run stood, and elsewhere only when accepted.
TEST_F(TreeIdentityTest, AnOlderJournalGoesOnOnlyWhereItsRunStood) {
    MakeTree(Path("a"));
    // No tree: a start as an older Natalix wrote it.
    journal::RunStartEntry run;
    run.Start = host::CanonicalPath(Path("a/NATALIX"));
    const journal::Entry older = journal::EntryOf(run);
    EXPECT_FALSE(Judge(older, At(Path("a"), Path("a"))).Refusal);
    fs::rename(Path("a"), Path("b"));
    const Verdict v = Judge(older, At(Path("b"), Path("b")));
    ASSERT_TRUE(v.Refusal);
    EXPECT_NE(v.Refusal->find("older Natalix"), std::string::npos) << *v.Refusal;
    EXPECT_FALSE(Judge(older, At(Path("b"), Path("b")), true).Refusal);
}

TEST(RelativePathTest, FromOneDirectoryToAnother) {
    struct Case {
        const char* From;
        const char* To;
        const char* Relative;
    };
    for (const Case& c : std::vector<Case>{
             {"/srv/bbs/NATALIX", "/srv/bbs/TRIBBS", "../TRIBBS"},
             {"/srv/bbs", "/srv/bbs/TRIBBS/MWORK/USERS.DAT", "TRIBBS/MWORK/USERS.DAT"},
             {"/srv/bbs/TRIBBS", "/srv/bbs/TRIBBS", "."},
             {"/a/b/c", "/x", "../../../x"},
             {"/", "/srv", "srv"},
             {"/srv/bbs2", "/srv/bbs/TRIBBS", "../bbs/TRIBBS"},
         })
        EXPECT_EQ(run::RelativePath(c.From, c.To), c.Relative) << c.From << " to " << c.To;
}

}  // namespace
