// How a resolved name finds its file on a POSIX file system.
//
// Host names keep letter case and are not cut to 8.3, so each component of a
// resolved name is looked up in its directory, taking the first of:
//  1. an entry spelled exactly as the component was written (tried directly);
//  2. an entry equal to the written spelling, ignoring the case of a-z;
//  3. an entry equal to the component's 8.3 cut, ignoring the case of a-z.
// Several entries matching one step: the first in byte order wins.  A
// component before the last considers directories only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "host/posix_host.h"

namespace tavik {

namespace {

// Directories are opened only to name them in later calls: O_PATH on Linux
// asks for no permission to read them; elsewhere a plain read-only open.
#ifdef O_PATH
constexpr int pathOnly = O_PATH;
#else
constexpr int pathOnly = O_RDONLY;
#endif

constexpr char foldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

bool isDirectoryEntry(int dir, const char* entry) {
  struct stat st {};
  return fstatat(dir, entry, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The components after "X:" and the root separator.
std::vector<std::string_view> componentsOf(std::string_view name) {
  std::vector<std::string_view> parts;
  name.remove_prefix(3);
  for (;;) {
    const std::size_t end = name.find_first_of("\\/");
    parts.push_back(name.substr(0, end));
    if (end == std::string_view::npos) return parts;
    name.remove_prefix(end + 1);
  }
}

// Steps 2 and 3: a listing of the directory.  A directory that may not be
// listed matches nothing; one that cannot be listed for another reason (no
// descriptor or memory left) sets `fault`, since an entry may be there.
std::string matchByListing(int dir, std::string_view written, std::string_view cut,
                           bool directoriesOnly, Fault& fault) {
  const int listFd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) {
    if (errno != EACCES) fault = faultFromErrno(errno, PosixCall::open);
    return {};
  }
  DIR* listing = fdopendir(listFd);
  if (!listing) {
    close(listFd);
    fault = Fault::other;
    return {};
  }
  std::string bySpelling, byCut;
  while (const dirent* e = readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const bool spelled = equalIgnoringCase(entry, written);
    const bool cutMatch = equalIgnoringCase(entry, cut);
    if (!spelled && !cutMatch) continue;
    if (directoriesOnly && !isDirectoryEntry(dir, e->d_name)) continue;
    if (spelled && (bySpelling.empty() || entry < bySpelling)) bySpelling = entry;
    if (cutMatch && (byCut.empty() || entry < byCut)) byCut = entry;
  }
  closedir(listing);
  return bySpelling.empty() ? byCut : bySpelling;
}

// The host spelling of one component in `dir`, or "" when nothing matches.
std::string matchEntry(int dir, std::string_view written, std::string_view cut,
                       bool directoriesOnly, Fault& fault) {
  const std::string exact(written);
  struct stat st {};
  if (fstatat(dir, exact.c_str(), &st, directoriesOnly ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    if (!directoriesOnly || S_ISDIR(st.st_mode)) return exact;
  } else if (errno != ENOENT && errno != ENAMETOOLONG) {
    // One the open itself must judge (a directory that may not be searched,
    // or no descriptor left to look with).  A spelling too long for the host
    // names no entry, but its cut may.
    return exact;
  }
  return matchByListing(dir, written, cut, directoriesOnly, fault);
}

// A directory of the path that could not be opened: missing, not a
// directory, not to be searched, or another failure (no descriptor left).
Fault directoryFault(int error) {
  const Fault fault = faultFromErrno(error, PosixCall::open);  // notes the cause too
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return Fault::pathNotFound;
    default:
      return fault;
  }
}

}  // namespace

HostPath findHostFile(const ResolvedName& name) {
  HostPath path;
  if (name.text.size() < 3 || name.text[0] != 'C') {
    path.fault = Fault::unknownUnit;
    noteRefusalCause("no such drive: this host has C: alone");
    return path;
  }
  const std::vector<std::string_view> written = componentsOf(name.written);
  const std::vector<std::string_view> cut = componentsOf(name.cut);
  // The directories as found; from the first one that is not, the rest as
  // written.
  const auto spellRest = [&](std::size_t from) {
    for (std::size_t j = from; j < written.size(); ++j) {
      path.directoryPath += written[j];
      if (j + 1 < written.size()) path.directoryPath += '/';
    }
  };
  path.directoryPath = "/";
  int dir = open("/", pathOnly | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    path.fault = directoryFault(errno);
    return path;
  }
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    const std::string entry =
        written[i].empty() ? std::string() : matchEntry(dir, written[i], cut[i], true, path.fault);
    if (path.fault != Fault::none) {
      close(dir);
      spellRest(i);
      return path;
    }
    const int next =
        entry.empty() ? -1 : openat(dir, entry.c_str(), pathOnly | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(dir);
    if (next < 0) {
      if (entry.empty()) noteRefusalCause("a directory on the path does not exist");
      path.fault = entry.empty() ? Fault::pathNotFound : directoryFault(error);
      spellRest(i);
      return path;
    }
    path.directoryPath += entry;
    path.directoryPath += '/';
    dir = next;
  }
  if (written.back().empty()) {
    // The name ends in a separator: it names a directory, not a file.
    close(dir);
    path.fault = Fault::accessDenied;
    noteRefusalCause("a name that ends in a separator names a directory");
    return path;
  }
  path.entry = matchEntry(dir, written.back(), cut.back(), false, path.fault);
  if (path.fault != Fault::none) {
    close(dir);
    spellRest(written.size() - 1);
    return path;
  }
  path.directory = dir;
  path.create = std::string(cut.back());
  return path;
}

}  // namespace tavik
