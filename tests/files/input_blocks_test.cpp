// Line and item input against the model of the text rules, over random files
// and every way the host may split them into reads.
//
// The reader works on runs of bytes inside its buffer; the model reads one
// byte at a time from a string and follows the rules step by step, so any
// difference between the two at a block boundary or on an unusual byte shows
// here.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/raise.h"
#include "common/text_model.h"
#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

const std::string logName = "C:\\BBS\\UPLOAD.LOG";

// The program under test, reading `data` with reads of at most `block` bytes.
class Reader {
 public:
  Reader(const std::string& data, std::optional<std::size_t> block) {
    host_.addFile(logName, data);
    if (block) host_.inject({MemoryHost::Call::read, Fault::none, logName, 0, block});
    openChannel(files_, "UPLOAD.LOG", 2, ChannelMode::Input);
  }

  model::Result line() {
    return call([&](std::string& s) { readLine(files_, 2, s); });
  }
  model::Result item() {
    return call([&](std::string& s) { readItem(files_, 2, s); });
  }
  bool atEnd() { return endOfFile(files_, 2) != 0; }

 private:
  template <typename Read>
  model::Result call(Read read) {
    std::string s = "old value";
    const int error = raised(run_, [&] { read(s); });
    if (error != 0) return {error, ""};
    return {0, s};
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
  model::TextReader expected(data);
  Reader reader(data, block);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int step = 0; step < 100000; ++step) {
    const int what = mixed ? pick(rng) : step % 3;
    SCOPED_TRACE(::testing::Message()
                 << "step " << step << ", block " << (block ? std::to_string(*block) : "any"));
    if (what == 0) {
      const bool end = expected.endOfFile();
      ASSERT_EQ(reader.atEnd(), end);
      if (end && !mixed) return;
      continue;
    }
    const bool asLine = mixed && what == 9;
    const model::Result want = asLine ? expected.readLine() : expected.readItem();
    const model::Result got = asLine ? reader.line() : reader.item();
    ASSERT_EQ(got.error, want.error);
    ASSERT_EQ(got.text, want.text);
    if (want.error != 0) return;
  }
}

TEST(InputBlocks, ItemsMatchTheRulesForRandomFilesAndReadSizes) {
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

}  // namespace
}  // namespace tavik
