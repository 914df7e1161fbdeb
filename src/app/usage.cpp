/*
 * Holds the fixed texts for help, a usage error and the version, built from string literals that
 * the compiler joins. Each function returns a view of static storage, so a caller frees nothing
 * and may keep the view for the whole run. Nothing is printed here, and the build stops unless
 * TAVIK_VERSION is defined.
 */
#include "app/usage.h"

#ifndef TAVIK_VERSION
#error "TAVIK_VERSION must be defined (CMake sets it from project(VERSION))"
#endif

namespace tavik {

// The 81 bytes come from padCountFor, where the first name counts twice: two names of 3 bytes get
// 41 - 3 - (3 + 3) = 32 spaces. A change to that line, to the options or to the exit statuses must
// be made here by hand as well.
std::string_view usageText() {
  return "Usage: tavik [-C DIR] [--record FIRST [LAST] | --check]\n"
         "       tavik --help | --version\n"
         "Appends one acknowledgement line for the last upload to a text file.\n"
         "\n"
         "Reads Tavik.cfg in the current directory: line 1 names the upload log,\n"
         "line 2 the target file.  The last pair of items in the log is the\n"
         "uploader's first and last name.  Appends to the target:\n"
         "  \" Uploaded by FIRST LAST..Thanks for the upload, FIRST\", spaces, \".\"\n"
         "and CR LF, 81 bytes before the CR LF when the names are short enough.\n"
         "Lengths count bytes.\n"
         "\n"
         "  -C DIR, --directory=DIR\n"
         "          change to DIR first; several are taken each from the last\n"
         "  --record FIRST [LAST]\n"
         "          append the pair \"FIRST\",\"LAST\" (LAST empty when not given)\n"
         "          to the log, locked, then run; a name that would not read\n"
         "          back unchanged is refused with status 2\n"
         "  --check  write nothing; tell what a run would do and why, judging\n"
         "          write access as this user; warn of what a run passes over;\n"
         "          end with the report a run would print, \"not ok\" after\n"
         "          warnings, or \"ok\"\n"
         "  -h, --help, -?  show this text\n"
         "  --version       show the version\n"
         "  --       the words after it are names, not options\n"
         "Other words that do not start with '-' are ignored.\n"
         "\n"
         "Exit status: 0 when the line was appended (--check: when a run would\n"
         "succeed, with no warning); 1 after an error, which is reported on\n"
         "standard output and named on standard error, or after warnings;\n"
         "2 for an unknown option or a name --record refuses.  See tavik(1).\n";
}

// Repeats the first two lines of usageText as a literal of its own, so a new option has to be
// added in both.
std::string_view shortUsageText() {
  return "Usage: tavik [-C DIR] [--record FIRST [LAST] | --check]\n"
         "       tavik --help | --version\n";
}

// TAVIK_VERSION has to be a quoted string, or it would not join with the literals around it.
std::string_view versionText() {
  return "tavik " TAVIK_VERSION "\n";
}

}  // namespace tavik
