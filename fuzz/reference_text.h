// A second, deliberately plain reading of the text rules, used by the fuzz
// targets as an oracle.  It works one byte at a time on a whole file held in
// a string and shares no code with src/files/input: if both agree on every
// input the fuzzer finds, the buffered reader is right or both are wrong the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::reference {

// The outcome of one input statement: the text read, or the error number.
struct Result {
  int error = 0;  // 0, 5 or 62
  std::string text;
  friend bool operator==(const Result&, const Result&) = default;
};

class TextReader {
 public:
  // `device` is a character device: 0x1A is data there.
  TextReader(std::string_view file, bool device) : data_(file) {
    if (!device) data_ = data_.substr(0, data_.find('\x1A'));
  }

  bool endOfFile() const { return pos_ >= data_.size(); }

  Result readLine() {
    Result r;
    int b = next();
    if (b < 0) return fail(62);
    for (;;) {
      if (b == '\r') {
        lineEnd();
        return r;
      }
      if (b == '\n') {
        while (b == '\n') {
          if (!keep(r, '\n')) return fail(5);
          b = next();
        }
        if (b == '\r') {
          if (!keep(r, '\r')) return fail(5);
          b = next();
        }
        if (b < 0) return r;
        continue;
      }
      if (b != 0 && !keep(r, static_cast<char>(b))) return fail(5);
      b = next();
      if (b < 0) return r;
    }
  }

  Result readItem() {
    Result raw;
    int b = next();
    while (b == ' ') b = next();
    if (b < 0) return fail(62);
    if (b == '"') {
      if (!keep(raw, '"')) return fail(5);
      if (!quoted(raw)) return fail(5);
    } else if (!unquoted(raw, b)) {
      return fail(5);
    }
    return {0, extract(raw.text)};
  }

  // The raw text of an item may not reach this many bytes, nor may a line.
  static constexpr std::size_t limit = 32767;

 private:
  int next() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : -1; }
  void back() { --pos_; }
  void lineEnd() {
    const int b = next();
    if (b >= 0 && b != '\n') back();
  }
  static bool keep(Result& r, char c) {
    r.text.push_back(c);
    return r.text.size() < limit;
  }
  static Result fail(int error) { return {error, {}}; }

  bool unquoted(Result& raw, int b) {
    for (;;) {
      switch (b) {
        case '\r':
          lineEnd();
          return true;
        case ',':
          return true;
        case '\n':
          while (b == '\n') b = next();
          if (b == '\r') b = next();
          if (b < 0) return true;
          continue;
        case 0:
          break;
        default:
          if (!keep(raw, static_cast<char>(b))) return false;
      }
      b = next();
      if (b < 0) return true;
    }
  }

  bool quoted(Result& raw) {
    for (;;) {
      const int b = next();
      if (b < 0) return true;
      if (b == '"') break;
      if (b != 0 && !keep(raw, static_cast<char>(b))) return false;
    }
    for (;;) {
      const int b = next();
      if (b < 0 || b == ',') return true;
      if (b == ' ') continue;
      if (b == '\r') {
        lineEnd();
      } else {
        back();
      }
      return true;
    }
  }

  static std::string extract(const std::string& raw) {
    std::size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    if (i < raw.size() && raw[i] == '"') {
      const std::size_t close = raw.find('"', i + 1);
      return raw.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    }
    std::size_t end = raw.size();
    while (end > i && raw[end - 1] == ' ') --end;
    return raw.substr(i, end - i);
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace tavik::reference
