#include "files/file_name.h"

#include <array>
#include <cstring>
#include <optional>

#include "runtime/run_time_error.h"

namespace tavik {

namespace {

constexpr unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

constexpr bool isSeparator(unsigned char c) {
  return c == '\\' || c == '/';
}

constexpr bool isRejected(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// The three spellings of a name under construction (see ResolvedName).  Each
// component is appended to all three; `starts` remembers where each
// component begins in each spelling, so that ".." can take one back.
class NameBuilder {
 public:
  void appendRaw(std::string_view s) {
    for (unsigned char c : s) {
      text_.push_back(static_cast<char>(upper(c)));
    }
    cut_.append(s);
    written_.append(s);
  }
  void separator(char c) {
    text_.push_back(c);
    cut_.push_back(c);
    written_.push_back(c);
  }
  // Marks the start of a component in all three spellings.
  void beginComponent() { starts_.push_back({text_.size(), written_.size()}); }
  // The component just begun is dropped again.
  void dropComponent() {
    const Start s = starts_.back();
    starts_.pop_back();
    text_.resize(s.text);
    cut_.resize(s.text);
    written_.resize(s.written);
  }
  // Removes the component before the one just begun (a ".." component);
  // false when there is none.
  bool removePrevious() {
    dropComponent();
    if (starts_.empty()) return false;
    dropComponent();
    return true;
  }
  // A component of the name itself, as written and as cut.
  void component(std::string_view written, std::string_view cut) {
    for (unsigned char c : cut) text_.push_back(static_cast<char>(upper(c)));
    cut_.append(cut);
    written_.append(written);
  }
  std::size_t length() const { return text_.size(); }
  ResolvedName take() { return {std::move(text_), std::move(cut_), std::move(written_)}; }

 private:
  struct Start {
    std::size_t text;
    std::size_t written;
  };
  std::string text_, cut_, written_;
  std::vector<Start> starts_;
};

// Cuts one component of the name to 8.3.  Returns false when it must be
// rejected: a byte the rules forbid, a misplaced dot, or two dots; `why`
// then says which.
struct CutComponent {
  std::array<char, 12> cut{};
  std::size_t length = 0;
  bool wildcard = false;
};

bool cutComponent(std::string_view c, CutComponent& out, NameRefusal& why) {
  std::size_t base = 0, ext = 0;
  bool dotted = false;
  bool dotInserted = false;
  for (unsigned char b : c) {
    if (isRejected(b)) {
      why.reason = NameFault::rejectedByte;
      why.byte = b;
      return false;
    }
    if (b == '*' || b == '?') out.wildcard = true;
    if (b == '.') {
      if (dotted) {
        why.reason = dotInserted ? NameFault::longPartWithDot : NameFault::twoDots;
        return false;
      }
      dotted = true;
      out.cut[out.length++] = '.';
      continue;
    }
    if (!dotted && base == 8) {
      dotted = true;
      dotInserted = true;
      out.cut[out.length++] = '.';
    }
    if (!dotted) {
      out.cut[out.length++] = static_cast<char>(b);
      ++base;
    } else if (ext < 3) {
      out.cut[out.length++] = static_cast<char>(b);
      ++ext;
    }
  }
  return true;
}

}  // namespace

DeviceName deviceNameOf(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return DeviceName::none;
  char head[4];
  for (int i = 0; i < 4; ++i)
    head[i] = static_cast<char>(upper(static_cast<unsigned char>(name[i])));
  static constexpr std::pair<const char*, DeviceName> names[] = {
      {"KYBD", DeviceName::kybd}, {"SCRN", DeviceName::scrn}, {"CONS", DeviceName::cons},
      {"COM1", DeviceName::com1}, {"COM2", DeviceName::com2}, {"LPT1", DeviceName::lpt1},
      {"LPT2", DeviceName::lpt2}, {"LPT3", DeviceName::lpt3}, {"PIPE", DeviceName::pipe},
  };
  for (const auto& [text, device] : names) {
    if (std::memcmp(head, text, 4) == 0) return device;
  }
  return DeviceName::none;
}

std::optional<ResolvedName> resolveFileName(FileSystem& host, std::string_view name,
                                            NameRefusal& refusal) {
  const auto refuse = [&](std::uint8_t error, NameFault reason) {
    refusal.error = error;
    refusal.reason = reason;
    return std::nullopt;
  };
  NameBuilder out;
  char drive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = static_cast<char>(upper(static_cast<unsigned char>(name[0])));
    name.remove_prefix(2);
  } else {
    drive = host.currentDrive();
  }
  const char driveText[2] = {drive, ':'};
  out.appendRaw(std::string_view(driveText, 2));

  if (name.empty() || !isSeparator(static_cast<unsigned char>(name[0]))) {
    // A relative name starts in the drive's current directory; its
    // components are the host's own and obey none of the name rules.
    std::optional<std::string> dir = host.currentDirectory(drive);
    if (!dir) return refuse(deviceUnavailable, NameFault::noCurrentDirectory);
    std::string_view d = *dir;
    while (!d.empty()) {
      // d is "\A\B": each component follows a backslash.
      out.separator('\\');
      d.remove_prefix(1);
      const std::size_t end = d.find('\\');
      out.beginComponent();
      out.appendRaw(d.substr(0, end));
      d = end == std::string_view::npos ? std::string_view() : d.substr(end);
    }
    out.separator('\\');
  } else {
    out.separator(name[0]);
    name.remove_prefix(1);
  }

  bool lastHasWildcard = false;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/");
    const std::string_view comp = name.substr(0, end);
    const bool last = end == std::string_view::npos;
    lastHasWildcard = false;
    out.beginComponent();
    if (comp == ".") {
      out.dropComponent();
    } else if (comp == "..") {
      refusal.part = comp;
      if (!out.removePrevious()) return refuse(badFileName, NameFault::aboveRoot);
    } else {
      refusal.part = comp;
      if (!comp.empty() && comp[0] == '.') return refuse(badFileName, NameFault::leadingDot);
      CutComponent cut;
      if (!cutComponent(comp, cut, refusal)) return refuse(badFileName, refusal.reason);
      out.component(comp, std::string_view(cut.cut.data(), cut.length));
      lastHasWildcard = cut.wildcard;
      if (!last) out.separator(name[end]);
    }
    if (last) break;
    name.remove_prefix(end + 1);
  }
  if (lastHasWildcard) return refuse(badFileName, NameFault::wildcard);
  refusal.length = out.length();
  if (out.length() > maxResolvedLength) return refuse(badFileName, NameFault::tooLong);
  return out.take();
}

ResolvedName resolveFileName(FileSystem& host, std::string_view name) {
  NameRefusal refusal;
  std::optional<ResolvedName> resolved = resolveFileName(host, name, refusal);
  if (!resolved) raiseError(refusal.error);
  return std::move(*resolved);
}

}  // namespace tavik
