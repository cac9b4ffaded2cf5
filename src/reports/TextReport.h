// The plain-text report: the sysop's record of the month's birthdays, in the
// bulletin's columns without display codes, named after the month (JULY.97).
//
// The builders return the text as the program writes it ("\n" line ends);
// the file holds CR LF for each, as DOS text mode wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "reports/ReportFile.h"

namespace reports {

// The header (seven lines with the empty one): title, "Brought To You By: "
// and the BBS's name without fill, the creation date and time, the dash line,
// the column heading, the equals line.
std::string TextReportHeader(const std::string& bbsName, const std::string& date, const std::string& time);

// One row: name filled to 28 columns, home town filled to 24, birthday, six
// blanks, the user number, and 7, 6 or 5 blanks (below 100, to 999, above),
// so that numbers of two to four digits end in the same column. The user's
// texts as RowColumns shows them to reader.
std::string TextReportRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                          std::int32_t userNumber, RowReader reader = RowReader::Dos);

// The closing: dash line, the total, dash line, "NATLIX " and the version
// and one blank. Nothing follows it.
std::string TextReportClosing(std::int32_t birthdayCount, const std::string& versionText);

// One run's plain-text report file, from its header to its closing.
class TextReport {
public:
    // Creates the report at path (a DOS or host path from the current
    // directory; a new DOS-form name is created in capitals; an existing file
    // is emptied) and writes the header with today's date and time. A report
    // still open is closed first. Ok, or Failed as ReportFile::Create says
    // ("Unable to create: NAME: ...", "the report" for an empty path). Its
    // rows are for reader: a preview's report is the sysop's to read, and
    // shows the users' texts, and the BBS's name, as host::SysopText does.
    Status Open(const std::string& path, const std::string& bbsName, RowReader reader = RowReader::Dos);

    // Appends one user's row. Nothing when no report is open.
    void WriteRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                  std::int32_t userNumber);

    // Writes the closing and closes the file: Ok when the whole report is in
    // it; Absent when no report was open; Failed ("Unable to write: NAME"
    // and the errno) when any of it could not be written.
    Status Close(std::int32_t birthdayCount, const std::string& versionText);

    bool IsOpen() const { return file_.IsOpen(); }

private:
    ReportFile file_;
    RowReader reader_ = RowReader::Dos;
};

}  // namespace reports
