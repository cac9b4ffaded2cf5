// The names DOS opens a device for, which a bulletin must never take.
#include <gtest/gtest.h>

#include <string>

#include "run/Safety.h"

namespace {

TEST(DosDeviceTest, EveryDeviceIsKnownWithOrWithoutColonAndExtension) {
    for (const char* name : {"NUL", "NUL:", "nul.txt", "Nul:.bbs", "CON", "con:", "AUX", "PRN", "PRN.TXT",
                             "CLOCK$", "clock$.bbs", "COM1", "COM1:", "com9.bbs", "LPT1", "LPT1.BBS", "lpt9:"}) {
        EXPECT_TRUE(run::IsDosDevice(name)) << name;
    }
    for (const char* name : {"NULL", "NUL2", "COM0", "COM10", "LPT0", "LPT10", "COMX", "CONSOLE", "BIRTHDAY.BBS",
                             "XNUL", ".NUL", "CLOCK", "", ":"}) {
        EXPECT_FALSE(run::IsDosDevice(name)) << name;
    }
}

TEST(DosDeviceTest, TheBulletinNameIsRefusedForADeviceInAnyDirectory) {
    for (const char* name : {"NUL:", "C:\\TRIBBS\\COM1:", "/tmp/LPT1.BBS"}) {
        const std::string why = run::RefuseBulletinName(name, "DECEMBER.26");
        EXPECT_NE(why.find("is a DOS device"), std::string::npos) << name << ": " << why;
    }
    EXPECT_EQ(run::RefuseBulletinName("", "DECEMBER.26"), "NATLIX.CFG names no bulletin: line 5 holds no file name");
    // Damaged bytes in the name are never shown raw.
    const std::string why = run::RefuseBulletinName(std::string("\x1b[2J\\NUL.BBS"), "DECEMBER.26");
    EXPECT_EQ(why, "The bulletin name on line 5 of NATLIX.CFG, \\x1B[2J\\NUL.BBS, is a DOS device");
}

}  // namespace
