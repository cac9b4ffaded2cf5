// The clearing of flag bits that every write-back of a BBS record does.
#pragma once

namespace recfile {

// Clears bits first .. 8 * bytes - 1 of the field (bit b is bit b % 8 of byte
// b / 8); the other bits keep their values.
void ClearFlagBits(void* field, int first, int bytes);

}  // namespace recfile
