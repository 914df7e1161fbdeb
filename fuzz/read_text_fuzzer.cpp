// Line and item input on one in-memory file, driven by the fuzzer.
//
// Input layout: byte 0 holds flags (bit 0: the file is a character device;
// bit 1: the file is scanned by scanLog, the main sequence's scan of the
// log, whose channel is read in pairs, so that the pass over whole buffers
// runs; bits 2 to 4: the most one read of the host gives, see readSizes;
// bits 5 and 6: the classifying path of that pass, see usePathFor),
// byte 1 the number n of statements, bytes 2 .. 2+n the statements (each byte
// modulo 3: readLine, readItem, endOfFile; not used by scanLog), and the rest
// is the file.  Every result is compared with the model of the text rules
// (tests/common/text_model.h), and the channel's read state is checked after
// every statement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "common/text_model.h"
#include "files/files.h"
#include "files/input/input.h"
#include "files/input/pair_scan.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace {

using tavik::model::Result;

// The most one read of the host gives: 0 for the whole request.
constexpr std::size_t readSizes[8] = {0, 1, 7, 64, 100, 511, 0, 0};

// The classifying path the pass takes: 0 the one the processor is given
// (the best it has), else the one named, or the best where the build or the
// processor has no such path.
void usePathFor(unsigned bits) {
  static const tavik::ScanPath best = tavik::scanPath();
  constexpr tavik::ScanPath named[4] = {tavik::ScanPath::scalar, tavik::ScanPath::scalar,
                                        tavik::ScanPath::sse2, tavik::ScanPath::avx2};
  if (bits == 0 || !tavik::useScanPath(named[bits])) tavik::useScanPath(best);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "read_text: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

enum class Statement { line, item, endTest };

// The channel's read state, after every statement.
void checkReadState(const tavik::Channel& channel, bool device, bool& ended) {
  require(channel.read.readPos <= channel.read.readCount, "readPos past readCount");
  require(channel.read.readCount <= channel.bufferSize, "readCount past the buffer");
  require(channel.bufferSize == (device ? tavik::deviceBufferSize : tavik::diskBufferSize),
          "buffer size changed");
  require(!ended || !channel.read.moreData, "moreData set again after the end of data");
  ended = !channel.read.moreData;
}

// A statement that raises ends the run: the channel is closed afterwards.
Result run(tavik::Run& r, Statement s, std::string& destination) {
  const int error = tavik::raised(r, [&] {
    if (s == Statement::line) {
      tavik::readLine(r.files, 1, destination);
    } else {
      tavik::readItem(r.files, 1, destination);
    }
  });
  if (error != 0) return {error, {}};
  return {0, destination};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool device = (data[0] & 1) != 0;
  const std::size_t count = data[1];
  if (size < 2 + count) return 0;
  const std::string_view statements(reinterpret_cast<const char*>(data + 2), count);
  const std::string content(reinterpret_cast<const char*>(data + 2 + count), size - 2 - count);

  tavik::MemoryHost host;
  host.addFile("C:\\BBS\\IN.TXT", content).device = device;
  if (const std::size_t most = readSizes[(data[0] >> 2) & 7]) {
    host.inject({tavik::MemoryHost::Call::read, tavik::Fault::none, "C:\\BBS\\IN.TXT", 0, most});
  }
  tavik::Run r(host);
  tavik::Files& files = r.files;
  if ((data[0] & 2) != 0 && !device) {
    usePathFor((data[0] >> 5) & 3);
    // The scan of the main sequence, whose channel is read in pairs.  The
    // pairs the pass goes past are never read by the statements, so what is
    // compared is how the scan ends, and the reads it made.
    tavik::Names names;
    names.logFileName = "IN.TXT";
    const int error = tavik::raised(r, [&] { tavik::scanLog(r, names, false); });
    const tavik::model::Scan want = tavik::model::scanLog(content);
    require(error == want.error, "the scan's error differs from the model");
    if (error != 0) {
      const bool first = r.location == tavik::readFirstName;
      require(first == (*want.failedStep == "read first name"),
              "the scan failed at another step than the model");
    } else {
      require(names.firstName == want.first && names.lastName == want.last,
              "the scan's last pair differs from the model");
    }
    std::size_t reads = 0;
    for (const auto& call : host.calls()) reads += call.call == tavik::MemoryHost::Call::read;
    const std::size_t most = readSizes[(data[0] >> 2) & 7];
    require(reads == tavik::model::readsFor(want.bytesLookedAt, content.size(),
                                            most ? most : tavik::diskBufferSize),
            "the scan made other reads than the statements would");
    return 0;
  }
  tavik::openChannel(files, "IN.TXT", 1, tavik::ChannelMode::Input);
  const tavik::Channel& channel = *tavik::findChannel(files, 1);
  tavik::model::TextReader expected(content, device);

  std::string destination = "old value";
  bool ended = false;
  for (unsigned char op : statements) {
    const auto s = static_cast<Statement>(op % 3);
    if (s == Statement::endTest) {
      const std::int16_t first = tavik::endOfFile(files, 1);
      require(first == 0 || first == -1, "endOfFile gave neither -1 nor 0");
      require(tavik::endOfFile(files, 1) == first, "endOfFile read a byte away");
      require((first != 0) == expected.endOfFile(), "endOfFile differs from the model");
    } else {
      const std::string before = destination;
      const Result got = run(r, s, destination);
      const Result want = s == Statement::line ? expected.readLine() : expected.readItem();
      require(got.error == 0 || got.error == 5 || got.error == 62, "unexpected error number");
      require(got == want, "statement differs from the model");
      require(got.error == 0 || destination == before, "a failed statement changed its variable");
      require(destination.size() < tavik::maxTextLength, "text of 32,767 bytes or more stored");
      // A raise ends the run, closing the channel.
      if (got.error != 0) break;
    }
    checkReadState(channel, device, ended);
  }
  return 0;
}
