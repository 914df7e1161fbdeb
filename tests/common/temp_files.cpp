/*
 * Gives a test a scratch directory tied to one object's lifetime, plus whole-file reads and
 * writes. writeFile and readFile turn trouble into a test failure and carry on, while
 * readFileIfAny leaves a missing file for its caller to judge. Listings come back sorted, so they
 * can be compared directly.
 */
#include "common/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavik::testfiles {

TempDir::TempDir() {
  char name[] = "/tmp/tvXXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in the array itself, and made the directory with mode 0700.
  path_ = name;
  ::chmod(name, 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Directories an unprivileged run could not enter are ours: open them up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The iterator enters a directory on the next increment, so its mode must change first. Links
    // are skipped because chmod would follow them out of the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

std::optional<std::string> readFileIfAny(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readFile(const fs::path& file) {
  auto bytes = readFileIfAny(file);
  if (!bytes) {
    ADD_FAILURE() << "cannot read " << file;
    return {};
  }
  return *bytes;
}

bool isLockFile(const std::string& name) {
  // More than six characters means a name between the dots: ".a.lock" passes, "..lock" does not.
  return name.size() > 6 && name.front() == '.' && name.ends_with(".lock");
}

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (!isLockFile(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string show(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '[') {
      text += static_cast<char>(c);
    } else {
      text += '[';
      text += hex[c >> 4];
      text += hex[c & 15];
      text += ']';
    }
  }
  return text;
}

}  // namespace tavik::testfiles
