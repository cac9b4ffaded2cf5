// A greeting's posting in its three readings, on files held in memory: made
// (the journal's changes of a batch's appends, over a torn header too), told
// from the files (whether a batch's texts and headers stand, and how much of
// them, with a node's post placed after the texts or after part of the
// headers), and taken back (whether an append can be cut, and whether a torn
// header can be put back).
#include "birthday/Posting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BbsTree.h"
#include "bbsdata/Fields.h"
#include "journal/Journal.h"

namespace {

using bbsdata::FileKind;
using bbsdata::FileName;
using birthday::Landed;
using birthday::Posting;
using journal::Change;
using journal::Kind;
using recfile::Status;

constexpr std::size_t HeaderSize = sizeof(bbsdata::MHDRDATA);

// The files as the readings see them: whole files in memory.
class MemoryFiles : public birthday::PostingFiles {
public:
    Status Read(const FileName& file, std::int64_t offset, std::int64_t length, std::string* bytes) override {
        const std::string& all = files[file];
        bytes->clear();
        if (offset < static_cast<std::int64_t>(all.size()))
            *bytes = all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return Status::Ok();
    }
    std::int64_t Length(const FileName& file) { return static_cast<std::int64_t>(files[file].size()); }
    std::map<FileName, std::string> files;
};

const FileName Texts{FileKind::MessageText, 1};
const FileName Headers{FileKind::MessageHeaders, 1};
const FileName Users{FileKind::UsersDat, 0};
const FileName Conferences{FileKind::MconfDat, 0};

// A batch of three greetings made on a conference that holds two messages
// (numbers 1 and 2), journaled as the batch journals it; the files hold what
// was there before it.
class PostingTest : public ::testing::Test {
protected:
    void SetUp() override {
        greeting.Text = "Happy birthday!\r";
        greeting.Subject = "Happy Birthday";
        greeting.Author = "SYSOP";
        greeting.Conference = 1;
        const std::vector<std::string> names = {"ANN FIRST", "BEN SECOND", "CAT THIRD"};
        for (const std::string& name : names) files.files[Users] += birthdaytest::User(name, 2, "12/01/70");
        files.files[Conferences] = std::string(sizeof(bbsdata::MCONFDATA), '\0');
        files.files[Texts] = Node("Earlier message.\r", 1, 0).first;
        files.files[Headers] = Node("Earlier message.\r", 1, 0).second;
        files.files[Texts] += Node("Another one.\r", 2, 0).first;
        const auto second = static_cast<std::int64_t>(sizeof "Earlier message.\r");
        files.files[Headers] += Node("Another one.\r", 2, second).second;
        textEnd = files.Length(Texts);
        headerEnd = files.Length(Headers);
        const std::string text = birthday::PostedText(greeting);
        for (std::size_t i = 0; i < names.size(); ++i) {
            texts += text;
            const bbsdata::MHDRDATA header = birthday::BuildHeader(
                greeting, names[i], static_cast<std::uint32_t>(3 + i),
                textEnd + static_cast<std::int64_t>(i * text.size()), static_cast<std::uint32_t>(text.size()), false,
                "12/22/26 10:30");
            headers.append(reinterpret_cast<const char*>(&header), sizeof header);
        }
        batch.Time = "12/22/26 10:30";
        for (std::int32_t n = 1; n <= 3; ++n) batch.Users.push_back(journal::BatchUser{n, 2});
        batch.Changes.push_back(birthday::TextsAppended(1, textEnd, texts));
        for (const Change& change : birthday::HeadersAppended(1, headerEnd, headers.data(), headers.size(), ""))
            batch.Changes.push_back(change);
    }

    // A node's message: its text and its header (number, text at offset).
    static std::pair<std::string, std::string> Node(const std::string& text, std::int32_t number,
                                                    std::int64_t offset) {
        bbsdata::MHDRDATA header{};
        bbsdata::SetString(header.From, "A NODE");
        bbsdata::SetString(header.To, "ALL");
        header.MessageNumber = number;
        header.TextOffset = static_cast<std::uint32_t>(offset);
        header.TextLength = static_cast<std::uint32_t>(text.size() + 1);
        return {text + std::string(1, '\0'), std::string(reinterpret_cast<const char*>(&header), sizeof header)};
    }
    const Change& TextsChange() const { return batch.Changes[0]; }
    const Change& HeadersChange() const { return batch.Changes[1]; }

    birthday::Greeting greeting;
    journal::BatchRecord batch;
    MemoryFiles files;
    std::int64_t textEnd = 0;
    std::int64_t headerEnd = 0;
    std::string texts;
    std::string headers;
};

TEST_F(PostingTest, MadeTheJournalHoldsEachAppendAndTheTornHeaderItGoesOver) {
    EXPECT_EQ(TextsChange().Type, Kind::Append);
    EXPECT_EQ(TextsChange().Length, static_cast<std::int64_t>(texts.size()));
    EXPECT_EQ(TextsChange().Sum, journal::Crc32(texts.data(), texts.size()));
    EXPECT_TRUE(birthday::IsTexts(TextsChange()));
    EXPECT_TRUE(birthday::IsHeaders(HeadersChange()));
    ASSERT_EQ(batch.Changes.size(), 2u);  // no torn header: the append alone

    const std::string torn(300, 't');
    const std::vector<Change> over = birthday::HeadersAppended(1, headerEnd, headers.data(), headers.size(), torn);
    ASSERT_EQ(over.size(), 2u);
    EXPECT_TRUE(birthday::IsTornHeader(over[0]));
    EXPECT_EQ(over[0].Offset, headerEnd);
    EXPECT_EQ(over[0].Before, torn);
    EXPECT_EQ(over[0].After, headers.substr(0, torn.size()));
    EXPECT_TRUE(birthday::IsHeaders(over[1]));
    journal::BatchRecord record;
    record.Changes = over;
    EXPECT_EQ(journal::TornHeaderOf(record, over[1]), &record.Changes[0]);

    // The upgrade and the author's count, in the records' fields the undo reads.
    bbsdata::USERSDATA user{};
    birthday::ScanSettings settings = birthdaytest::December();
    birthday::Upgrade(user, settings);
    birthday::CountPost(user);
    std::string bytes(reinterpret_cast<const char*>(&user), sizeof user);
    const birthday::RecordRange level = birthday::UserLevel(2);
    const birthday::RecordRange expiration = birthday::UserExpiration(2);
    EXPECT_EQ(level.Offset - static_cast<std::int64_t>(sizeof user),
              static_cast<std::int64_t>(offsetof(bbsdata::USERSDATA, SecurityLevel)));
    EXPECT_EQ(user.SecurityLevel, settings.UpgradeLevel);
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(expiration.Offset) - sizeof user, settings.ExpirationText.size()),
              settings.ExpirationText);
    EXPECT_EQ(user.MessagesPosted, 1u);
}

// The batch's pieces as a cut or a node can leave them; what each reading
// tells of them.
TEST_F(PostingTest, ToldFromTheFilesWithANodesPostBetweenThePieces) {
    const auto node = Node("A node's post.\r", 3, 0);
    struct Case {
        const char* What;
        std::string TextFile;
        std::string HeaderFile;
        bool TextsStand;
        bool HeadersStand;
        bool HeadersInPlace;       // nothing but the batch's own bytes (or a hole) where they go
        std::size_t HeadersLanded;  // whole headers of the batch at the front
        std::int64_t Highest;       // the number of the last whole header of the file
    };
    const std::string before = files.files[Texts];
    const std::string headersBefore = files.files[Headers];
    const std::vector<Case> cases = {
        {"all of it", before + texts, headersBefore + headers, true, true, true, 3, 5},
        {"nothing", before, headersBefore, false, false, true, 0, 2},
        {"the texts, then a node's post", before + texts + node.first, headersBefore + node.second, true, false, false,
         0, 3},
        {"one header, then a node's post", before + texts + node.first,
         headersBefore + headers.substr(0, HeaderSize) + node.second, true, false, false, 1, 3},
        {"a header append torn in its second header", before + texts,
         headersBefore + headers.substr(0, HeaderSize + 512), true, false, true, 1, 3},
        {"a hole where the texts go, the headers whole", before + std::string(texts.size(), '\0'),
         headersBefore + headers, false, true, true, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        files.files[Texts] = c.TextFile;
        files.files[Headers] = c.HeaderFile;
        const Posting posting(greeting, batch);
        bool stands = true;
        ASSERT_TRUE(posting.Stands(files, TextsChange(), files.Length(Texts), &stands).IsOk());
        EXPECT_EQ(stands, c.TextsStand);
        ASSERT_TRUE(posting.Stands(files, HeadersChange(), files.Length(Headers), &stands).IsOk());
        EXPECT_EQ(stands, c.HeadersStand);

        std::string planned;
        ASSERT_TRUE(posting.RemakeHeaders(files, 3, posting.TextOffset(), 0, "USERS.DAT", &planned).IsOk());
        EXPECT_EQ(planned, headers);  // the batch's headers, made again from the users' records
        std::string present;
        ASSERT_TRUE(posting.Present(files, HeadersChange(), files.Length(Headers), &present).IsOk());
        EXPECT_EQ(Posting::InPlace(present, planned), c.HeadersInPlace);
        EXPECT_EQ(Posting::HeadersInPlace(present, planned), c.HeadersLanded);
        std::int64_t highest = -1;
        ASSERT_TRUE(
            Posting::HighestNumber(files, Headers, Posting::HeaderGrid(files.Length(Headers)), &highest).IsOk());
        EXPECT_EQ(highest, c.Highest);
    }
}

TEST_F(PostingTest, MadeAgainOnlyAsTheRunMadeThem) {
    const Posting posting(greeting, batch);
    std::string bytes;
    EXPECT_TRUE(posting.RemakeTexts(TextsChange(), &bytes));
    EXPECT_EQ(bytes, texts);
    // A greeting edited since the stop is not the run's.
    birthday::Greeting edited = greeting;
    edited.Text = "Happy birthday, all!\r";
    EXPECT_FALSE(Posting(edited, batch).RemakeTexts(TextsChange(), &bytes));

    // The greetings after the first that stands, numbered after a node's
    // message and pointing at texts put after it.
    const std::int64_t moved = textEnd + 100;
    ASSERT_TRUE(posting.RemakeHeaders(files, 7, moved, 1, "USERS.DAT", &bytes).IsOk());
    ASSERT_EQ(bytes.size(), 2 * HeaderSize);
    bbsdata::MHDRDATA second;
    std::memcpy(&second, bytes.data(), sizeof second);
    EXPECT_EQ(second.MessageNumber, 7);
    EXPECT_EQ(static_cast<std::int64_t>(second.TextOffset),
              moved + static_cast<std::int64_t>(birthday::PostedText(greeting).size()));
    EXPECT_EQ(bbsdata::GetString(second.To), "BEN SECOND");

    // A user's record gone: no header is made up for him.
    files.files[Users].resize(2 * sizeof(bbsdata::USERSDATA));
    const Status gone = posting.RemakeHeaders(files, 3, textEnd, 0, "USERS.DAT", &bytes);
    EXPECT_TRUE(gone.IsFailed());
    EXPECT_NE(gone.Message().find("user record 3 is gone"), std::string::npos) << gone.Message();

    // Over a torn header a node left: its bytes journaled, the headers' over them.
    files.files[Headers] += std::string(200, 'n');
    Change over;
    ASSERT_TRUE(Posting::TornAt(files, Headers, files.Length(Headers), headers, &over).IsOk());
    EXPECT_EQ(over.Offset, headerEnd);
    EXPECT_EQ(over.Before, std::string(200, 'n'));
    EXPECT_EQ(over.After, headers.substr(0, 200));
}

TEST_F(PostingTest, TakenBackOnlyWhereTheRunsBytesAreLastInTheFile) {
    const std::string before = files.files[Texts];
    const std::string headersBefore = files.files[Headers];
    const auto node = Node("A node's post.\r", 6, 0);
    struct Case {
        const char* What;
        std::string HeaderFile;
        Landed Expected;
    };
    std::string changed = headers;
    changed[10] ^= 1;
    const std::vector<Case> cases = {
        {"whole and last", headersBefore + headers, Landed::Whole},
        {"a node's post after them", headersBefore + headers + node.second, Landed::NotLast},
        {"part of them", headersBefore + headers.substr(0, HeaderSize), Landed::NotLast},
        {"changed since", headersBefore + changed, Landed::Changed},
        {"never made", headersBefore, Landed::Absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        files.files[Headers] = c.HeaderFile;
        const Posting posting(batch);
        Landed landed = Landed::Whole;
        ASSERT_TRUE(posting.LandedOf(files, HeadersChange(), files.Length(Headers), &landed).IsOk());
        EXPECT_EQ(landed, c.Expected);
    }
    const Change cut = Posting::CutOf(HeadersChange());
    EXPECT_EQ(cut.Type, Kind::Cut);
    EXPECT_EQ(cut.Value, headerEnd);

    // Over a torn header: an append that ends inside the torn header's bytes
    // never reached the file; the torn header goes back over the batch's own
    // bytes, never over a node's.
    const std::string torn(300, 't');
    journal::BatchRecord overTorn = batch;
    overTorn.Changes.resize(1);
    for (const Change& change : birthday::HeadersAppended(1, headerEnd, headers.data(), headers.size(), torn))
        overTorn.Changes.push_back(change);
    const Posting posting(overTorn);
    const Change& append = overTorn.Changes[2];
    EXPECT_FALSE(posting.Reached(append, headerEnd + 300));
    EXPECT_TRUE(posting.Reached(append, headerEnd + 301));
    std::string mixed = headers.substr(0, 100) + torn.substr(100);
    EXPECT_TRUE(Posting::TornPutBack(overTorn.Changes[1], mixed));
    mixed[150] = 'n';
    EXPECT_FALSE(Posting::TornPutBack(overTorn.Changes[1], mixed));

    // The users of the batch by their records' spans; another's is none of them.
    Change span;
    span.Type = Kind::Span;
    span.File = Users;
    span.Offset = birthday::UserLevel(2).Offset;
    EXPECT_EQ(posting.UserOf(span), 2);
    span.Offset = birthday::UserLevel(4).Offset;
    EXPECT_EQ(posting.UserOf(span), 0);
}

}  // namespace
