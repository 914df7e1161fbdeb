// Text gathered in place, in a fixed number of characters: for what is
// written when memory may have run out (a report, the line after it).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavik {

template <std::size_t Capacity>
class FixedText {
 public:
  // What does not fit is left out.
  void add(std::string_view text) {
    const std::size_t n = std::min(text.size(), chars_.size() - size_);
    std::memcpy(chars_.data() + size_, text.data(), n);
    size_ += n;
  }
  // Four upper-case hexadecimal digits.
  void addHex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) add({&digits[(value >> shift) & 0xF], 1});
  }
  std::string_view text() const { return {chars_.data(), size_}; }

 private:
  std::array<char, Capacity> chars_{};
  std::size_t size_ = 0;
};

}  // namespace tavik
