/*
 * Builds the plain-text birthday report and writes it through a ReportFile. Open creates the file,
 * writes the header and fixes the reader for whom the later rows are shown; WriteRow appends rows,
 * and Close adds the total and returns the outcome of all the writes.
 */
#include "reports/TextReport.h"

#include <string>

#include "host/Clock.h"
#include "host/SysopText.h"
#include "reports/ReportFile.h"

namespace reports {
namespace {

std::string DashLine() { return std::string(74, '-'); }
std::string EqualsLine() { return std::string(74, '='); }

}  // namespace

// The name goes in exactly as given; Open has already put it into the form its reader is to see.
std::string TextReportHeader(const std::string& bbsName, const std::string& date, const std::string& time) {
    return "                          Natalix! (R)\n"
           "                   Brought To You By: " + bbsName + "\n"
           "                    Report Created On: " + date + " At " + time + "\n"
           "\n" +
           DashLine() + "\n"
           "*      User Name            *     Home Town         * Birthday * User # *\n" +
           EqualsLine() + "\n";
}

std::string TextReportRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                          std::int32_t userNumber, RowReader reader) {
    // Two, three and four digits end in the same column.
    const char* trailing = userNumber < 100 ? "       " : userNumber < 1000 ? "      " : "     ";
    // Number and trailing blanks together fill nine columns: 42 takes 2 + 7, 123 takes 3 + 6, 1234
    // takes 4 + 5. A single digit fills eight, five digits fill ten.
    return RowColumns(name, homeTown, birthday, reader) + "      " + std::to_string(userNumber) + trailing + "\n";
}

std::string TextReportClosing(std::int32_t birthdayCount, const std::string& versionText) {
    return DashLine() + "\n"
           "                             T O T A L  B I R T H D A Y S !  --->   " +
           std::to_string(birthdayCount) + "\n" +
           DashLine() + "\n"
           "NATLIX " + versionText + " \n";
}

Status TextReport::Open(const std::string& path, const std::string& bbsName, RowReader reader) {
    if (Status created = file_.Create(path, "the report"); !created.IsOk()) return created;
    reader_ = reader;
    file_.Write(TextReportHeader(reader == RowReader::Sysop ? host::SysopText(bbsName) : bbsName, host::DateText(),
                                 host::TimeText()));
    return Status::Ok();
}

void TextReport::WriteRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                          std::int32_t userNumber) {
    // No check for an open file is needed: Write does nothing without one, and there is no per-row
    // state here that could get out of step.
    file_.Write(TextReportRow(name, homeTown, birthday, userNumber, reader_));
}

Status TextReport::Close(std::int32_t birthdayCount, const std::string& versionText) {
    file_.Write(TextReportClosing(birthdayCount, versionText));
    return file_.Close();
}

}  // namespace reports
