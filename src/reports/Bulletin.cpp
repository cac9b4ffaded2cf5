#include "reports/Bulletin.h"

#include <string>

#include "host/Clock.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "reports/ReportFile.h"

namespace reports {
namespace {

ReportFile Bulletin;
std::string RowColourA;
std::string RowColourB;
// Off: the next row takes RowColourA; every row flips it.
bool BulletinColourToggle = false;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file name of a path: what follows its last separator or its drive.
std::string BaseName(const std::string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i])) start = i + 1;
    }
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
    return path.substr(start);
}

std::string Capitals(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The bulletin renamed into mainDirectory's DISPLAY directory, as DOS MOVE
// did it. Empty on success, else the line that says why.
std::string MoveIntoDisplay(const std::string& bulletinName, const std::string& mainDirectory) {
    const std::string failed = "Unable to move " + bulletinName + ": ";
    const host::ResolvedPath source = host::ResolvePath(bulletinName);
    if (bulletinName.empty() || !source.Ok || !source.Exists) return failed + "the file does not exist";

    // A main directory that ends in a separator takes no second.
    const std::string separator = "\\";
    const bool ends = !mainDirectory.empty() && IsSeparator(mainDirectory.back());
    const std::string display = mainDirectory + (ends ? "" : separator) + "DISPLAY";
    const host::ResolvedPath directory = host::ResolvePath(display);
    if (!directory.Ok || !directory.Exists) return failed + mainDirectory + "\\DISPLAY does not exist";

    // Looked up ignoring case, an older bulletin there keeps its name; a new
    // one is named in capitals, as a DOS file system holds it.
    const host::ResolvedPath target = host::ResolvePath(display + separator + Capitals(BaseName(bulletinName)));
    if (!target.Ok) return failed + mainDirectory + "\\DISPLAY is not a directory";
    const std::string why = host::MoveFile(source.HostPath, target.HostPath);
    if (!why.empty()) return failed + why;
    return std::string();
}

}  // namespace

std::string BulletinFrameLine(unsigned char byte) { return "@X05" + std::string(77, static_cast<char>(byte)); }

std::string BulletinHeader(const std::string& bbsName, const std::string& date, const std::string& time) {
    const std::string fill(bbsName.size() < 39 ? 39 - bbsName.size() : 0, ' ');
    return "@CLS@@X1F                          Natalix! (R)                     @X1F\n"
           "@X1F                   Brought To You By:@X9A " + bbsName + "@X1F" + fill + "\n"
           "@X1F                    Report Created On: " + date + " At " + time + "                  @X1F\n"
           "\n" +
           BulletinFrameLine(196) + "\n"
           "@X0B*@X0F        User Name       @X0B    *@X0F      Home Town       @X0B*"
           "@X0F  Birthday @X0B *  @X0FUser #  @X0B*\n" +
           BulletinFrameLine(205) + "\n";
}

std::string BulletinRow(const std::string& colour, const std::string& name, const std::string& homeTown,
                        const std::string& birthday, std::int32_t userNumber) {
    return colour + RowColumns(name, homeTown, birthday) + "      " + std::to_string(userNumber) + "      \n";
}

std::string BulletinClosing(std::int32_t birthdayCount, const std::string& versionText) {
    return BulletinFrameLine(196) + "\n"
           "                             @X0F T O T A L  B I R T H D A Y S !  --->@X8C   " +
           std::to_string(birthdayCount) + "\n" +
           BulletinFrameLine(205) + "\n"
           "@X09NATLIX @X0B" + versionText + " \n"
           "@X08@PAUSE@\n";
}

bool OpenBulletin(const std::string& path, const std::string& bbsName, const std::string& rowColourA,
                  const std::string& rowColourB) {
    if (!Bulletin.Create(path)) return false;
    RowColourA = rowColourA;
    RowColourB = rowColourB;
    // One bulletin per run: its first row takes colour A.
    BulletinColourToggle = false;
    Bulletin.Write(BulletinHeader(bbsName, host::DateText(), host::TimeText()));
    return true;
}

void WriteBulletinRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                      std::int32_t userNumber) {
    if (!Bulletin.IsOpen()) return;
    const std::string& colour = BulletinColourToggle ? RowColourB : RowColourA;
    BulletinColourToggle = !BulletinColourToggle;
    Bulletin.Write(BulletinRow(colour, name, homeTown, birthday, userNumber));
}

bool CloseBulletin(std::int32_t birthdayCount, const std::string& versionText) {
    Bulletin.Write(BulletinClosing(birthdayCount, versionText));
    return Bulletin.Close();
}

void MoveBulletin(bool moveFlag, const std::string& bulletinName, const std::string& mainDirectory) {
    if (!moveFlag) {
        host::GoTo(1, 21);
        host::SetTextColour(11);
        host::WriteText("The ---> ");
        host::SetTextColour(138);
        host::WriteText("Move BBS File ");
        host::SetTextColour(11);
        host::WriteText("<--- feature has been turned off!");
        host::Wait(1500);
        return;
    }

    const std::string target = mainDirectory + "\\DISPLAY";
    host::GoTo(1, 21);
    host::WriteText("Moving ");
    host::SetTextColour(11);
    host::WriteText("%s ", bulletinName.c_str());
    host::SetTextColour(10);
    host::WriteText("to ");
    host::SetTextColour(11);
    host::WriteText("%s", target.c_str());
    host::Wait(1000);
    host::GoTo(1, 22);

    const std::string why = MoveIntoDisplay(bulletinName, mainDirectory);
    if (!why.empty()) {
        // Where the DOS command's own message stood; one line, no wrap.
        host::GoTo(1, 22);
        host::SetTextColour(12);
        host::WriteText("%s", why.substr(0, host::ScreenColumns - 1).c_str());
    }
}

}  // namespace reports
