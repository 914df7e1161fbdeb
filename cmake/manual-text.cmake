# Renders the manual page as plain text for the DOS and Windows archives:
#
#   cmake -DPAGE=tavik.1 -DTEXT=TAVIK.DOC -DMANDOC=/usr/bin/mandoc -P manual-text.cmake
#
# mandoc renders the page as ASCII, 78 columns wide with a left margin of 3
# (the usual 7 would push the page's examples of od output past 80); the
# overstrikes that mark bold and underlined words are taken out, and every
# line ends with CR LF.  ASCII is the same bytes in CP437 (DOS) and
# Windows-1252, so the text reads alike in EDIT, TYPE and Notepad.  Anything
# but printable ASCII, or a line longer than 79 columns, stops the build: an
# 80-column screen would wrap such a line.
foreach(var PAGE TEXT MANDOC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manual-text.cmake: -D${var}= is needed")
  endif()
endforeach()

execute_process(COMMAND ${MANDOC} -T ascii -O width=78,indent=3 ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "manual-text.cmake: rendering ${PAGE} failed (${status}): ${errors}")
endif()

# "x BS x" is a bold x, "_ BS x" an underlined one: the x stays.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")

if(text MATCHES "[^\n -~]")
  string(REGEX MATCH "[^\n]*[^\n -~][^\n]*" line "${text}")
  message(FATAL_ERROR "manual-text.cmake: a byte that is not printable ASCII in: ${line}")
endif()
string(REPEAT "[^\n]" 80 tooLong)
if(text MATCHES "${tooLong}")
  string(REGEX MATCH "${tooLong}[^\n]*" line "${text}")
  message(FATAL_ERROR "manual-text.cmake: a line longer than 79 columns: ${line}")
endif()

string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
