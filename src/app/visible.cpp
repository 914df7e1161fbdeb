#include "app/visible.h"

namespace tavik {

std::string visibleBytes(std::string_view bytes, std::size_t limit) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == limit) return shown + "...";
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (b) {
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\0':
        shown += "\\0";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case '"':
        shown += "\\\"";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          shown += static_cast<char>(b);
        } else {
          shown += "\\x";
          shown += digits[b >> 4];
          shown += digits[b & 0xF];
        }
    }
  }
  return shown;
}

}  // namespace tavik
