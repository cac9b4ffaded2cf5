// What an operation of the record layer and the BBS's files came to.
//
// One way of telling failure for recfile, bbsdata and birthday: every
// operation that can fail returns a Status, and the caller tests it. Only
// the run decides that a failure ends the process; it shows Text().
#pragma once

#include <string>
#include <utility>

namespace recfile {

class [[nodiscard]] Status {
public:
    enum class Kind {
        Ok,
        Absent,  // nothing there: a record past the end, a name not found, a closed file
        Busy,    // another program holds the lock (given up after its attempts, or not waited for)
        Failed,  // the file or the system refused: the run cannot go on as asked
        Refused,  // a write the journal does not hold was stopped: a failure, and no retry can help
    };

    Status() = default;
    static Status Ok() { return Status(); }
    // A message and an errno where the caller may show them (a file that is
    // not there: "Unable to open: %s", ENOENT).
    static Status Absent(std::string message = std::string(), int error = 0) {
        return Status(Kind::Absent, std::move(message), error);
    }
    static Status Busy(std::string message = std::string(), int error = 0) {
        return Status(Kind::Busy, std::move(message), error);
    }
    // message as the screen shows it ("Unable to read: C:\TRIBBS\SYSDAT1.DAT");
    // error the errno the system gave, 0 when it gave none.
    static Status Failed(std::string message, int error = 0) {
        return Status(Kind::Failed, std::move(message), error);
    }

    // A write of a shared file that the journal's guard stopped: nothing was
    // written. It is a failure (IsFailed), told apart so that the batch it
    // stops can name the journal's own refusal and no pass tries it again.
    static Status Refused(std::string message) { return Status(Kind::Refused, std::move(message), 0); }

    bool IsOk() const { return kind_ == Kind::Ok; }
    bool IsAbsent() const { return kind_ == Kind::Absent; }
    bool IsBusy() const { return kind_ == Kind::Busy; }
    bool IsFailed() const { return kind_ == Kind::Failed || kind_ == Kind::Refused; }
    bool IsRefused() const { return kind_ == Kind::Refused; }
    Kind GetKind() const { return kind_; }
    const std::string& Message() const { return message_; }
    int Error() const { return error_; }

    // The message, then ": " and the system's reason where it gave one.
    std::string Text() const;

private:
    Status(Kind kind, std::string message, int error) : kind_(kind), message_(std::move(message)), error_(error) {}

    Kind kind_ = Kind::Ok;
    std::string message_;
    int error_ = 0;
};

}  // namespace recfile
