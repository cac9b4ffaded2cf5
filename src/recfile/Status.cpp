/*
 * Turns a Status into displayable text.
 */
#include "recfile/Status.h"

#include <cstring>

namespace recfile {

// The result copies strerror's text, which later calls may overwrite.
std::string Status::Text() const {
    if (error_ == 0) return message_;
    return message_ + ": " + std::strerror(error_);
}

}  // namespace recfile
