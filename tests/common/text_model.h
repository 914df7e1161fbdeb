// An independent model of the text rules, shared by the unit, fuzz and
// system tests as their oracle.  It reads a whole file held in a string one
// byte at a time, follows the rules step by step and shares no code with
// src/: when the program and the model agree on every input the tests find,
// the program is right or both are wrong the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::model {

// The outcome of one input statement: the text read, or the error number.
struct Result {
  int error = 0;  // 0, 5 (text too long) or 62 (input past end of file)
  std::string text;
  friend bool operator==(const Result&, const Result&) = default;
};

// A line or the raw text of an item may not reach this many bytes.
inline constexpr std::size_t textLimit = 32767;

class TextReader {
 public:
  // `device`: a character device, where 0x1A is data.
  explicit TextReader(std::string_view file, bool device = false);

  bool endOfFile();
  Result readLine();
  Result readItem();

  // How many bytes of the file the statements have looked at so far, the
  // end-of-file mark included; the file's size plus one once a read has
  // met its physical end.
  std::size_t bytesLookedAt() const { return lookedAt_; }

 private:
  int next();
  void back() { --pos_; }
  void lineEnd();
  bool unquoted(std::string& raw, int b);
  bool quoted(std::string& raw);

  std::string_view file_;
  bool device_;
  std::size_t pos_ = 0;
  std::size_t lookedAt_ = 0;
  bool ended_ = false;
};

// What the main sequence's scan of the log gives: the last pair, or the
// error of the read that failed and that read's step ("read first name",
// "read last name").
struct Scan {
  std::string first;
  std::string last;
  int error = 0;
  std::optional<std::string> failedStep;
  std::size_t bytesLookedAt = 0;
};
Scan scanLog(std::string_view log);

// The step of the scan ("test log end", "read first name", "read last
// name") that first looks at byte `index` of the log (at its physical end
// when `index` is its size), or nothing when no step does.
std::optional<std::string> stepLookingAt(std::string_view log, std::size_t index);

// How many reads of at most `block` bytes the statements make to look at
// `lookedAt` bytes of a file of `size` bytes (see bytesLookedAt).
std::size_t readsFor(std::size_t lookedAt, std::size_t size, std::size_t block);

// The target's content after the acknowledgement text was appended to `old`:
// the text starts at the first 0x1A among the last 128 bytes, or at the end,
// and a file that was written from a mark ends right after the new text.
std::string appendTo(std::string_view old, std::string_view text);

}  // namespace tavik::model
