// resolveFileName on any bytes.
//
// Input layout: byte 0 chooses the current directory (bit 0: the root or
// \BBS; bit 1: the drive has none, so relative names must give 68), the rest
// is the name.  A name either resolves to a text that keeps the rules, or
// raises 64 or 68.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/raise.h"
#include "files/file_name.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "file_name: %s; name of %zu bytes:", what, name.size());
  for (unsigned char c : name) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool rejected(unsigned char c) {
  return c < 0x20 ||
         std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  tavik::MemoryHost host;
  if (data[0] & 1) host.setCurrentDirectory("");
  if (data[0] & 2) host.removeDrive();

  tavik::ResolvedName r;
  tavik::Run run(host);
  const int error = tavik::raised(run, [&] { r = tavik::resolveFileName(host, name); });
  if (error != 0) {
    if (error != 64 && error != 68) fail("unexpected error number", name);
    const bool relative =
        !(name.size() >= 2 && name[1] == ':' ? name.size() > 2 && isSeparator(name[2])
                                             : !name.empty() && isSeparator(name[0]));
    if (error == 68 && !relative) fail("68 for a name that needs no current directory", name);
    return 0;
  }

  const std::string& t = r.text;
  if (t.size() > tavik::maxResolvedLength) fail("resolved name longer than 129 bytes", name);
  if (t.size() < 3 || t[1] != ':' || !isSeparator(t[2])) fail("no drive and root", name);
  // The drive letter is the name's first byte when it gives one; only its
  // case is the rules' business.
  if (t[0] >= 'a' && t[0] <= 'z') fail("lower-case drive letter", name);
  std::size_t componentStart = 3;
  for (std::size_t i = 3; i <= t.size(); ++i) {
    if (i < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (c >= 'a' && c <= 'z') fail("lower-case letter in the resolved name", name);
      if (rejected(c)) fail("rejected byte in the resolved name", name);
      if (!isSeparator(t[i])) continue;
    }
    // A component of the result: 8.3 at most, one dot at most and not first.
    const std::string_view comp(t.data() + componentStart, i - componentStart);
    const std::size_t dot = comp.find('.');
    if (dot == 0) fail("component starting with a dot", name);
    const std::size_t base = dot == std::string_view::npos ? comp.size() : dot;
    if (base > 8) fail("component base longer than 8 bytes", name);
    if (dot != std::string_view::npos) {
      if (comp.find('.', dot + 1) != std::string_view::npos) fail("two dots in a component", name);
      if (comp.size() - dot - 1 > 3) fail("extension longer than 3 bytes", name);
    }
    componentStart = i + 1;
  }
  const std::size_t lastStart = t.find_last_of("\\/") + 1;
  if (t.find_first_of("*?", lastStart) != std::string::npos)
    fail("wildcard in the last component", name);
  if (r.cut.size() != t.size()) fail("cut spelling differs in length from the text", name);
  return 0;
}
