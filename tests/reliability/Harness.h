// The reliability tests' common ground: BBS trees made once by natalix-mkbbs
// and copied for every try, the real natalix binary started as a child
// process (so that it can be killed, held at a start gate or given a
// file-size limit), the files of a tree as bytes, and the checks that say
// whether a tree is as a run left it: whole, partly done, or done beside the
// simulated nodes. A check returns the mismatches it found, so that a test
// can count them over many tries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TempTree.h"

namespace reliability {

constexpr std::size_t UserSize = 1024;
constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t ConferenceSize = 1024;
constexpr std::size_t SpmSize = 13;

// The fixed moment of every run: December 2026, so the marker reads "12 2026".
inline constexpr const char* Now = "2026-12-22T10:30:00";
inline constexpr const char* MarkerText = "12 2026";

// Paths of a tree's files below its root (drive C:).
inline constexpr const char* UsersDat = "TRIBBS/MWORK/USERS.DAT";
inline constexpr const char* UsersSpm = "TRIBBS/MWORK/USERS.SPM";
inline constexpr const char* MconfDat = "TRIBBS/MWORK/MCONF.DAT";
inline constexpr const char* Sysdat1 = "TRIBBS/SYSDAT1.DAT";
inline constexpr const char* HeaderFile = "TRIBBS/MWORK/M0001.HDR";
inline constexpr const char* TextFile = "TRIBBS/MWORK/M0001.TXT";
inline constexpr const char* Marker = "NATALIX/NATLIX.DAT";
inline constexpr const char* Report = "NATALIX/DECEMBER.26";
inline constexpr const char* BulletinHere = "NATALIX/BIRTHDAY.BBS";
inline constexpr const char* BulletinMoved = "TRIBBS/DISPLAY/BIRTHDAY.BBS";

// Whether NATALIX_SOAK is set: the long form of every test (make soak).
bool Soak();

// A tree made by natalix-mkbbs in a directory of its own, never run in;
// tries work on copies.
class TreeTemplate {
public:
    TreeTemplate(int users, int conferences, int seed);
    const std::string& Root() const { return dir_.Path(); }
    // Copies the tree into the new or empty directory root.
    void CopyTo(const std::string& root) const;
    // Posts messages into conference 1 as one node would (natalix-nodesim),
    // so that the conference holds messages before the run.
    void Prefill(int posts) const;

private:
    testsupport::TempDir dir_{"reliability-template"};
};

// How natalix is started.
struct RunSetup {
    explicit RunSetup(std::string root, std::vector<std::string> environment = {})
        : Root(std::move(root)), Environment(std::move(environment)) {}
    std::string Root;                       // drive C:; natalix runs in Root/NATALIX
    std::vector<std::string> Environment;   // more NAME=VALUE
    std::vector<std::string> Arguments;     // natalix's command line
    long long FileSizeLimit = -1;           // RLIMIT_FSIZE in bytes; -1 none
    int StartGate = -1;                     // the child execs once this descriptor reaches its end
};

// A run after a simulated power cut: in another boot, as after a real one
// (the test build presents it through NATALIX_BOOT_ID), so the journal's
// unsynced lines are not taken for evidence.
inline RunSetup AfterACut(std::string root) {
    return RunSetup(std::move(root), {"NATALIX_BOOT_ID=0another0boot0after0the0cut0"});
}

struct Outcome {
    int ExitCode = -1;  // -1 when ended by a signal
    int Signal = 0;     // the signal that ended it, 0 when it exited
    std::string Output; // standard output and standard error
};

// A natalix started as a child; Finish reads all it writes and reaps it.
struct Running {
    pid_t Pid = -1;
    int Output = -1;
};
Running Start(const RunSetup& setup);
Outcome Finish(Running& running);
Outcome RunNatalix(const RunSetup& setup);

// Every regular file of a tree, by its path below the root, but the run's
// lock file (made empty and never written) and its journal (the run's own
// record of its changes, with host paths in it).
struct State {
    std::map<std::string, std::string> Files;
    bool Has(const std::string& path) const { return Files.count(path) != 0; }
    // The bytes, "" when there is no such file.
    const std::string& Get(const std::string& path) const;
};
State Snapshot(const std::string& root);

// The transcript's row r (1-based), or "".
std::string Row(const std::string& output, int r);

// A report or bulletin as lines: the user numbers of its rows, how many
// header titles and how many totals it holds, and the last total.
struct ReportShape {
    std::vector<int> Rows;
    int Headers = 0;
    int Totals = 0;
    int Total = -1;
};
ReportShape ShapeOf(const std::string& bytes);

// One tree run to its end once, unhindered: the bytes before and after are
// the yardstick of every try on a copy of the same template. Built, it has
// been checked on its own terms (every user who was due upgraded, one
// greeting each, every counter raised by the greetings).
struct Reference {
    State Before;
    State After;
    std::vector<int> Candidates;  // users born in December below level 50, ascending
    int Author = 0;               // the sysop's user number
    std::string Greeting;         // the greeting's text with its NUL
    std::int32_t ConferenceCount = 0;
    std::vector<std::string> Names;  // by user number - 1
    // The conference's messages before the run: headers and text bytes.
    std::size_t BaseHeaders = 0;
    std::size_t BaseText = 0;
};
Reference MakeReference(const TreeTemplate& tree);

// What a partly done run left: upgraded users, headers, raised message
// number, author's messages, waiting counters, total messages, text bytes
// past the headers' texts, and whether the month was marked.
struct Progress {
    int Upgraded = 0;
    int Headers = 0;
    int Numbered = 0;
    int Posted = 0;
    int Waiting = 0;
    int Totalled = 0;
    std::int64_t TextTail = 0;
    bool Marked = false;
    bool Changed = false;  // any BBS file differs from before
};

// The structure of a message base on its own: whole headers, message numbers
// unique and ascending and none above the conference's number, every header's
// text inside the text file and ending with its NUL at its last byte, no two
// texts overlapping, the name hashes right.
std::vector<std::string> CheckMessageBase(const State& state);

// A run stopped anywhere (killed, or ended by a failure): every record as
// before or as after, headers and text a beginning of the reference's, the
// counters consistent with the headers (one greeting may be cut between its
// writes), the marker present if anything changed, the report and the
// bulletin as `reports` says.
enum class Reports {
    Listing,    // beginnings of the reference's that list every upgraded user
    Beginning,  // beginnings of the reference's (a write may have failed)
};
std::vector<std::string> CheckStopped(const Reference& ref, const State& state, Reports reports,
                                      Progress* progress = nullptr);

// The tree equals the reference's result; the reports well formed.
std::vector<std::string> CheckFinished(const Reference& ref, const State& state);

// The way back after a stopped run, as the README gives it: a month that was
// marked is finished by the next plain run (a --resume then has nothing left
// to do); one that was not is run again. Either way the tree is then exactly the
// reference's result. setup's Arguments are kept (a --journal elsewhere).
std::vector<std::string> CheckRecovery(const Reference& ref, const RunSetup& setup, bool marked);

// What the simulated nodes said they did, summed over the nodes.
struct NodeCounts {
    long Ops = 0;
    long During = 0;
    long Conflicts = 0;
    long Posts = 0;
    std::map<long, long> Spm;
    std::map<long, long> Posted;
    std::map<long, long> City;
    // node -> sequence -> (author, recipient)
    std::map<int, std::map<long, std::pair<long, long>>> PostsOf;
    int Nodes = 0;
};
// Reads out/node-<i>.txt; a missing or malformed file is a mismatch.
NodeCounts ReadNodeCounts(const std::string& out, int nodes, std::vector<std::string>* mismatches);

// natalix-nodesim started on a tree (its run lock the tree's NATLIX.LCK):
// its standard input held open until Stop, so that the nodes go on beside a
// run; Ready awaits their first changes.
class NodeSimulator {
public:
    NodeSimulator(const std::string& root, const std::string& out, int nodes, long ops, unsigned seed,
                  const std::vector<std::string>& extra = {});
    ~NodeSimulator();
    NodeSimulator(const NodeSimulator&) = delete;
    NodeSimulator& operator=(const NodeSimulator&) = delete;

    // True once every node has made its first change.
    bool Ready();
    // The nodes finish their operations and report; the simulator's exit code.
    int Stop();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The run and the nodes together: every record exactly the reference's
// result with the nodes' changes added, every counter the sum of all
// increments, every header the run's or a node's, whole and pointing at its
// own text, the texts tiling the text file, numbers 1, 2, 3, ...
std::vector<std::string> CheckWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state);

// A counter or a write a resume named on standard error because the files
// could not tell it whether the run's change was made (a node changed them
// since): the file as a path of the tree (UsersSpm, ...) and the offset.
struct Named {
    std::string Path;
    long Offset = 0;
    long Batch = 0;  // the batch of the run the resume was repairing
};
struct ResumeSays {
    std::vector<Named> Counters;  // counters taken as raised or not, or left as found
    std::vector<Named> Spans;     // record bytes left as found
    int Unmade = 0;               // appends that could not be made again
    int Renumbered = 0;           // batches numbered after other messages
};
ResumeSays WhatResumeSays(const std::string& output);

// After a stop and the way back beside nodes that posted (before, during or
// after the stop): no user greeted twice, message numbers unique and in
// order, every header whole (CheckMessageBase), every node post there once,
// every record the reference's with the nodes' changes on top, every counter
// exactly the reference's plus the nodes' increments but those the resume
// named. Greetings the resume said it could not make again may be missing;
// *missing counts the greetings not there.
std::vector<std::string> CheckResumedWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state,
                                               const ResumeSays& says, int* missing);

// How the run before the way back was stopped.
enum class Stop {
    // Killed: every write it made stands, so the journal (its WROTE lines)
    // and the files tell every change's fate but the one counter write a
    // kill can cut from its line: at most that one may be inexact, and only
    // named with its value.
    Kill,
    // A power cut, then nodes that changed the counters: a counter the files
    // cannot tell may be left inexact, but only named with its value.
    PowerCut,
};

// The proof of a way back beside nodes, stricter than CheckResumedWithNodes:
// every greeting there exactly once (none excused by the resume's word),
// every node post once, the headers in number order, each pointing at its
// own text; every counter exactly the reference's plus the nodes'
// increments (after a power cut, but those the resume named with their
// value); the conference's highest number the last header's, and above the
// numbers given only by the numbers of batches the resume said it numbered
// after other messages.
std::vector<std::string> CheckProvenWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state,
                                              const std::string& output, Stop stop);

// After --undo of a tree that nodes posted into after the stop: the message
// base whole (no header past its text) and every counter between its value
// before the run plus the nodes' increments and that plus the run's: an undo
// that lowers a raise twice, or keeps one it took back, is caught.
std::vector<std::string> CheckUndoneWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state);

// The faults the proofs above find that are known and being mended: a
// mismatch list that is wholly one of them gets its name ("" when it is none
// of them, or something besides: a fault of its own). None today.
std::string KnownFault(const std::vector<std::string>& mismatches);

// NATALIX_PROOF_STRICT set (and not 0): a known fault fails its test. Unset,
// it is reported ([ KNOWN FAULT ] lines and the test's XML) and passes, so
// that make test stays green until the engine is mended.
bool ProofStrict();

// The mismatches of one try sorted: those of a known fault into *known
// (each line labelled with the fault's name), the rest into *failures.
void Sort(const std::string& label, const std::vector<std::string>& mismatches, std::vector<std::string>* failures,
          std::vector<std::string>* known);

// The known faults found over a test's tries: printed and recorded, and
// under NATALIX_PROOF_STRICT a failure.
void ReportKnownFaults(const std::string& test, const std::vector<std::string>& known);

// A line of measured figures: on standard output and in the test's XML.
void Figures(const std::string& line);

// The mismatches joined for a failure message, the first few.
std::string Describe(const std::vector<std::string>& mismatches);

}  // namespace reliability
