// Line and item input against a byte-at-a-time model of the same rules, over
// random files and every way the host may split them into reads.
//
// The reader works on runs of bytes inside its buffer and takes short cuts
// when a whole item lies in it; the model below reads one byte at a time from
// a string and follows the rules step by step, so any difference between the
// two at a block boundary or on an unusual byte shows here.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/raise.h"
#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

constexpr int CR = 0x0D, LF = 0x0A, NUL = 0x00, SP = 0x20, TAB = 0x09, QT = 0x22, MARK = 0x1A;
constexpr int none = -1;

// The rules, one byte at a time.
class Model {
 public:
  explicit Model(std::string data) : data_(std::move(data)) {}

  // The result of one call: the text, or the error number.
  struct Result {
    std::string text;
    int error = 0;
    bool operator==(const Result&) const = default;
  };

  Result line() {
    Result r;
    int b = readByte();
    if (b == none) return {"", inputPastEndOfFile};
    for (;;) {
      if (b == CR) {
        consumeLineEnd();
        break;
      }
      if (b == LF) {
        while (b == LF) {
          r.text += static_cast<char>(LF);
          b = readByte();
        }
        if (b == CR) {
          r.text += static_cast<char>(CR);
          b = readByte();
        }
        if (b == none) break;
        continue;
      }
      if (b != NUL) r.text += static_cast<char>(b);
      b = readByte();
      if (b == none) break;
    }
    if (r.text.size() >= maxTextLength) return {"", illegalFunctionCall};
    return r;
  }

  Result item() {
    std::string raw;
    int b = readByte();
    while (b == SP) b = readByte();
    if (b == none) return {"", inputPastEndOfFile};
    if (b == QT) {
      raw += '"';
      for (;;) {
        b = readByte();
        if (b == none || b == QT) break;
        if (b != NUL) raw += static_cast<char>(b);
      }
      if (b == QT) {
        for (;;) {
          b = readByte();
          if (b == SP) continue;
          if (b == CR) consumeLineEnd();
          if (b != none && b != ',' && b != CR) unreadByte();
          break;
        }
      }
    } else {
      for (;;) {
        if (b == CR) {
          consumeLineEnd();
          break;
        }
        if (b == LF) {
          while (b == LF) b = readByte();
          if (b == CR) b = readByte();
          if (b == none) break;
          continue;
        }
        if (b == ',') break;
        if (b != NUL) raw += static_cast<char>(b);
        b = readByte();
        if (b == none) break;
      }
    }
    if (raw.size() >= maxTextLength) return {"", illegalFunctionCall};
    return {extract(raw), 0};
  }

  bool atEnd() {
    if (readByte() == none) return true;
    unreadByte();
    return false;
  }

 private:
  static std::string extract(const std::string& raw) {
    std::size_t i = 0;
    while (i < raw.size() && (raw[i] == SP || raw[i] == TAB)) ++i;
    if (i < raw.size() && raw[i] == QT) {
      std::string item;
      for (++i; i < raw.size() && raw[i] != QT; ++i) item += raw[i];
      return item;
    }
    std::size_t end = raw.size();
    while (end > i && raw[end - 1] == SP) --end;
    return raw.substr(i, end - i);
  }

  int readByte() {
    if (!more_) return none;
    if (pos_ == data_.size()) {
      more_ = false;
      return none;
    }
    const int b = static_cast<unsigned char>(data_[pos_]);
    if (b == MARK) {
      more_ = false;
      return none;
    }
    ++pos_;
    return b;
  }
  void unreadByte() { --pos_; }
  void consumeLineEnd() {
    const int b = readByte();
    if (b != none && b != LF) unreadByte();
  }

  std::string data_;
  std::size_t pos_ = 0;
  bool more_ = true;
};

const std::string logName = "C:\\BBS\\UPLOAD.LOG";

// The program under test, reading `data` with reads of at most `block` bytes.
class Reader {
 public:
  Reader(const std::string& data, std::optional<std::size_t> block) {
    host_.addFile(logName, data);
    if (block) host_.inject({MemoryHost::Call::read, Fault::none, logName, 0, block});
    openChannel(files_, "UPLOAD.LOG", 2, ChannelMode::Input);
  }

  Model::Result line() {
    return call([&](std::string& s) { readLine(files_, 2, s); });
  }
  Model::Result item() {
    return call([&](std::string& s) { readItem(files_, 2, s); });
  }
  bool atEnd() { return endOfFile(files_, 2) != 0; }
  // The scan loop's short cut, storing the last pair it went past.
  std::size_t skipPairs(std::string& first, std::string& last) {
    BufferedPair pair;
    const std::size_t pairs = skipBufferedPairs(files_, 2, pair);
    if (pairs > 0) {
      storeItem(pair.first, first);
      storeItem(pair.last, last);
    }
    return pairs;
  }

 private:
  template <typename Read>
  Model::Result call(Read read) {
    std::string s = "old value";
    const int error = raised(run_, [&] { read(s); });
    if (error != 0) return {"", error};
    return {s, 0};
  }

  MemoryHost host_;
  tavik::Run run_{host_};
  Files& files_ = run_.files;
};

// Random bytes, weighted towards the ones the rules care about, in runs of
// letters so that whole items fit in a block as well as straddle one.
std::string randomData(std::mt19937& rng, std::size_t size) {
  static const std::string special = {'\r', '\n', '\0', '\x1A', '"', ',', ' ', '\t', '\xE9'};
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<std::size_t> runLength(0, 40);
  std::string data;
  while (data.size() < size) {
    const int p = pick(rng);
    if (p < 40) {
      data.append(runLength(rng), static_cast<char>('a' + p % 26));
    } else if (p < 50) {
      data += "\r\n";
    } else if (p < 52) {
      // The end-of-file mark is rare, so that most files are read far.
      data += static_cast<char>(pick(rng) < 10 ? '\x1A' : ',');
    } else {
      data += special[static_cast<std::size_t>(p) % special.size()];
    }
  }
  return data;
}

// Runs the same sequence of calls on the model and the program and expects
// the same answers; gives up at the first error, which ends a run.
void compare(const std::string& data, std::optional<std::size_t> block, std::mt19937& rng,
             bool mixed) {
  Model model(data);
  Reader reader(data, block);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int step = 0; step < 100000; ++step) {
    const int what = mixed ? pick(rng) : step % 3;
    SCOPED_TRACE(::testing::Message()
                 << "step " << step << ", block " << (block ? std::to_string(*block) : "any"));
    if (what == 0) {
      const bool end = model.atEnd();
      ASSERT_EQ(reader.atEnd(), end);
      if (end && !mixed) return;
      continue;
    }
    const bool asLine = mixed && what == 9;
    const Model::Result expected = asLine ? model.line() : model.item();
    const Model::Result got = asLine ? reader.line() : reader.item();
    ASSERT_EQ(got.error, expected.error);
    ASSERT_EQ(got.text, expected.text);
    if (expected.error != 0) return;
  }
}

// What skipPairs stands for: the model reads as many pairs, each after an
// end-of-file test that gives 0, and the names of its last pair are the ones
// stored.  Gives false, after a failed expectation, when they differ.
bool modelSkips(Model& model, std::size_t pairs, const std::string& first,
                const std::string& last) {
  for (std::size_t i = 0; i < pairs; ++i) {
    EXPECT_FALSE(model.atEnd()) << "pair " << i << " of " << pairs;
    const Model::Result a = model.item();
    const Model::Result b = model.item();
    EXPECT_EQ(a.error, 0) << "pair " << i << " of " << pairs;
    EXPECT_EQ(b.error, 0) << "pair " << i << " of " << pairs;
    if (i + 1 == pairs) {
      EXPECT_EQ(first, a.text);
      EXPECT_EQ(last, b.text);
    }
  }
  return !::testing::Test::HasFailure();
}

// The scan loop as the main sequence runs it (the short cut, then one pair
// of statements), or with `mixed` any of the short cut, the end-of-file test,
// items and lines in random order, against the model.  Gives the number of
// pairs the short cut went past.
std::size_t compareScan(const std::string& data, std::optional<std::size_t> block,
                        std::mt19937& rng, bool mixed) {
  Model model(data);
  Reader reader(data, block);
  std::uniform_int_distribution<int> pick(0, 9);
  std::size_t skipped = 0;
  for (int step = 0; step < 100000; ++step) {
    SCOPED_TRACE(::testing::Message()
                 << "step " << step << ", block " << (block ? std::to_string(*block) : "any"));
    const int what = mixed ? pick(rng) : step % 4;
    if (what == 0 || what == 5) {
      std::string first = "old first", last = "old last";
      const std::size_t pairs = reader.skipPairs(first, last);
      if (pairs == 0) {
        EXPECT_EQ(first, "old first");
        EXPECT_EQ(last, "old last");
      }
      if (!modelSkips(model, pairs, first, last)) return skipped;
      skipped += pairs;
      continue;
    }
    if (what == 1) {
      const bool end = model.atEnd();
      EXPECT_EQ(reader.atEnd(), end);
      if (::testing::Test::HasFailure() || (end && !mixed)) return skipped;
      continue;
    }
    const bool asLine = mixed && what == 9;
    const Model::Result expected = asLine ? model.line() : model.item();
    const Model::Result got = asLine ? reader.line() : reader.item();
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.text, expected.text);
    if (::testing::Test::HasFailure() || expected.error != 0) return skipped;
  }
  return skipped;
}

TEST(InputBlocks, ShortCutOfTheScanLoopMatchesTheRulesForRandomFilesAndReadSizes) {
  std::mt19937 rng(5);
  const std::vector<std::optional<std::size_t>> blocks = {std::nullopt, 1, 3, 64, 255, 511};
  std::size_t skipped = 0;
  for (int round = 0; round < 150 && !HasFailure(); ++round) {
    const std::string data = randomData(rng, 1 + static_cast<std::size_t>(round) * 37);
    for (const auto& block : blocks) {
      skipped += compareScan(data, block, rng, false);
      skipped += compareScan(data, block, rng, true);
    }
  }
  // The random files hold pairs that the short cut takes.
  EXPECT_GT(skipped, 0u);
}

// Upload logs of plain, quoted, spaced and tabbed pairs, and of the bytes the
// short cut leaves to the statements, with every line at every offset of a
// block.
TEST(InputBlocks, ShortCutOfTheScanLoopOnUploadLogsAtEveryBlockOffset) {
  std::mt19937 rng(9);
  const std::vector<std::string> lines = {"Joe,Smith\r\n",
                                          "\"Ann\" , \"Lee,Jr\"\r\n",
                                          "Bartholomew ,\tKowalczyk  \r\n",
                                          "  Al , Bo\r\n",
                                          "\"Q\"R,S\r",
                                          "a\"b,c\"d\r\n",
                                          "Cy,\r\n",
                                          "\t\"T\",U\r\n",
                                          "Lf\nOnly,X\r\n",
                                          "Nu\0l,Y\r\n",
                                          "\"Cr\r\nIn\",Quote\r\n",
                                          "A,B\r\r\n"};
  std::size_t skipped = 0;
  for (std::size_t shift = 0; shift < 64 && !HasFailure(); ++shift) {
    std::string data(shift, ' ');
    data += "Joe,Smith\r\n";
    std::uniform_int_distribution<std::size_t> line(0, lines.size() - 1);
    for (int i = 0; i < 300; ++i)
      data += lines[i % 4 == 0 ? line(rng) : static_cast<std::size_t>(i % 3)];
    skipped += compareScan(data, std::nullopt, rng, false);
    skipped += compareScan(data, 100, rng, true);
  }
  EXPECT_GT(skipped, 0u);
}

TEST(InputBlocks, ScanLoopMatchesTheRulesForRandomFilesAndReadSizes) {
  std::mt19937 rng(7);
  const std::vector<std::optional<std::size_t>> blocks = {std::nullopt, 1, 2, 3, 7, 64, 255, 511};
  for (int round = 0; round < 150; ++round) {
    const std::string data = randomData(rng, 1 + static_cast<std::size_t>(round) * 37);
    for (const auto& block : blocks) compare(data, block, rng, false);
  }
}

TEST(InputBlocks, MixedLinesItemsAndEndTestsMatchTheRules) {
  std::mt19937 rng(11);
  const std::vector<std::optional<std::size_t>> blocks = {std::nullopt, 1, 5, 100, 509};
  for (int round = 0; round < 150; ++round) {
    const std::string data = randomData(rng, 1 + static_cast<std::size_t>(round) * 29);
    for (const auto& block : blocks) compare(data, block, rng, true);
  }
}

// Ordinary upload logs, with every item placed at every offset of a block.
TEST(InputBlocks, UploadLogLinesAtEveryBlockOffsetMatchTheRules) {
  std::mt19937 rng(3);
  for (std::size_t shift = 0; shift < 40; ++shift) {
    std::string data(shift, ' ');
    data += "Joe,Smith\r\n";
    for (int i = 0; i < 200; ++i) {
      data += (i % 3 == 0) ? "\"Ann\" , \"Lee,Jr\"\r\n" : "Bartholomew ,\tKowalczyk  \r\n";
    }
    compare(data, std::nullopt, rng, false);
  }
}

}  // namespace
}  // namespace tavik
