// What an operation of the host came to: Ok, or the call that failed, the
// errno it gave and the kind of failure the caller acts on.
//
// The one way host tells failure. A value comes back with its Result in a
// ResultOf<T>. host never ends the process and never builds the screen's
// messages: the rooms above turn a failed Result into their own Status.
#pragma once

#include <string>
#include <utility>

namespace host {

class [[nodiscard]] Result {
public:
    // The failures callers act on differently; everything else is Other.
    // A call gives a kind only where its comment in the header says so.
    enum class Kind {
        Ok,
        NotFound,   // the file or a directory of its path does not exist
        Denied,     // permission, a read-only file system, a refused link: waiting cannot cure it
        Transient,  // busy, interrupted, out of descriptors: worth a retry
        Busy,       // another open holds an overlapping lock
        NoLocks,    // the file system has no byte-range locks
        TooLarge,   // past the caller's bound
        Other,
    };

    Result() = default;
    static Result Ok() { return Result(); }
    // call is a literal naming the system call or operation ("open",
    // "fdatasync"); error the errno it gave (0 is taken as EIO).
    static Result Failed(const char* call, int error, Kind kind = Kind::Other);
    // The errno as it stands now.
    static Result FromErrno(const char* call, Kind kind = Kind::Other);

    bool IsOk() const { return kind_ == Kind::Ok; }
    bool IsFailed() const { return kind_ != Kind::Ok; }
    Kind GetKind() const { return kind_; }
    bool Is(Kind kind) const { return kind_ == kind; }
    int Error() const { return error_; }
    const char* Call() const { return call_; }

    // "open: No such file or directory"; "" when Ok.
    std::string Text() const;
    // The system's reason alone ("No such file or directory"); "" when Ok.
    std::string Reason() const;

private:
    Result(Kind kind, const char* call, int error) : kind_(kind), call_(call), error_(error) {}

    Kind kind_ = Kind::Ok;
    const char* call_ = "";
    int error_ = 0;
};

// A value, or the Result that says why there is none.
template <typename T>
class [[nodiscard]] ResultOf {
public:
    ResultOf(T value) : value_(std::move(value)) {}
    // A failed result; an Ok one given here is taken as a failure of kind Other.
    ResultOf(Result failure) : result_(failure.IsOk() ? Result::Failed("", 0) : failure) {}

    bool IsOk() const { return result_.IsOk(); }
    bool IsFailed() const { return result_.IsFailed(); }
    bool Is(Result::Kind kind) const { return result_.Is(kind); }
    const Result& GetResult() const { return result_; }
    int Error() const { return result_.Error(); }
    // Meaningful only when IsOk.
    const T& Value() const { return value_; }
    T& Value() { return value_; }
    T ValueOr(T fallback) const { return IsOk() ? value_ : std::move(fallback); }

private:
    T value_{};
    Result result_;
};

}  // namespace host
