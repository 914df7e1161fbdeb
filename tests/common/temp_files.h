// Fresh directories and whole-file helpers for the tests that run programs
// on real files: the system tests and the Windows-side tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testfiles {

namespace fs = std::filesystem;

// A fresh directory /tmp/tvXXXXXX, removed with everything in it at the end.
// The path is short, an 8.3 component, so that resolved names stay far from
// their limit and names written from the root can reach it.  It is open to
// every user, for the runs made as an unprivileged one.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes the bytes as the whole file, making its directory when missing; a
// failure fails the test.
void writeFile(const fs::path& file, std::string_view bytes);
std::optional<std::string> readFileIfAny(const fs::path& file);
std::string readFile(const fs::path& file);  // fails the test when unreadable
// Names of the entries of a directory, sorted, for "nothing was created".
// The lock files that runs keep beside the files they write (".NAME.lock")
// are left out, here and in the system tests' snapshots: the tests of the
// locks look at them.
std::vector<std::string> listDir(const fs::path& dir);
bool isLockFile(const std::string& name);
// Readable rendering of bytes for failure messages: printable ASCII as is,
// everything else (and '[') as [XX].
std::string show(std::string_view bytes);

}  // namespace tavik::testfiles
