/*
 * Reads lines and items out of a string by pulling single bytes through next and handing at most
 * one back. Item text is gathered raw, then trimmed or unquoted by extract. scanLog and
 * stepLookingAt walk a log in the same order, an end test and then two items, so their step names
 * agree. The furthest byte looked at is kept apart from the position, and readsFor turns it into a
 * count of block reads.
 */
#include "text_model.h"

namespace tavik::model {

namespace {

constexpr int none = -1;
constexpr char CR = '\r', LF = '\n', QT = '"', SP = ' ', TAB = '\t', MARK = '\x1a';

// False once the text reaches the limit: 32766 bytes pass, and the next one makes the caller
// return error 5.
bool keep(std::string& text, int b) {
  text.push_back(static_cast<char>(b));
  return text.size() < textLimit;
}

// The item of a raw text: leading spaces and tabs passed over, then either
// what lies between a quote and the next one, or the rest less its trailing
// spaces.
std::string extract(const std::string& raw) {
  std::size_t i = 0;
  while (i < raw.size() && (raw[i] == SP || raw[i] == TAB)) ++i;
  if (i < raw.size() && raw[i] == QT) {
    // Text from quoted holds no closing quote, so all the rest is taken. A close is found when a
    // tab came before the quote, since readItem passes over spaces only and such an item goes
    // through unquoted.
    const std::size_t close = raw.find(QT, i + 1);
    return raw.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  }
  std::size_t end = raw.size();
  while (end > i && raw[end - 1] == SP) --end;
  return raw.substr(i, end - i);
}

}  // namespace

TextReader::TextReader(std::string_view file, bool device) : file_(file), device_(device) {}

// The byte reader: the end of data is the physical end or, on a disk file,
// the first end-of-file mark, which stays in place; once met it is final.
int TextReader::next() {
  if (ended_) return none;
  if (pos_ == file_.size()) {
    lookedAt_ = file_.size() + 1;
    ended_ = true;
    return none;
  }
  // Only ever raised, so a byte given back still counts as looked at.
  if (pos_ + 1 > lookedAt_) lookedAt_ = pos_ + 1;
  const int b = static_cast<unsigned char>(file_[pos_]);
  if (b == MARK && !device_) {
    // pos_ does not move when none is returned, so back may only follow a byte that was really
    // read.
    ended_ = true;
    return none;
  }
  ++pos_;
  return b;
}

void TextReader::lineEnd() {
  const int b = next();
  if (b != none && b != LF) back();
}

bool TextReader::endOfFile() {
  if (next() == none) return true;
  back();
  return false;
}

Result TextReader::readLine() {
  std::string line;
  int b = next();
  if (b == none) return {62, {}};
  for (;;) {
    if (b == CR) {
      lineEnd();
      return {0, line};
    }
    if (b == LF) {
      // Line feeds are text here, and a CR right after them is too: "a\n\rb\r" is one line,
      // "a\n\rb".
      while (b == LF) {
        if (!keep(line, b)) return {5, {}};
        b = next();
      }
      if (b == CR) {
        if (!keep(line, b)) return {5, {}};
        b = next();
      }
      if (b == none) return {0, line};
      continue;
    }
    // NUL bytes are dropped and do not count towards the limit.
    if (b != 0 && !keep(line, b)) return {5, {}};
    b = next();
    if (b == none) return {0, line};
  }
}

Result TextReader::readItem() {
  std::string raw;
  int b = next();
  while (b == SP) b = next();
  if (b == none) return {62, {}};
  // The opening quote is kept in raw so that extract can recognise a quoted item.
  const bool ok = b == QT ? keep(raw, b) && quoted(raw) : unquoted(raw, b);
  if (!ok) return {5, {}};
  return {0, extract(raw)};
}

bool TextReader::unquoted(std::string& raw, int b) {
  for (;;) {
    if (b == CR) {
      lineEnd();
      return true;
    }
    if (b == ',') return true;
    // Unlike in readLine, line feeds and a CR right after them vanish: "a\n\rb," gives "ab".
    if (b == LF) {
      while (b == LF) b = next();
      if (b == CR) b = next();
      if (b == none) return true;
      continue;
    }
    if (b != 0 && !keep(raw, b)) return false;
    b = next();
    if (b == none) return true;
  }
}

bool TextReader::quoted(std::string& raw) {
  for (;;) {
    const int b = next();
    if (b == none) return true;
    if (b == QT) break;
    if (b != 0 && !keep(raw, b)) return false;
  }
  for (;;) {
    const int b = next();
    if (b == none || b == ',') return true;
    if (b == SP) continue;
    if (b == CR) {
      lineEnd();
    } else {
      // Any other byte starts the next item: "a"b, gives a, then b.
      back();
    }
    return true;
  }
}

Scan scanLog(std::string_view log) {
  TextReader in(log);
  Scan scan;
  const auto failed = [&](int error, const char* step) {
    scan.error = error;
    scan.failedStep = step;
    scan.bytesLookedAt = in.bytesLookedAt();
    return scan;
  };
  // The end is tested only between pairs, so a log stopping after a first name fails with 62 at
  // the last name.
  while (!in.endOfFile()) {
    const Result first = in.readItem();
    if (first.error) return failed(first.error, "read first name");
    scan.first = first.text;
    const Result last = in.readItem();
    if (last.error) return failed(last.error, "read last name");
    scan.last = last.text;
  }
  scan.bytesLookedAt = in.bytesLookedAt();
  return scan;
}

std::optional<std::string> stepLookingAt(std::string_view log, std::size_t index) {
  TextReader in(log);
  const auto looked = [&] { return in.bytesLookedAt() > index; };
  for (;;) {
    const bool end = in.endOfFile();
    // Tested before the end or an error is acted on, since the step that stops the scan may be the
    // one that reached the byte.
    if (looked()) return "test log end";
    if (end) return std::nullopt;
    const Result first = in.readItem();
    if (looked()) return "read first name";
    if (first.error) return std::nullopt;
    const Result last = in.readItem();
    if (looked()) return "read last name";
    if (last.error) return std::nullopt;
  }
}

std::size_t readsFor(std::size_t lookedAt, std::size_t size, std::size_t block) {
  // Meeting the end costs one more read, which finds nothing: 1000 bytes in blocks of 512 take 2 +
  // 1 = 3.
  if (lookedAt > size) return (size + block - 1) / block + 1;
  if (lookedAt == 0) return 0;
  return (lookedAt - 1) / block + 1;
}

std::string appendTo(std::string_view old, std::string_view text) {
  // For 300 bytes the window starts at 172, so a mark at 171 is ignored and stays in the file as
  // data.
  const std::size_t windowStart = old.size() >= 128 ? old.size() - 128 : 0;
  const std::size_t mark = old.find(MARK, windowStart);
  if (mark == std::string_view::npos) return std::string(old) + std::string(text);
  return std::string(old.substr(0, mark)) + std::string(text);
}

}  // namespace tavik::model
