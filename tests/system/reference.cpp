/*
 * Predicts, from the bytes alone, which name pair a log ends with and what a target holds after an
 * append. scanLog hands one Bytes reader to collectText, which takes the raw text of one item, and
 * extractItem then trims that text. The reader carries its position from item to item, so the
 * names must be read in turn; each complete pair overwrites the one before. appendTo stands apart
 * and works on whole strings.
 */
#include "reference.h"

namespace tavik::systest::model {
namespace {

constexpr char CR = '\r', LF = '\n', NUL = '\0', MARK = '\x1a', QT = '"';

// The byte source: the end of data is the physical end or the first mark,
// which stays in place; once met it is final.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  std::optional<char> read() {
    if (!more_) return std::nullopt;
    if (pos_ == data_.size() || data_[pos_] == MARK) {
      more_ = false;
      return std::nullopt;
    }
    return data_[pos_++];
  }
  // May only follow a read() that gave a byte: a read that meets the end does not move pos_, and
  // at position 0 the step would wrap.
  void unread() { --pos_; }
  void consumeLineEnd() {
    auto b = read();
    if (b && *b != LF) unread();
  }
  bool atEnd() {
    if (!more_) return true;
    if (!read()) return true;
    unread();
    return false;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool more_ = true;
};

// Raw text of one item; nullopt when the data ends before its first byte.
std::optional<std::string> collectText(Bytes& in) {
  std::string raw;
  auto b = in.read();
  while (b && *b == ' ') b = in.read();
  if (!b) return std::nullopt;

  if (*b == QT) {
    // The opening quote stays in the raw text and the closing one is left out, so extractItem can
    // tell a quoted item and keeps its spaces.
    raw += QT;
    for (;;) {
      b = in.read();
      if (!b) return raw;
      if (*b == QT) break;
      if (*b != NUL) raw += *b;
    }
    for (;;) {  // after the closing quote
      b = in.read();
      if (!b) return raw;
      if (*b == ' ') continue;
      if (*b == ',') return raw;
      if (*b == CR) {
        in.consumeLineEnd();
        return raw;
      }
      in.unread();
      return raw;
    }
  }

  for (;;) {  // unquoted, with byte b in hand
    if (*b == CR) {
      in.consumeLineEnd();
      return raw;
    }
    if (*b == ',') return raw;
    if (*b == LF) {
      while (b && *b == LF) b = in.read();
      // One CR after LFs is dropped without ending the item: A, LF, CR, B gives AB.
      if (b && *b == CR) b = in.read();
      if (!b) return raw;
      continue;
    }
    if (*b != NUL) raw += *b;
    b = in.read();
    if (!b) return raw;
  }
}

std::string extractItem(const std::string& raw) {
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  if (i < raw.size() && raw[i] == QT) {
    size_t close = raw.find(QT, i + 1);
    return raw.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  }
  std::string item = raw.substr(i);
  while (!item.empty() && item.back() == ' ') item.pop_back();
  return item;
}

}  // namespace

Scan scanLog(std::string_view log) {
  Bytes in(log);
  Scan scan;
  while (!in.atEnd()) {
    auto first = collectText(in);
    if (!first) {
      scan.failedStep = "read first name";
      return scan;
    }
    scan.first = extractItem(*first);
    auto last = collectText(in);
    if (!last) {
      scan.failedStep = "read last name";
      return scan;
    }
    scan.last = extractItem(*last);
  }
  return scan;
}

std::string appendTo(std::string_view old, std::string_view text) {
  // With 200 old bytes the search starts at byte 72; a mark at byte 71 is plain data.
  size_t windowStart = old.size() >= 128 ? old.size() - 128 : 0;
  size_t mark = old.find(MARK, windowStart);
  if (mark == std::string_view::npos) return std::string(old) + std::string(text);
  return std::string(old.substr(0, mark)) + std::string(text);
}

}  // namespace tavik::systest::model
