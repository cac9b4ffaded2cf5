// --resume: a run that its journal shows as not ended, finished: the greeting
// of the user it was cut at completed, the users it had not reached yet
// scanned, and the reports written again whole.
#pragma once

#include <string>
#include <vector>

#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "run/Journal.h"

namespace run {

// What the stopped run did, read from its journal and the files.
struct ResumePlan {
    // The users it upgraded, in order, as the reports list them.
    std::vector<birthday::BirthdayUser> Upgraded;
    // Their greetings that are whole.
    std::int32_t Greeted = 0;
    // The user it was cut at: upgraded, his greeting not whole.
    bool HasCutUser = false;
    birthday::BirthdayUser CutUser;
    birthday::GreetingProgress Progress;
};

enum class ResumeState {
    Resume,     // a run that did not end: the plan says what is left
    Ended,      // the last run ended (or was taken back): nothing to do
    NoRun,      // the journal holds no run
};

// The plan from the entries of the journal (the last run in it) and what
// the files now hold: a change named last in the journal may or may not have
// been made before the stop, and the file tells which.
ResumeState PlanResume(const std::vector<JournalEntry>& entries, ResumePlan* plan, int* month, int* year);

}  // namespace run
