/*
 * Zeroes the tail of a flag field in place, one bit at a time.
 */
#include "recfile/Flags.h"

namespace recfile {

void ClearFlagBits(void* field, int first, int bytes) {
    if (field == nullptr || bytes <= 0) return;
    unsigned char* flags = static_cast<unsigned char*>(field);
    // Counted in long long because 8 * bytes can overflow an int.
    const long long last = 8LL * bytes;
    // With first 13 and bytes 2, this clears bits 5 to 7 of byte 1; a first of 16 or more clears
    // nothing.
    for (long long bit = first < 0 ? 0 : first; bit < last; ++bit)
        flags[bit / 8] = static_cast<unsigned char>(flags[bit / 8] & ~(1u << (bit % 8)));
}

}  // namespace recfile
