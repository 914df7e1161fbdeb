#include "app/record.h"

namespace tavik {

namespace {

constexpr char quote = '"';

// A name with a quote in it is written bare, so it must read back bare: no
// blank or tab at the start (skipped and removed), no quote there (it would
// open a quoted item), no blank at the end (removed), no comma (it would end
// the item).
bool readsBackBare(std::string_view name) {
  const char first = name.front();
  if (first == ' ' || first == '\t' || first == quote) return false;
  if (name.back() == ' ') return false;
  return name.find(',') == std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> recordRefusal(std::string_view name) {
  if (name.size() > maxRecordedName) return "a name may hold at most 32,765 bytes";
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '\x1A')
      return "a name may not hold a CR, LF, NUL or 0x1A byte";
  }
  if (name.find(quote) != std::string_view::npos && !readsBackBare(name))
    return "a name with a double quote may not start with a blank, a tab or a double quote, "
           "end with a blank, or hold a comma";
  return std::nullopt;
}

std::string itemText(std::string_view name) {
  if (name.find(quote) != std::string_view::npos) return std::string(name);
  std::string item;
  item.reserve(name.size() + 2);
  item += quote;
  item += name;
  item += quote;
  return item;
}

std::string_view separatorAfter(std::string_view tail) {
  if (tail.empty()) return "";
  const char last = tail.back();
  if (last == '\r' || last == ',') return "";
  if (last == '\n') return tail.size() == 2 && tail[0] == '\r' ? "" : "\r\r\n";
  return "\r\n";
}

}  // namespace tavik
