#include "journal/Writer.h"

#include <cerrno>
#include <cstring>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Text.h"
#include "journal/Reader.h"
#include "journal/Records.h"

namespace journal {

Writer::~Writer() {
    // Whatever the journal must keep was synced by its Add: the close has
    // nothing left to lose, and a destructor no one to tell.
    if (handle_ >= 0) (void)host::CloseFile(handle_);
}

Status Writer::Open(const std::string& hostPath, bool fresh, const std::string& protect) {
    hostPath_ = hostPath;
    // The directory whose entry names the journal: "." for a bare name.
    const std::size_t slash = hostPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    if (fresh) {
        // One journal kept: it describes the run before the last.
        const host::ResultOf<host::PrivateHandle> old = host::OpenPrivateFile(hostPath, false, 0, false);
        if (old.IsOk()) {
            // Opened read-only to be asked about: its close has nothing to lose.
            (void)host::CloseFile(old.Value().Handle);
            const host::Result moved = host::MoveFile(hostPath, hostPath + ".1");
            if (moved.IsFailed())
                return failure_ = Status::Failed("Unable to keep the journal " + hostPath + " as " + hostPath +
                                                 ".1: " + moved.Reason());
        } else if (old.GetResult().Error() != ENOENT) {
            return failure_ = Status::Failed("Unable to write the journal " + hostPath +
                                             ": something that is not a regular file stands under its name");
        }
        // The tighter of 0600 and the user base's own protection.
        const unsigned mode = 0600u & host::PermissionsOf(protect, 0600u) & 0666u;
        const host::ResultOf<host::PrivateHandle> made = host::OpenPrivateFile(hostPath, true, mode);
        if (made.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, made.GetResult().Error());
        handle_ = made.Value().Handle;
        const std::string first = std::string(HeaderPrefix) + std::to_string(FormatVersion) + "\n";
        std::size_t written = 0;
        host::Result begun = host::WriteAt(handle_, first.data(), first.size(), 0, &written);
        // A short write with no reason at all means the disk is full.
        if (begun.IsOk() && written != first.size()) begun = host::Result::Failed("pwrite", ENOSPC);
        if (begun.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, begun.Error());
        // Not synced here: the first durable record's one sync takes the
        // header with it, and the directory follows (Write). Until then a
        // power cut can leave no journal, an empty one or a header alone,
        // as a cut just after the creation always could.
        unsyncedDirectory_ = directory;
        end_ = static_cast<std::int64_t>(first.size());
        sequence_ = 0;
        return Status::Ok();
    }
    Contents contents;
    if (Status read = ReadJournal(hostPath, &contents); !read.IsOk()) return read;
    if (contents.Damaged)
        return failure_ = Status::Failed(hostPath + ": line " + std::to_string(contents.DamagedLine) +
                                         " is damaged (" + contents.Damage + ")");
    const host::ResultOf<host::PrivateHandle> opened = host::OpenPrivateFile(hostPath, false, 0);
    if (opened.IsFailed())
        return failure_ = Status::Failed("Unable to write the journal " + hostPath, opened.GetResult().Error());
    handle_ = opened.Value().Handle;
    // The whole entries' end: a torn tail goes, so what follows is read.
    std::int64_t end = static_cast<std::int64_t>(std::strlen(HeaderPrefix) + std::to_string(FormatVersion).size() + 1);
    for (const Entry& entry : contents.Entries) end += static_cast<std::int64_t>(FormatLine(entry).size());
    if (host::FileSize(handle_).ValueOr(-1) != end) {
        if (const host::Result cut = host::TruncateFile(handle_, end); cut.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, cut.Error());
    }
    end_ = end;
    sequence_ = contents.Entries.empty() ? 0 : contents.Entries.back().Sequence;
    return Status::Ok();
}

Status Writer::StartNew(const std::string& hostPath, const std::string& protect) {
    return Open(hostPath, true, protect);
}

Status Writer::Continue(const std::string& hostPath) { return Open(hostPath, false, std::string()); }

Status Writer::Add(std::vector<Entry> entries, bool durable) {
    if (handle_ < 0) {
        if (failure_.IsOk()) failure_ = Status::Failed("the journal is not open");
        // Its words alone: the reason went with the refusal that closed it.
        return Status::Failed(failure_.Message());
    }
    Lines& lines = Record();
    for (const Entry& entry : entries) {
        // A line the reader would refuse would end the readable journal
        // there, with every record after it.
        for (const auto& [key, value] : entry.Values) {
            if (!IsWord(key, true) || !IsWord(value, false))
                return failure_ = Status::Failed("Unable to write the journal " + hostPath_ + ": an entry " +
                                                 KindName(entry.Type) + " holds a value that is no word");
        }
        lines.Begin(entry.Type);
        for (const auto& [key, value] : entry.Values) lines.Word(key, value);
    }
    return Write(lines.Text(), lines.Last(), durable);
}

Status Writer::Add(Lines& lines, bool durable) {
    if (handle_ < 0) {
        if (failure_.IsOk()) failure_ = Status::Failed("the journal is not open");
        return Status::Failed(failure_.Message());
    }
    if (lines.Spoiled())
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ +
                                         ": an entry holds a value that is no word");
    if (lines.First() != sequence_ + 1)
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ +
                                         ": a record numbered out of order");
    return Write(lines.Text(), lines.Last(), durable);
}

Status Writer::Write(const std::string& lines, std::uint64_t last, bool durable) {
    std::size_t written = 0;
    host::Result kept = host::WriteAt(handle_, lines.data(), lines.size(), end_, &written);
    // A short write with no reason at all means the disk is full.
    if (kept.IsOk() && written != lines.size()) kept = host::Result::Failed("pwrite", ENOSPC);
    if (kept.IsOk() && durable) kept = host::SyncFile(handle_);
    // A new journal's name after its bytes: once the name is on the disk,
    // so is the record it was synced with.
    if (kept.IsOk() && durable && unsyncedDirectory_) {
        kept = host::SyncDirectory(*unsyncedDirectory_);
        if (kept.IsOk()) unsyncedDirectory_.reset();
    }
    if (kept.IsFailed()) {
        // A torn record is cut off, so the journal stays whole entries. The
        // write has failed and says so; a cut that fails too leaves a torn
        // last line, which the reader takes for one cut short.
        (void)host::TruncateFile(handle_, end_);
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ + ": " + kept.Reason());
    }
    end_ += static_cast<std::int64_t>(lines.size());
    sequence_ = last;
    return Status::Ok();
}

Status Writer::BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, std::int64_t length) {
    for (const AllowedRange& range : allowed_) {
        if (range.HostPath == stream.HostPath() && offset >= range.Offset &&
            offset + length <= range.Offset + range.Length)
            return Status::Ok();
    }
    // Nothing is written that no committed entry names.
    return failure_ = Status::Failed("a write of " + stream.Path() + " that the journal does not hold");
}

Status Writer::BeforeCreate(const std::string& path, const std::string& hostPath) {
    (void)hostPath;
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = host::UpperAscii(slash == std::string::npos ? path : path.substr(slash + 1));
    const std::optional<bbsdata::FileName> file = bbsdata::FromToken(name);
    if (!file) return failure_ = Status::Failed("the journal names no file " + path);
    return Add(CreateEntry(*file), true);
}

void Writer::AfterCreate(const std::string& path, const recfile::SharedStream& stream) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::optional<bbsdata::FileName> file =
        bbsdata::FromToken(host::UpperAscii(slash == std::string::npos ? path : path.substr(slash + 1)));
    const std::optional<host::FileIdentity> identity = host::IdentityOf(stream.Handle());
    if (!file || !identity) return;
    // No sync of its own: the next durable record carries it (the next
    // CREATE, or the first batch's). A failure is kept in Failure(), and the
    // undo keeps a file whose identity it lacks.
    (void)Add(CreatedEntry(*file, *identity), false);
}

}  // namespace journal
