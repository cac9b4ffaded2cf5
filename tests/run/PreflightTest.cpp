// The preflight as a table: facts as the setup's looks would find them, the
// findings each mode acts on. No file is made: the judgement is pure.
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/Configuration.h"
#include "run/Preflight.h"

namespace run {
namespace {

constexpr const char* GoodSettings = "C:\\TRIBBS\r\nN\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n";

// Runs the real parser over the text, so State and Sources agree with each other just as they
// would in a run. The raw text is kept beside them, and a case that wants other settings passes
// its own text here instead of editing State.
SettingsFacts SettingsOf(const std::string& text) {
    SettingsFacts settings;
    ParseConfiguration(text, settings.State, &settings.Sources);
    settings.Text = text;
    settings.CfgHost = "/srv/bbs/NATALIX/NATLIX.CFG";
    settings.ReportName = "MARCH.26";
    return settings;
}

// A tree where everything is as a run wants it, in March 2026.
Facts Clean() {
    // Main, Data, Links and Taken are not set here, so findings about those looks arise only in
    // cases that fill them in. AllWell expects no finding at all from what this function returns,
    // and every other case is a change made to it.
    Facts facts;
    // The directory is given in both its DOS and its host spelling because the expected texts
    // quote both, as in "in C:\NATALIX (/srv/bbs/NATALIX)".
    facts.Start.Directory = "C:\\NATALIX";
    facts.Start.HostPath = "/srv/bbs/NATALIX";
    // The cases write through facts.Lock-> without a check, so it must hold a value before they
    // run. The same goes for Month, Settings, Greeting and Nodes below.
    facts.Lock = LockFacts{};
    facts.Lock->HostPath = "/srv/bbs/NATALIX/NATLIX.LCK";
    MonthFacts month;
    // Month and year must stay in step with MarkerText(3, 2026) in Processed, or the marker would
    // no longer be the current month's. The case with an unfinished run of 2/2026 counts on being
    // a different month.
    month.Month = 3;
    month.Year = 2026;
    month.Today = "03/15/26";
    month.MarkerHost = "/srv/bbs/NATALIX/NATLIX.DAT";
    month.JournalHost = "/srv/bbs/NATALIX/NATLIX.JNL";
    facts.Month = month;
    facts.Settings = SettingsOf(GoodSettings);
    facts.Greeting = GreetingFacts{};
    // BlankGreeting sets only the Blank flag and leaves this count at 17, so it is the flag that
    // brings the warning there, not the size.
    facts.Greeting->Bytes = 17;
    facts.Nodes = NodeFacts{};
    return facts;
}

// Makes the marker read well and hold the current month. With nothing else changed this is the
// Marker error; Resume silences it, and an unfinished run of the same month turns it into a
// StoppedRun finding.
void Processed(Facts& facts) {
    facts.Month->Read = recfile::Status::Ok();
    facts.Month->Text = MarkerText(3, 2026);
}

void StoppedThisMonth(Facts& facts) {
    Processed(facts);
    // The month is the same as the marker's, which makes this a run to finish and not one of
    // another month. The 120 comes back in the expected text as "after user record 120".
    facts.Month->Unfinished = UnfinishedRun{3, 2026, 120, "/srv/bbs/NATALIX/NATLIX.JNL"};
}

// Clean leaves both names empty and gets no finding. Once they are set, the outcome hangs on
// AllowRoot: without it an error that stops the run, with it a warning that names the owner.
void Owned(Facts& facts) {
    facts.Start.Owner = "bbs";
    facts.Start.OwnerLogin = "bbs";
}

// Adds to the list that Clean created, so it can follow other changes to the facts in any order.
// The path in the last field is what the finding carries as its File, while pid and program name
// appear in its text.
void Node(Facts& facts) {
    facts.Nodes->Nodes.push_back(host::UnlockedNode{4711, "dosbox", "holds /srv/bbs/TRIBBS/MWORK/USERS.DAT open",
                                                    "/srv/bbs/TRIBBS/MWORK/USERS.DAT"});
}

// The main directory C:\TRIBBS, found with TTPROT.EXE and DISPLAY.
void Main(Facts& facts) {
    // Built apart and assigned whole, so a call replaces whatever facts.Main held. A case must
    // call Main first and spoil a single field afterwards.
    MainFacts main;
    main.Main = "C:\\TRIBBS";
    main.Resolved = main.Exists = true;
    main.HostPath = "/srv/bbs/TRIBBS";
    main.Current = "C:\\TRIBBS";
    // The look and its result are separate facts. NoTtprot clears Ttprot but leaves TtprotLooked
    // true, which says that the file was looked for and not found; DISPLAY is handled in the same
    // way.
    main.TtprotLooked = main.Ttprot = true;
    main.DisplayLooked = main.DisplayFound = true;
    main.DisplayHost = "/srv/bbs/TRIBBS/DISPLAY";
    main.Sysdat2Looked = true;
    main.Sysdat2.Path = "C:\\TRIBBS\\SYSDAT2.DAT";
    main.Sysdat2.HostPath = "/srv/bbs/TRIBBS/SYSDAT2.DAT";
    facts.Main = main;
}

// The data directory C:\TRIBBS reached, its files opened, conference 1 of
// 3, its message files there.
void Data(Facts& facts) {
    // Like Main, this assigns the whole of facts.Data at its end, so changes to single fields have
    // to come after the call.
    DataFacts data;
    data.Held = data.Data = "C:\\TRIBBS";
    data.Resolved = data.Exists = true;
    data.HostPath = "/srv/bbs/TRIBBS";
    data.LocksUsed = true;
    // Valid numbers run from 1 to Conferences, so 1 of 3 passes. The cases below break this from
    // both sides: conference 4 of 3, and a count of 0.
    data.Conference = 1;
    data.Conferences = 3;
    data.MconfPath = "C:\\TRIBBS\\MWORK\\MCONF.DAT";
    // The order is relied on: TornLastHeader takes element 0 as the header file, and the check is
    // expected to name the HDR before the TXT.
    for (const char* name : {"MWORK\\M0001.HDR", "MWORK\\M0001.TXT"}) {
        DataFacts::MessageFile file;
        file.Name = name;
        // True for M0001.HDR and false for M0001.TXT, going by the name alone.
        file.Headers = std::string(name).find("HDR") != std::string::npos;
        file.File.Path = std::string("C:\\TRIBBS\\") + name;
        file.File.HostPath = "/srv/bbs/TRIBBS/" + std::string(name);
        file.File.Resolved = file.File.Found = file.File.Regular = file.File.Readable = true;
        // An empty file has no part of a header left over, so a healthy tree gives no TornHeader
        // warning.
        file.File.Size = 0;
        data.MessageFiles.push_back(file);
    }
    // CheckedAs keeps its default, with which DataDirectoryReached expects no finding. The case of
    // the refused open puts a failure there.
    data.Checked = true;
    facts.Data = data;
}

// Data must run first, since it builds the list this loop changes. Both flags are cleared because
// the error expected is "cannot create": the files are absent and could not be made either.
void MissingMessageFiles(Facts& facts) {
    Data(facts);
    for (DataFacts::MessageFile& file : facts.Data->MessageFiles) {
        file.File.Found = false;
        file.Creatable = false;
    }
}

// One expected finding. Kind, Why, Means and File must match exactly, while Says need only occur
// somewhere in the text, so wording around it may change freely.
struct Want {
    Severity Kind;
    Cause Why;
    Effect Means;
    std::string File;
    // The default lets a row leave the text out. An empty string is found at position 0 of any
    // text, so such a row checks the other four fields only.
    std::string Says = std::string();  // a part of the text that must be there
};

// Make receives a fresh Clean() and changes it; Findings lists what must come out, in that order.
// Name becomes part of the test's name, so it has to be unique in the table and made of letters,
// digits or underscores.
struct PreflightCase {
    const char* Name;
    std::function<void(Facts&)> Make;
    std::vector<Want> Findings;
};

class Preflights : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(Preflights, JudgeTheFacts) {
    Facts facts = Clean();
    GetParam().Make(facts);
    const std::vector<Finding> found = Preflight(facts);
    // ASSERT leaves the test on a mismatch, which keeps the loop from indexing past the shorter
    // list. It also makes a surplus finding a failure, not just a lacking one.
    ASSERT_EQ(found.size(), GetParam().Findings.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Want& want = GetParam().Findings[i];
        // The DOS program's own message goes with an error of the open phase.
        if (want.Why == Cause::BbsFile || want.Why == Cause::Conference) {
            EXPECT_FALSE(found[i].DosMessage.empty()) << i;
        }
        EXPECT_EQ(found[i].Kind, want.Kind) << i;
        EXPECT_EQ(found[i].Why, want.Why) << i;
        EXPECT_EQ(found[i].Means, want.Means) << i;
        EXPECT_EQ(found[i].File, want.File) << i;
        EXPECT_NE(found[i].Text.find(want.Says), std::string::npos) << found[i].Text;
    }
}

// Short names keep the table's rows readable. Being at namespace scope, they can also be used
// inside the lambdas that capture nothing, as the damaged journal cases do with E.
const auto W = Severity::Warning;
const auto E = Severity::Error;
const auto N = Severity::Note;

// Each row becomes its own test, for example Setup/Preflights.JudgeTheFacts/AllWell, through the
// name function at the end. Where a row expects several findings, their order is the order in
// which Preflight reports them.
INSTANTIATE_TEST_SUITE_P(
    Setup, Preflights,
    ::testing::Values(
        PreflightCase{"AllWell", [](Facts&) {}, {}},
        // --- the start directory's owner
        PreflightCase{"RootInAnotherUsersTree",
                      [](Facts& f) {
                          Owned(f);
                          f.Lock->Is = LockFacts::State::Held;  // never looked at: the run stops first
                      },
                      {{E, Cause::Root, Effect::Stops, ".", "sudo -u bbs natalix (or give --allow-root)"}}},
        PreflightCase{"RootAllowed",
                      [](Facts& f) {
                          Owned(f);
                          f.Options.AllowRoot = true;
                      },
                      {{W, Cause::RootAllowed, Effect::GivesFilesToOwners, ".", "owned by bbs"}}},
        PreflightCase{"RootRefusesTheUndoInItsWords",
                      [](Facts& f) {
                          Owned(f);
                          // The undo gets its own advice: the command quoted must include --undo,
                          // since repeating the plain command as the owner would start a run
                          // instead.
                          f.Options.Undo = true;
                      },
                      {{E, Cause::Root, Effect::Stops, ".", "natalix --undo (or give --allow-root); nothing was changed"}}},
        // --- the run's lock
        PreflightCase{"LockHeld",
                      [](Facts& f) { f.Lock->Is = LockFacts::State::Held; },
                      {{E, Cause::RunBusy, Effect::Stops, "NATLIX.LCK", "another Natalix run"}}},
        PreflightCase{"LockHeldDoesNotStopAPreview",
                      [](Facts& f) {
                          // The same held lock that stops a run in the case above gives no finding
                          // at all here, not even a warning.
                          f.Options.Preview = true;
                          f.Lock->Is = LockFacts::State::Held;
                      },
                      {}},
        PreflightCase{"LockALink",
                      [](Facts& f) { f.Lock->Is = LockFacts::State::Link; },
                      {{E, Cause::Lock, Effect::Stops, "NATLIX.LCK", "symbolic link"}}},
        PreflightCase{"LocksMissingOnTheFileSystem",
                      [](Facts& f) { f.Lock->Is = LockFacts::State::NoLocks; },
                      {{E, Cause::Lock, Effect::Stops, "NATLIX.LCK", "of C:\\NATALIX has no byte-range locks"}}},
        PreflightCase{"LockCannotBeAsked",
                      [](Facts& f) { f.Lock->Is = LockFacts::State::Unknown; },
                      {{W, Cause::LockUnknown, Effect::GoesOn, "NATLIX.LCK"}}},
        PreflightCase{"LocksMayNotWorkWhereTheLockIsMade",
                      [](Facts& f) { f.Lock->LocksWorkBeside = false; },
                      {{W, Cause::LockUntested, Effect::GoesOn, "", "/srv/bbs/NATALIX"}}},
        // --- the month
        PreflightCase{"MonthProcessed",
                      Processed,
                      {{E, Cause::Marker, Effect::Stops, "NATLIX.DAT", "(natalix --undo takes the month's run back)"}}},
        PreflightCase{"MonthProcessedOnResume",
                      [](Facts& f) {
                          // With Resume the current month's marker is no obstacle, so the facts
                          // that stop an ordinary run give an empty list.
                          Processed(f);
                          f.Options.Resume = true;
                      },
                      {}},
        PreflightCase{"StoppedRunFinished",
                      StoppedThisMonth,
                      {{N, Cause::StoppedRun, Effect::FinishesStoppedRun, "NATLIX.JNL", "after user record 120"}}},
        PreflightCase{"StoppedRunToldByTheCheck",
                      [](Facts& f) {
                          StoppedThisMonth(f);
                          // The facts are those of the case before; Probe alone raises the note to
                          // a warning. The effect stays FinishesStoppedRun, as it describes what a
                          // run would do.
                          f.Options.Probe = true;
                      },
                      {{W, Cause::StoppedRun, Effect::FinishesStoppedRun, "NATLIX.JNL"}}},
        PreflightCase{"StoppedRunInAnotherTree",
                      [](Facts& f) {
                          StoppedThisMonth(f);
                          f.Options.Probe = true;
                          // The reason is quoted at the end of the finding's text. It replaces the
                          // StoppedRun finding with an error, because a run that would refuse the
                          // journal cannot finish it.
                          f.Month->TreeRefused = "another tree";
                      },
                      {{E, Cause::JournalTree, Effect::Stops, "NATLIX.JNL", "would refuse to go on with it: another tree"}}},
        PreflightCase{"ProcessedWhereTheUndoWouldRefuse",
                      [](Facts& f) {
                          // There is no unfinished run here, so the marker is an error by itself
                          // and the refused tree comes second. Both are heard only because Probe
                          // goes on past the first error.
                          Processed(f);
                          f.Options.Probe = true;
                          f.Month->TreeRefused = "another tree";
                      },
                      {{E, Cause::Marker, Effect::Stops, "NATLIX.DAT", "so a run would do nothing"},
                       {E, Cause::JournalTree, Effect::Stops, "NATLIX.JNL", "another tree"}}},
        PreflightCase{"MarkerUnreadable",
                      [](Facts& f) { f.Month->Read = recfile::Status::Failed("Unable to read NATLIX.DAT", EACCES); },
                      {{E, Cause::MarkerUnreadable, Effect::Stops, "NATLIX.DAT", "(/srv/bbs/NATALIX/NATLIX.DAT)"}}},
        PreflightCase{"MarkerDamaged",
                      [](Facts& f) { f.Month->Read = recfile::Status::Failed("NATLIX.DAT is 9000 bytes", EFBIG); },
                      {{E, Cause::MarkerDamaged, Effect::Stops, "NATLIX.DAT", "9000 bytes"}}},
        PreflightCase{"MarkerALink",
                      [](Facts& f) {
                          // A refusal is carried apart from Read, and the finding is OwnFile, not
                          // one of the two causes for a marker that could not be read or is
                          // damaged.
                          f.Month->Refused = "NATLIX.DAT is a symbolic link";
                          f.Month->RefusedLink = true;
                      },
                      {{E, Cause::OwnFile, Effect::Stops, "NATLIX.DAT", "symbolic link"}}},
        PreflightCase{"DamagedJournalKeptByANewMonth",
                      [](Facts& f) {
                          // The damage arrives as a finished error, but no marker says this month
                          // was begun. It is therefore turned into a JournalKept warning, with the
                          // note that a new run keeps the file added to its text.
                          f.Month->Damage = Finding{E, Cause::JournalDamaged, Effect::Stops, "NATLIX.JNL", "", "damaged", ""};
                      },
                      {{W, Cause::JournalKept, Effect::GoesOn, "NATLIX.JNL", "damaged (a new run keeps it"}}},
        PreflightCase{"DamagedJournalOfThisMonth",
                      [](Facts& f) {
                          // With this month's marker present the same damage stays an error that
                          // stops the run, and it is told in place of the Marker error that
                          // Processed alone would give.
                          Processed(f);
                          f.Month->Damage = Finding{E, Cause::JournalDamaged, Effect::Stops, "NATLIX.JNL", "", "damaged", ""};
                      },
                      {{E, Cause::JournalDamaged, Effect::Stops, "NATLIX.JNL", "damaged"}}},
        PreflightCase{"UnfinishedRunOfAnotherMonth",
                      [](Facts& f) { f.Month->Unfinished = UnfinishedRun{2, 2026, 7, "/srv/bbs/NATALIX/NATLIX.JNL"}; },
                      {{W, Cause::UnfinishedElsewhen, Effect::GoesOn, "NATLIX.JNL", "of 2/2026 that never finished"}}},
        // --- the settings
        PreflightCase{"NumberThatShiftsTheSettings",
                      [](Facts& f) {
                          f.Settings = SettingsOf("C:\\TRIBBS\r\nN\r\none\r\n50\r\nBIRTHDAY.BBS\r\nN\r\n@X0B\r\n@X0E\r\n");
                      },
                      {{E, Cause::Setting, Effect::Stops, "NATLIX.CFG"}}},
        PreflightCase{"RowColourThatIsNoCode",
                      [](Facts& f) {
                          f.Settings = SettingsOf("C:\\TRIBBS\r\nN\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nN\r\n@X0B\r\nRED\r\n");
                      },
                      {{W, Cause::ColourCode, Effect::GoesOn, "NATLIX.CFG", "line 8"}}},
        PreflightCase{"BulletinRefused",
                      [](Facts& f) { f.Settings->BulletinRefused = "NUL is a DOS device"; },
                      {{E, Cause::Bulletin, Effect::Stops, "BIRTHDAY.BBS", "DOS device"}}},
        // --- the greeting
        PreflightCase{"NoGreeting",
                      [](Facts& f) { f.Greeting->Loaded = recfile::Status::Kind::Absent; },
                      {{E, Cause::Greeting, Effect::Stops, "NATLIX.TXT", "in C:\\NATALIX (/srv/bbs/NATALIX)"}}},
        PreflightCase{"BlankGreeting",
                      [](Facts& f) { f.Greeting->Blank = true; },
                      {{W, Cause::BlankGreeting, Effect::GoesOn, "NATLIX.TXT", "empty message"}}},
        PreflightCase{"NothingCanBeCreatedInTheStartDirectory",
                      [](Facts& f) { f.Greeting->StartCreatable = false; },
                      {{E, Cause::StartDirectory, Effect::Stops, ".", "cannot create files in C:\\NATALIX"}}},
        // --- the main directory
        PreflightCase{"MainDirectoryFound", Main, {}},
        PreflightCase{"NoMainDirectoryOnLineOne",
                      [](Facts& f) {
                          // Main fills the whole structure, so it has to come before the clear on
                          // the next line.
                          Main(f);
                          f.Main->Main.clear();
                          // Probe is set on purpose: it goes past errors that merely stop a run,
                          // yet a DeadEnd ends the check too. That is why the node added below
                          // must not appear among the findings.
                          f.Options.Probe = true;
                          Node(f);  // a dead end: the check finds out nothing after it
                      },
                      {{E, Cause::MainDirectory, Effect::DeadEnd, "NATLIX.CFG", "no main directory on line 1"}}},
        PreflightCase{"MainDirectoryOnAnUnmappedDrive",
                      [](Facts& f) {
                          Main(f);
                          f.Main->Unmapped = "the main directory C:\\TRIBBS is on drive C:, which has no mapping";
                      },
                      {{E, Cause::MainDirectory, Effect::DeadEnd, "C:\\TRIBBS",
                        "the main directory C:\\TRIBBS (line 1 of NATLIX.CFG) is on drive C:, which has no mapping"}}},
        PreflightCase{"NoTtprot",
                      [](Facts& f) {
                          Main(f);
                          f.Main->Ttprot = false;
                      },
                      {{E, Cause::MainDirectory, Effect::DeadEnd, "C:\\TRIBBS", "no TTPROT.EXE in the main directory"}}},
        PreflightCase{"NoDisplayEndsTheRunWithOne",
                      [](Facts& f) {
                          Main(f);
                          // Unlike a missing TTPROT.EXE this is a warning, with an effect of its
                          // own: EndsWithOne, not DeadEnd.
                          f.Main->DisplayFound = false;
                      },
                      {{W, Cause::Display, Effect::EndsWithOne, "DISPLAY", "no DISPLAY directory in C:\\TRIBBS"}}},
        PreflightCase{"DataPathUnread",
                      [](Facts& f) {
                          Main(f);
                          // The text comes from the status, while the File of the finding is the
                          // DOS path that Main put into Sysdat2.
                          f.Main->DataRead = recfile::Status::Failed("Possibly Corrupted Data File: SYSDAT2.DAT");
                      },
                      {{E, Cause::BbsFile, Effect::DeadEnd, "C:\\TRIBBS\\SYSDAT2.DAT", "Possibly Corrupted"}}},
        // --- the data directory and the open phase
        PreflightCase{"DataDirectoryReached", Data, {}},
        PreflightCase{"DataDirectoryMissing",
                      [](Facts& f) {
                          Data(f);
                          // Exists is what separates this from OpenPhaseRefuses: a failed open
                          // then becomes DataDirectory instead of BbsFile. The expected text joins
                          // the open's message, without its line end, to the explanation in
                          // brackets.
                          f.Data->Exists = false;
                          f.Data->Opened = recfile::Status::Failed("Unable to open: C:\\TRIBBS\\SYSDAT1.DAT\n");
                      },
                      {{E, Cause::DataDirectory, Effect::DeadEnd, "C:\\TRIBBS",
                        "Unable to open: C:\\TRIBBS\\SYSDAT1.DAT (cannot find the data directory of SYSDAT2.DAT"}}},
        PreflightCase{"NoLocksInTheDataDirectory",
                      [](Facts& f) {
                          Data(f);
                          f.Data->LocksUsed = false;
                      },
                      {{W, Cause::NoLocksThere, Effect::GoesOn, "C:\\TRIBBS", "without them"}}},
        PreflightCase{"OpenPhaseRefuses",
                      [](Facts& f) {
                          // The directory exists here, so the failure counts as a BBS file's. The
                          // finding names no File; the path is found only within the message.
                          Data(f);
                          f.Data->Opened = recfile::Status::Failed("Unable to open: C:\\TRIBBS\\MWORK\\USERS.DAT\n");
                      },
                      {{E, Cause::BbsFile, Effect::DeadEnd, "", "Unable to open"}}},
        PreflightCase{"NoConferenceRecord",
                      [](Facts& f) {
                          Data(f);
                          // Conference 1 is out of range of 0 as well, but the empty file is the
                          // finding expected, under BbsFile and with the path of MCONF.DAT, not a
                          // Conference error.
                          f.Data->Conferences = 0;
                      },
                      {{E, Cause::BbsFile, Effect::DeadEnd, "C:\\TRIBBS\\MWORK\\MCONF.DAT", "holds no conference record"}}},
        PreflightCase{"ConferenceOutOfRange",
                      [](Facts& f) {
                          Data(f);
                          // One past the last conference. The finding points to NATLIX.CFG, where
                          // the number is set, and not to MCONF.DAT, which supplies the range 1 to
                          // 3.
                          f.Data->Conference = 4;
                      },
                      {{E, Cause::Conference, Effect::DeadEnd, "NATLIX.CFG", "the BBS has conferences 1 to 3"}}},
        PreflightCase{"MessageFilesCannotBeMade",
                      MissingMessageFiles,
                      {{E, Cause::ConferenceFiles, Effect::Stops, "C:\\TRIBBS\\MWORK\\M0001.HDR", "cannot create"}}},
        PreflightCase{"MessageFilesCannotBeMadeTheCheckHearsBoth",
                      [](Facts& f) {
                          MissingMessageFiles(f);
                          // The effect is Stops and not DeadEnd, so the check carries on to the
                          // second file, while the run in the case before hears of the HDR alone.
                          f.Options.Probe = true;
                      },
                      {{E, Cause::ConferenceFiles, Effect::Stops, "C:\\TRIBBS\\MWORK\\M0001.HDR"},
                       {E, Cause::ConferenceFiles, Effect::Stops, "C:\\TRIBBS\\MWORK\\M0001.TXT"}}},
        PreflightCase{"TornLastHeader",
                      [](Facts& f) {
                          Data(f);
                          // 2148 bytes are two blocks of 1024 with 100 left over, and that
                          // remainder is the number the warning must quote.
                          f.Data->MessageFiles[0].File.Size = 2 * 1024 + 100;
                      },
                      {{W, Cause::TornHeader, Effect::GoesOn, "C:\\TRIBBS\\MWORK\\M0001.HDR", "over the 100 bytes"}}},
        PreflightCase{"MessageFilesRefuseTheirOpen",
                      [](Facts& f) {
                          Data(f);
                          // The facts about each single file are still good; the failure of the
                          // open itself is enough for a DeadEnd.
                          f.Data->CheckedAs = recfile::Status::Failed("Unable to open: C:\\TRIBBS\\MWORK\\M0001.TXT\n");
                      },
                      {{E, Cause::ConferenceFiles, Effect::DeadEnd, "", "Unable to open"}}},
        PreflightCase{"LinksThatLeaveTheTree",
                      [](Facts& f) {
                          f.Options.Probe = true;
                          f.Links = LinkFacts{true, true, {{"/srv/bbs/TRIBBS/MWORK", "/mnt/other"}}, true};
                      },
                      {{W, Cause::LinkLeaving, Effect::GoesOn, "/srv/bbs/TRIBBS/MWORK", "-> /mnt/other"}}},
        // --- the nodes
        PreflightCase{"NodeWithoutLocks", Node,
                      {{E, Cause::UnlockedNode, Effect::Stops, "/srv/bbs/TRIBBS/MWORK/USERS.DAT",
                        "pid 4711 (dosbox) holds"}}},
        PreflightCase{"NodeAllowed",
                      [](Facts& f) {
                          Node(f);
                          // The option lowers the error to a warning but does not silence it, and
                          // the text names the option that let the run go on.
                          f.Options.AllowUnlockedNodes = true;
                      },
                      {{W, Cause::UnlockedNode, Effect::GoesOn, "/srv/bbs/TRIBBS/MWORK/USERS.DAT",
                        "(--allow-unlocked-nodes)"}}},
        PreflightCase{"NodeBesideAPreview",
                      [](Facts& f) {
                          Node(f);
                          // A preview lowers the finding to a warning by itself, without
                          // AllowUnlockedNodes.
                          f.Options.Preview = true;
                      },
                      {{W, Cause::UnlockedNode, Effect::GoesOn, "/srv/bbs/TRIBBS/MWORK/USERS.DAT", "takes"}}},
        PreflightCase{"NodeRefusesTheUndo",
                      [](Facts& f) {
                          Node(f);
                          // The severity is that of an ordinary run; what the case pins down is
                          // the advice, which is worded for the undo.
                          f.Options.Undo = true;
                      },
                      {{E, Cause::UnlockedNode, Effect::Stops, "/srv/bbs/TRIBBS/MWORK/USERS.DAT",
                        "what the undo restores; close the nodes, or undo while they are down"}}},
        // Another program with the files open is the check's news, once per
        // process; a DOSBox node is the nodes' finding.
        PreflightCase{"OtherHoldersToldOncePerProcess",
                      [](Facts& f) {
                          f.Options.Probe = true;
                          f.Nodes->HoldersAsked = true;
                          // Three entries give one finding. Pid 10 appears twice and is told once,
                          // with its first path, /x/USERS.DAT; pid 11 is dosbox and is left to the
                          // nodes' judgement.
                          f.Nodes->Holders = host::HolderScan{{{10, "tribbs", "/x/USERS.DAT"},
                                                               {10, "tribbs", "/x/USERS.IDX"},
                                                               {11, "dosbox", "/x/USERS.DAT"}},
                                                              0};
                      },
                      {{W, Cause::OtherHolder, Effect::GoesOn, "/x/USERS.DAT", "pid 10 (tribbs)"}}},
        // --- the lock taken and the month read again under it
        PreflightCase{"LockTakenMeanwhile",
                      [](Facts& f) {
                          f.Taken = TakenFacts{};
                          // The first look, in f.Lock, still shows a free lock, so this stands for
                          // another run getting there in between. The cause is RunBusy as in
                          // LockHeld, but the effect is DeadEnd instead of Stops.
                          f.Taken->Taken = recfile::Status::Busy("held");
                          f.Taken->LockHost = "/srv/bbs/NATALIX/NATLIX.LCK";
                      },
                      {{E, Cause::RunBusy, Effect::DeadEnd, "NATLIX.LCK"}}},
        PreflightCase{"MonthProcessedMeanwhile",
                      [](Facts& f) {
                          f.Taken = TakenFacts{};
                          // Copies the first look before marking the copy as processed. f.Month
                          // itself stays clean, so the Marker finding can come only from the
                          // second reading, which its DeadEnd effect also shows.
                          f.Taken->Month = *f.Month;
                          f.Taken->Month.Read = recfile::Status::Ok();
                          f.Taken->Month.Text = MarkerText(3, 2026);
                      },
                      {{E, Cause::Marker, Effect::DeadEnd, "NATLIX.DAT"}}},
        // --- a run stops at its first error; the check goes on past it
        PreflightCase{"RunStopsAtTheFirstError",
                      [](Facts& f) {
                          // Three facts that are each an error alone. Only the lock's is expected,
                          // which fixes that it is judged before the month and the nodes.
                          f.Lock->Is = LockFacts::State::Held;
                          Processed(f);
                          Node(f);
                      },
                      {{E, Cause::RunBusy, Effect::Stops, "NATLIX.LCK"}}},
        PreflightCase{"CheckHearsEveryError",
                      [](Facts& f) {
                          // The same three errors as in the case before, with Probe as the one
                          // difference. All have the effect Stops, so none of them ends the check,
                          // and they come in the order lock, month, node.
                          f.Options.Probe = true;
                          f.Lock->Is = LockFacts::State::Held;
                          Processed(f);
                          Node(f);
                      },
                      {{E, Cause::RunBusy, Effect::Stops, "NATLIX.LCK"},
                       {E, Cause::Marker, Effect::Stops, "NATLIX.DAT"},
                       {E, Cause::UnlockedNode, Effect::Stops, "/srv/bbs/TRIBBS/MWORK/USERS.DAT"}}}),
    [](const ::testing::TestParamInfo<PreflightCase>& info) { return std::string(info.param.Name); });

// What a finding's text may carry from outside (a host path, a damaged
// file's value) reaches a line of its own as one line.
TEST(Preflight, FindingsAreOneLineWhateverTheFactsHold) {
    Facts facts = Clean();
    facts.Lock->Is = LockFacts::State::Held;
    // Holds two characters that would spoil a line: a line feed in the middle and an escape
    // character at the end. The path is used because the RunBusy text quotes it.
    facts.Lock->HostPath = "/srv/bbs\n/NATLIX.LCK\x1b";
    const std::vector<Finding> found = Preflight(facts);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Text.find('\n'), std::string::npos);
    // The line feed has become a space, and the escape character the four visible characters \x1B.
    // Checking the whole piece shows that both were replaced and not just dropped.
    EXPECT_NE(found[0].Text.find("/srv/bbs /NATLIX.LCK\\x1B"), std::string::npos) << found[0].Text;
}

}  // namespace
}  // namespace run
