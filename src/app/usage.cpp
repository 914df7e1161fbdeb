#include "app/usage.h"

#ifndef TAVIK_VERSION
#error "TAVIK_VERSION must be defined (CMake sets it from project(VERSION))"
#endif

namespace tavik {

std::string_view usageText() {
  return "Usage: tavik\n"
         "Appends one acknowledgement line for the last upload to a text file.\n"
         "\n"
         "Reads Tavik.cfg in the current directory: line 1 names the upload log,\n"
         "line 2 the target file.  The last pair of items in the log is the\n"
         "uploader's first and last name.  Appends to the target:\n"
         "  \" Uploaded by FIRST LAST..Thanks for the upload, FIRST\", spaces, \".\"\n"
         "and CR LF, 81 bytes before the CR LF when the names are short enough.\n"
         "\n"
         "Exit status: 0 when the line was appended; 1 after an error, which is\n"
         "reported on standard output.\n"
         "  tavik --help     show this text\n"
         "  tavik --version  show the version\n"
         "Any other arguments are ignored.  See tavik(1).\n";
}

std::string_view versionText() {
  return "tavik " TAVIK_VERSION "\n";
}

}  // namespace tavik
