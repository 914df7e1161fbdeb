/*
 * Turns raw bytes into printable text: visibleBytes has visibleByte spell each byte into a small
 * buffer, which gets no terminating NUL, and appends as many characters as it returns.
 */
#include "app/visible.h"

namespace tavik {

std::size_t visibleByte(unsigned char b, char (&shown)[4]) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto escaped = [&](char c) {
    shown[0] = '\\';
    shown[1] = c;
    return std::size_t(2);
  };
  switch (b) {
    case '\r':
      return escaped('r');
    case '\n':
      return escaped('n');
    case '\t':
      return escaped('t');
    case '\0':
      return escaped('0');
    case '\\':
      return escaped('\\');
    case '"':
      return escaped('"');
    default:
      if (b >= 0x20 && b < 0x7F) {
        shown[0] = static_cast<char>(b);
        return 1;
      }
      shown[0] = '\\';
      shown[1] = 'x';
      // High four bits first: 0x1A gives '1', then 'A'.
      shown[2] = digits[b >> 4];
      shown[3] = digits[b & 0xF];
      return 4;
  }
}

std::string visibleBytes(std::string_view bytes, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Tested only while a byte is left, so exactly `limit` bytes get no dots.
    if (i == limit) return shown + "...";
    char piece[4];
    shown.append(piece, visibleByte(static_cast<unsigned char>(bytes[i]), piece));
  }
  return shown;
}

}  // namespace tavik
