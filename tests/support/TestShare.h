// The share that tests open their files through where no BBS owns one: one
// for the test program, reset by the fixtures that change it. Header-only:
// only the test programs of recfile and the rooms above it include it.
#pragma once

#include "recfile/SharedIo.h"

namespace testsupport {

inline recfile::Share& TestShare() {
    static recfile::Share share;
    return share;
}

// No locks, no journal, no watcher, nothing given up: as a fresh process.
inline void ResetTestShare() { TestShare() = recfile::Share(); }

}  // namespace testsupport
