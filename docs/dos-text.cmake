# cmake -DINPUT=guide.txt -DOUTPUT=NATLIX.DOC -P dos-text.cmake
#
# Writes a plain text as a DOS text file: every line ended by CR LF. The text
# must be printable ASCII (the part of code page 437 every DOS viewer shows
# alike) in lines of at most 79 columns: an 80-column line on an 80-column DOS
# screen wraps and leaves a blank line after it.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=FILE -DOUTPUT=FILE -P dos-text.cmake")
endif()

# file(READ) already reads a CR LF of the source as a line feed.
file(READ "${INPUT}" text)
if(NOT text MATCHES "\n$")
  message(FATAL_ERROR "${INPUT}: the last line has no line end")
endif()

# The line that holds the first occurrence of what, for the message. (Not a
# list of lines: CMake lists do not split inside square brackets.)
function(line_of what result)
  string(FIND "${text}" "${what}" at)
  string(SUBSTRING "${text}" 0 ${at} before)
  string(REGEX MATCHALL "\n" ends "${before}")
  list(LENGTH ends count)
  math(EXPR count "${count} + 1")
  set(${result} ${count} PARENT_SCOPE)
endfunction()

string(REGEX MATCH "[^\n -~]" bad "${text}")
if(NOT bad STREQUAL "")
  line_of("${bad}" line)
  message(FATAL_ERROR "${INPUT}:${line}: a character that is not printable ASCII (a tab, a CR or a non-ASCII byte)")
endif()

string(REPEAT "[^\n]" 80 eighty)
string(REGEX MATCH "${eighty}" long "${text}")
if(NOT long STREQUAL "")
  line_of("${long}" line)
  message(FATAL_ERROR "${INPUT}:${line}: a line longer than 79 columns")
endif()

string(REPLACE "\n" "\r\n" dos "${text}")
file(WRITE "${OUTPUT}.tmp" "${dos}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
