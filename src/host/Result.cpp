// Results of the host's operations.
#include "host/Result.h"

#include <cerrno>
#include <cstring>

namespace host {

// A failure can't pass for success: Kind::Ok becomes Other, and a null call becomes "" because
// Text reads its first character.
Result Result::Failed(const char* call, int error, Kind kind) {
    return Result(kind == Kind::Ok ? Kind::Other : kind, call == nullptr ? "" : call, error == 0 ? EIO : error);
}

Result Result::FromErrno(const char* call, Kind kind) { return Failed(call, errno, kind); }

std::string Result::Reason() const {
    if (IsOk()) return std::string();
    return std::strerror(error_);
}

std::string Result::Text() const {
    if (IsOk()) return std::string();
    // A ResultOf built from an Ok Result has no call name.
    if (call_[0] == '\0') return Reason();
    return std::string(call_) + ": " + Reason();
}

}  // namespace host
