/*
 * Builds the birthday bulletin as text with display codes, writes it piece by piece through a
 * ReportFile, and moves a bulletin file into the DISPLAY directory. The text builders only return
 * strings; the class adds the output file and the turn of the two row colours. Open comes first,
 * then WriteRow for each user, then Close, which also reports a write that failed earlier.
 * MoveBulletin works from paths alone and shares no state with the class.
 */
#include "reports/Bulletin.h"

#include <algorithm>
#include <string>

#include "host/Clock.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"

namespace reports {
std::string BulletinStart() { return "@CLS@@X1F                          Natalix! (R)"; }

bool IsBulletinStart(const std::string& firstBytes) {
    const std::string start = BulletinStart();
    const std::size_t compared = std::min(firstBytes.size(), start.size());
    return firstBytes.compare(0, compared, start, 0, compared) == 0;
}

std::string BulletinFrameLine(unsigned char byte) { return "@X05" + std::string(77, static_cast<char>(byte)); }

std::string BulletinHeader(const std::string& bbsName, const std::string& date, const std::string& time) {
    // The sizes are unsigned, so the test has to guard the subtraction: a 10-character name gets
    // 29 blanks, and one of 39 or more gets none instead of a huge wrapped count.
    const std::string fill(bbsName.size() < 39 ? 39 - bbsName.size() : 0, ' ');
    return BulletinStart() + "                     @X1F\n"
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
    // The colour code stays outside RowColumns, which by default replaces the '@' that begins a
    // display code in the user's texts; passed through it, the row's own colour would be lost.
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

Status Bulletin::Open(const std::string& path, const std::string& bbsName, const std::string& rowColourA,
                      const std::string& rowColourB) {
    if (Status created = file_.Create(path, "the bulletin"); !created.IsOk()) return created;
    rowColourA_ = rowColourA;
    rowColourB_ = rowColourB;
    nextIsB_ = false;  // every bulletin's first row takes colour A
    // A header that cannot be written does not show here: file_ keeps the error, drops later
    // writes and reports it from Close, so Ok means only that the file was created.
    file_.Write(BulletinHeader(bbsName, host::DateText(), host::TimeText()));
    return Status::Ok();
}

void Bulletin::WriteRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                        std::int32_t userNumber) {
    // file_.Write would ignore the row anyway; returning here also keeps the colour turn from
    // advancing for a row that is not written.
    if (!file_.IsOpen()) return;
    const std::string& colour = nextIsB_ ? rowColourB_ : rowColourA_;
    nextIsB_ = !nextIsB_;
    file_.Write(BulletinRow(colour, name, homeTown, birthday, userNumber));
}

Status Bulletin::Close(std::int32_t birthdayCount, const std::string& versionText) {
    file_.Write(BulletinClosing(birthdayCount, versionText));
    return file_.Close();
}

std::string DisplayDirectory(const std::string& mainDirectory) { return host::JoinPath(mainDirectory, "DISPLAY"); }

std::string MoveTarget(const std::string& bulletinName, const std::string& mainDirectory) {
    return host::JoinPath(DisplayDirectory(mainDirectory), host::UpperAscii(host::BaseName(bulletinName)));
}

Status MoveBulletin(const std::string& bulletinName, const std::string& mainDirectory) {
    const std::string failed = "Unable to move " + host::Printable(bulletinName) + ": ";
    const host::ResolvedPath source = host::ResolvePath(bulletinName);
    if (bulletinName.empty() || !source.Ok || !source.Exists) return Status::Failed(failed + "the file does not exist");

    const std::string display = DisplayDirectory(mainDirectory);
    const host::ResolvedPath directory = host::ResolvePath(display);
    // Checking the directory before the target gives a missing DISPLAY its own message; once it is
    // known to exist, a target that does not resolve is reported as DISPLAY not being a directory.
    if (!directory.Ok || !directory.Exists) return Status::Failed(failed + display + " does not exist");

    // Looked up ignoring case, an older bulletin there keeps its name; a new
    // one is named in capitals, as a DOS file system holds it.
    const host::ResolvedPath target = host::ResolvePath(MoveTarget(bulletinName, mainDirectory));
    if (!target.Ok) return Status::Failed(failed + display + " is not a directory");
    const host::Result moved = host::MoveFile(source.HostPath, target.HostPath);
    if (moved.IsFailed()) return Status::Failed(failed + moved.Reason());
    return Status::Ok();
}

}  // namespace reports
