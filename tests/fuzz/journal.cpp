// NATLIX.JNL's reader and the view of its last run, with arbitrary bytes as
// the journal: whatever they hold, the reader stops at the first line that
// is not a whole entry, the entries it keeps come in sequence, and every
// change the view takes is one the journal can hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "journal/Journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    const std::string path = fuzz::ScratchDirectory() + "/NATLIX.JNL";
    fuzz::WriteWholeFile(path, fuzz::Bytes(data, size));

    journal::Contents contents;
    if (!journal::ReadJournal(path, &contents).IsOk()) return 0;
    std::uint64_t previous = 0;
    for (const journal::Entry& entry : contents.Entries) {
        FUZZ_CHECK(entry.Sequence > previous);
        previous = entry.Sequence;
        // What was read is written back as the same line.
        const std::string line = journal::FormatLine(entry);
        const std::optional<journal::Entry> again = journal::ParseLine(line.substr(0, line.size() - 1));
        FUZZ_CHECK(again && again->Sequence == entry.Sequence && again->Values == entry.Values);
        journal::Change change;
        if (journal::ChangeOf(entry, &change).IsOk()) {
            FUZZ_CHECK(change.Offset >= 0 && change.Length >= 0);
            FUZZ_CHECK(change.Before.size() == change.After.size());
        }
    }

    const journal::LastRun last = journal::ViewLastRun(contents.Entries);
    for (const journal::BatchRecord& batch : last.Batches) {
        for (const journal::Change& change : batch.Changes) FUZZ_CHECK(change.Offset >= 0);
    }
    FUZZ_CHECK(last.NextBatch >= 1);
    return 0;
}
