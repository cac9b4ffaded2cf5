// natalix-bench-tree: what the whole-run benchmark needs to know about, or do
// to, a tree made by natalix-mkbbs.
//
//   natalix-bench-tree count DIR LEVEL   per month 1..12: "MM N", the users born
//                                        in MM whose level is below LEVEL
//   natalix-bench-tree born DIR MONTH    every user's birthday moved into MONTH
//
// DIR is the tree's root (it holds TRIBBS/MWORK/USERS.DAT). The records are
// read and written whole, in place; nothing else changes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bbsdata/Fields.h"
#include "bbsdata/UserFiles.h"

namespace {

using bbsdata::USERSDATA;

// The month as the scan reads it: the first two characters as a number.
int MonthOf(const char (&birthday)[9]) {
    char two[3] = {birthday[0], birthday[0] ? birthday[1] : '\0', '\0'};
    return std::atoi(two);
}

int Usage() {
    std::fprintf(stderr, "usage: natalix-bench-tree count DIR LEVEL | born DIR MONTH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Usage();
    const std::string command = argv[1];
    const std::string path = std::string(argv[2]) + "/TRIBBS/MWORK/USERS.DAT";
    const int value = std::atoi(argv[3]);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "natalix-bench-tree: cannot open %s\n", path.c_str());
        return 1;
    }
    USERSDATA user;
    if (command == "count") {
        long counts[13] = {};
        while (file.read(reinterpret_cast<char*>(&user), sizeof user)) {
            const int month = MonthOf(user.Birthday);
            if (month >= 1 && month <= 12 && user.SecurityLevel < value) ++counts[month];
        }
        for (int m = 1; m <= 12; ++m) std::printf("%02d %ld\n", m, counts[m]);
        return 0;
    }
    if (command == "born" && value >= 1 && value <= 12) {
        char birthday[9];
        std::snprintf(birthday, sizeof birthday, "%02d/15/70", value);
        for (std::streamoff at = 0;; at += sizeof user) {
            file.seekg(at);
            if (!file.read(reinterpret_cast<char*>(&user), sizeof user)) break;
            bbsdata::SetString(user.Birthday, birthday);
            file.seekp(at);
            file.write(reinterpret_cast<const char*>(&user), sizeof user);
        }
        return file.bad() ? 1 : 0;
    }
    return Usage();
}
