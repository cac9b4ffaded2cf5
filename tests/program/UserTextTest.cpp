// Users choose their own names and home towns, and the BBS keeps whatever
// bytes they typed. From the real binary: a table of such users through every
// output that shows them, byte for byte. The sysop's outputs (the summary,
// --preview and PREVIEW.TXT, standard error, --check) show the bytes in the
// locale's character set with every control byte as \xNN; the DOS files (the
// report and the bulletin) keep the printable code page 437 bytes, put '?' for
// a control byte and byte 166 for the '@' that would begin a display code.
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/Records.h"

namespace programtest {
namespace {

constexpr const char* Utf8Locale = "LC_ALL=C.UTF-8";
constexpr const char* PlainLocale = "LC_ALL=C";

// One text of a user record and how each reader is to be shown it.
struct Shown {
    std::string Raw;    // in the record
    std::string Utf8;   // to the sysop in a UTF-8 locale
    std::string Ascii;  // to the sysop under LC_ALL=C
    std::string Dos;    // in the report and the bulletin
};
Shown Same(const std::string& text) { return {text, text, text, text}; }
// Control bytes only: the sysop sees the same text in either locale.
Shown Controls(const std::string& raw, const std::string& sysop, const std::string& dos) {
    return {raw, sysop, sysop, dos};
}

struct HostileUser {
    const char* Case;
    Shown Name;
    Shown City = Same("Springfield");
    Shown State = Same("IL");
    Shown Birthday = Same("12/05/70");
};

const std::string A6 = "\xA6";  // code page 437's small raised a, the '@' of a broken code

std::vector<HostileUser> HostileUsers() {
    return {
        {"clear screen", Controls("\x1B[2JEve Clear", "\\x1B[2JEve Clear", "?[2JEve Clear")},
        {"OSC 52 clipboard",
         Controls("\x1B]52;c;cm0gLXJmIH4=\x07Mal Paste", "\\x1B]52;c;cm0gLXJmIH4=\\x07Mal Paste",
                  "?]52;c;cm0gLXJmIH4=?Mal Paste")},
        {"title in the town", Same("Tia Title"), Controls("\x1B]0;owned\x07", "\\x1B]0;owned\\x07", "?]0;owned?"),
         Same("TX")},
        {"CR and LF", Controls("Bob\rAlice\nEve", "Bob\\x0DAlice\\x0AEve", "Bob?Alice?Eve")},
        {"BS and DEL", Controls("Bea\b\b\bDel\x7F", "Bea\\x08\\x08\\x08Del\\x7F", "Bea???Del?")},
        {"0x9B and a birthday's ESC",
         {"\x9B" "2JCsi Sam", "\xC2\xA2" "2JCsi Sam", "\\x9B2JCsi Sam", "\x9B" "2JCsi Sam"},
         Same("Austin"), Same("TX"), Controls("12/\x1B[2J", "12/\\x1B[2J", "12/?[2J")},
        // No NUL in either field: the name is the whole field of 220 bytes,
        // the city its 31; the town keeps its full length.
        {"fields without a NUL", Same(std::string(220, 'N')), Same(std::string(31, 'C')), Same("IL")},
        {"code page 437 letters",
         {"Jos\x82 M\x81ller", "Jos\xC3\xA9 M\xC3\xBCller", "Jos\\x82 M\\x81ller", "Jos\x82 M\x81ller"},
         {"K\x94ln", "K\xC3\xB6ln", "K\\x94ln", "K\x94ln"}, Same("NRW")},
        {"@CLS@", {"@CLS@Joe", "@CLS@Joe", "@CLS@Joe", A6 + "CLS@Joe"}},
        {"@PAUSE@ and a colour in the town", {"Pat @PAUSE@", "Pat @PAUSE@", "Pat @PAUSE@", "Pat " + A6 + "PAUSE@"},
         {"@X0FTown", "@X0FTown", "@X0FTown", A6 + "X0FTown"}, Same("OH")},
        {"colours", {"Ann@X0F @x1e", "Ann@X0F @x1e", "Ann@X0F @x1e", "Ann" + A6 + "X0F " + A6 + "x1e"},
         Same("Salem"), Same("MA"), {"12/@X1F", "12/@X1F", "12/@X1F", "12/" + A6 + "X1F"}},
        {"codes in a row", {"@CLS@PAUSE@", "@CLS@PAUSE@", "@CLS@PAUSE@", A6 + "CLS" + A6 + "PAUSE@"}},
        {"harmless @", Same("Al @ Home @X"), Same("a@b"), Same("@ @X0"), Same("12/05/@X")},
    };
}

std::string Records(const std::vector<HostileUser>& users) {
    std::string bytes;
    for (const HostileUser& user : users)
        bytes += testsupport::UserRecord({user.Name.Raw, user.City.Raw, user.State.Raw, user.Birthday.Raw, 10, 0});
    return bytes;
}

// The characters of valid UTF-8 text; -1 when it is not valid (an overlong
// form, a surrogate, a stray or missing continuation byte).
long Utf8Characters(const std::string& text) {
    long count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, code = lead & 0x07u;
        } else {
            return -1;
        }
        if (i + more >= text.size()) return -1;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return -1;
            code = code << 6 | (next & 0x3Fu);
        }
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return -1;
        i += more + 1;
    }
    return count;
}

// The first control byte of text other than a line feed, or "" when none.
std::string ControlIn(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "0x%02X", byte);
            return shown;
        }
    }
    return "";
}

bool AllAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// text and blanks up to width characters, as a sysop's column.
std::string Column(const std::string& text, long width) {
    const long characters = Utf8Characters(text);
    return text + std::string(characters < width ? static_cast<std::size_t>(width - characters) : 0, ' ');
}

// bytes and blanks up to width bytes, as a DOS file's column.
std::string DosColumn(const std::string& bytes, std::size_t width) {
    return bytes + std::string(bytes.size() < width ? width - bytes.size() : 0, ' ');
}

std::string Number(int n, const char* format) {
    char text[16];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

using Pick = std::string Shown::*;

// The report's rows (the preview's for the sysop with pick, the month's for
// DOS with &Shown::Dos), CR LF ended.
std::string ReportRows(const std::vector<HostileUser>& users, Pick pick) {
    std::string rows;
    int n = 0;
    for (const HostileUser& user : users) {
        ++n;
        const std::string town = user.City.*pick + ", " + user.State.*pick;
        const std::string columns =
            pick == &Shown::Dos
                ? DosColumn(user.Name.Dos, 28) + " " + DosColumn(town, 24) + " " + user.Birthday.Dos
                : Column(user.Name.*pick, 28) + " " + Column(town, 24) + " " + user.Birthday.*pick;
        rows += columns + "      " + std::to_string(n) + "       \r\n";
    }
    return rows;
}

std::string BulletinRows(const std::vector<HostileUser>& users) {
    std::string rows;
    int n = 0;
    for (const HostileUser& user : users) {
        ++n;
        rows += std::string(n % 2 == 1 ? "@X0B" : "@X0E") + DosColumn(user.Name.Dos, 28) + " " +
                DosColumn(user.City.Dos + ", " + user.State.Dos, 24) + " " + user.Birthday.Dos + "      " +
                std::to_string(n) + "      \r\n";
    }
    return rows;
}

std::string PreviewLines(const std::vector<HostileUser>& users, Pick pick) {
    std::string lines;
    int n = 0;
    for (const HostileUser& user : users) {
        lines += Number(++n, "%6d") + "  " + Column(user.Name.*pick, 28) + "    10    50  " +
                 Column(user.Birthday.*pick, 9) + " not in USERS.IDX or ALIAS.IDX\n";
    }
    return lines;
}

std::string SummaryLines(const std::vector<HostileUser>& users, Pick pick) {
    std::string lines;
    int n = 0;
    for (const HostileUser& user : users)
        lines += "    record " + Number(++n, "%6d") + "  " + Column(user.Name.*pick, 30) + " level 10 -> 50\n";
    return lines;
}

// The part of a report between its header's last line and its closing.
std::string Between(const std::string& text, const std::string& after, const std::string& before) {
    const std::size_t start = text.find(after);
    if (start == std::string::npos) return "(no " + after.substr(0, 20) + ")";
    const std::size_t end = text.find(before, start + after.size());
    if (end == std::string::npos) return "(no end)";
    return text.substr(start + after.size(), end - start - after.size());
}
std::string ReportBody(const std::string& report) {
    return Between(report, std::string(74, '=') + "\r\n", std::string(74, '-') + "\r\n");
}
std::string BulletinBody(const std::string& bulletin) {
    return Between(bulletin, "@X05" + std::string(77, '\xCD') + "\r\n", "@X05" + std::string(77, '\xC4') + "\r\n");
}

// A DOS text file's lines with LF ends only.
std::string WithoutCr(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    }
    return lines;
}

// The test's own check that the sysop's text is what it says: no control
// byte, and valid in the locale's set.
void ExpectClean(const std::string& text, bool utf8, const std::string& what) {
    EXPECT_EQ(ControlIn(text), "") << what;
    if (utf8) {
        EXPECT_GE(Utf8Characters(text), 0) << what << " is not valid UTF-8";
    } else {
        EXPECT_TRUE(AllAscii(text)) << what << " is not ASCII";
    }
}

class UserTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(tree_.Mwork() + "/USERS.DAT", Records(users_));
        // The sysop's own name in code page 437, as the check shows it.
        WriteFile(tree_.Own() + "/NATLIX.REG", "Jos\x82 Sysop\r\nThe Demo Board\r\n");
    }
    Tree tree_{0, 3};
    const std::vector<HostileUser> users_ = HostileUsers();
};

TEST_F(UserTextTest, ThePreviewShowsThemToTheSysopInTheLocalesSet) {
    for (const auto& [locale, pick, utf8] : {std::tuple<const char*, Pick, bool>{Utf8Locale, &Shown::Utf8, true},
                                             std::tuple<const char*, Pick, bool>{PlainLocale, &Shown::Ascii, false}}) {
        SCOPED_TRACE(locale);
        const RunResult preview = tree_.RunAfter("true", locale, "2026-12-22T10:30:00", "--preview");
        ASSERT_EQ(preview.ExitCode, 0) << preview.Output << preview.Error;
        const std::string heading = "Record  Name                          Level    To  Birthday  Recipient\n";
        EXPECT_EQ(Between(preview.Output, heading, "Total Users "), PreviewLines(users_, pick));
        ExpectClean(preview.Output, utf8, "the preview's output");
        ExpectClean(preview.Error, utf8, "standard error");

        const std::string report = ReadFile(tree_.Own() + "/PREVIEW.TXT");
        EXPECT_EQ(ReportBody(report), ReportRows(users_, pick));
        ExpectClean(WithoutCr(report), utf8, "PREVIEW.TXT");
        // The preview's bulletin is the bulletin as callers would see it.
        EXPECT_EQ(BulletinBody(ReadFile(tree_.Own() + "/PREVIEW.BBS")), BulletinRows(users_));
    }
}

TEST_F(UserTextTest, TheCheckShowsTheSysopsNameInTheLocalesSet) {
    const RunResult check = tree_.RunAfter("true", Utf8Locale, "2026-12-22T10:30:00", "--check");
    EXPECT_NE(check.Output.find("the greetings' author \"Jos\xC3\xA9 Sysop\", the BBS \"The Demo Board\""),
              std::string::npos)
        << check.Output;
    ExpectClean(check.Output, true, "the check");
    ExpectClean(check.Error, true, "standard error");
}

TEST_F(UserTextTest, TheRunShowsThemToTheSysopAndWritesThemInertForCallers) {
    const RunResult run = tree_.RunWith(Utf8Locale);
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    const std::string listed = "13 users upgraded and greeted:\n";
    EXPECT_EQ(Between(run.Output, listed, "  13 greetings posted"), SummaryLines(users_, &Shown::Utf8));
    ExpectClean(run.Output, true, "the screen's text and the summary");
    ExpectClean(run.Error, true, "standard error");

    // Byte for byte what DOS programs and callers read.
    EXPECT_EQ(ReportBody(ReadFile(tree_.Own() + "/DECEMBER.26")), ReportRows(users_, &Shown::Dos));
    EXPECT_EQ(BulletinBody(ReadFile(tree_.Main() + "/DISPLAY/BIRTHDAY.BBS")), BulletinRows(users_));
}

TEST_F(UserTextTest, TheSummaryUnderTheCLocaleIsAscii) {
    const RunResult run = tree_.RunWith(PlainLocale);
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    const std::size_t summary = run.Output.find("\nNatalix: the run of 12/2026 is done.\n");
    ASSERT_NE(summary, std::string::npos) << run.Output;
    const std::string text = run.Output.substr(summary);
    EXPECT_EQ(Between(text, "13 users upgraded and greeted:\n", "  13 greetings posted"),
              SummaryLines(users_, &Shown::Ascii));
    ExpectClean(text, false, "the summary");
    // The DOS files do not depend on the locale.
    EXPECT_EQ(ReportBody(ReadFile(tree_.Own() + "/DECEMBER.26")), ReportRows(users_, &Shown::Dos));
}

// A bulletin name on line 5 of NATLIX.CFG with a control byte in it (an
// escape): the check shows it as \x1B, and the summary of the run and the
// lines of the undo, which name the bulletin moved into DISPLAY, must show it
// so too, not send the raw byte to the sysop's terminal or mail.
TEST(UserTextBulletin, ANameWithAControlByteIsShownEscapedByTheRunAndTheUndo) {
    Tree tree(60, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG",
              "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nB\x1B" "DAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
    const RunResult check = tree.RunAfter("true", Utf8Locale, "2026-12-22T10:30:00", "--check");
    ExpectClean(check.Output, true, "the check");
    const RunResult run = tree.RunWith(Utf8Locale);
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    ExpectClean(run.Output, true, "the screen's text and the summary");
    ExpectClean(run.Error, true, "standard error");
    const RunResult undo = tree.RunAfter("true", Utf8Locale, "2026-12-22T10:30:00", "--undo");
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
    ExpectClean(undo.Output, true, "the undo's lines");
    ExpectClean(undo.Error, true, "standard error");
}

}  // namespace
}  // namespace programtest
