// What a simulated node writes into a message, so that the tests rebuild each
// node message from its header alone and find any byte that is not the
// node's: the text (its length varies with the node and the sequence number,
// it ends in its NUL), the subject that names node, sequence, author and
// recipient, and a pattern in the header's Reserved bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace nodesim {

inline std::string PostText(int node, long sequence) {
    std::string text = "Node " + std::to_string(node) + " message " + std::to_string(sequence) + "\r";
    const std::size_t length = 40 + static_cast<std::size_t>((node * 977 + sequence * 131) % 560);
    for (std::size_t i = text.size(); i + 1 < length; ++i)
        text += static_cast<char>(i % 64 == 63 ? '\r' : 'a' + (node + sequence + static_cast<long>(i)) % 26);
    text += '\0';
    return text;
}

inline std::string PostSubject(int node, long sequence, long author, long recipient) {
    return "node " + std::to_string(node) + " post " + std::to_string(sequence) + " from " + std::to_string(author) +
           " to " + std::to_string(recipient);
}

// The four numbers of a node's subject; false for any other subject.
inline bool ParseSubject(const std::string& subject, int* node, long* sequence, long* author, long* recipient) {
    char tail = 0;
    return std::sscanf(subject.c_str(), "node %d post %ld from %ld to %ld%c", node, sequence, author, recipient,
                       &tail) == 4;
}

inline void FillReserved(int node, long sequence, unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<long>(node) * 37 + sequence * 11 + static_cast<long>(i)) &
                                              0xFF);
}

}  // namespace nodesim
