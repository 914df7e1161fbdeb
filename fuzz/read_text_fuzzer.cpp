// Line and item input on one in-memory file, driven by the fuzzer.
//
// Input layout: byte 0 holds flags (bit 0: the file is a character device),
// byte 1 the number n of statements, bytes 2 .. 2+n the statements (each
// byte modulo 3: readLine, readItem, endOfFile), and the rest is the file.
// Every result is compared with the plain reader of reference_text.h, and the
// channel's read state is checked after every statement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/raise.h"
#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"
#include "reference_text.h"
#include "runtime/run.h"

namespace {

using tavik::reference::Result;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "read_text: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

enum class Statement { line, item, endTest };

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
  tavik::Run r(host);
  tavik::Files& files = r.files;
  tavik::openChannel(files, "IN.TXT", 1, tavik::ChannelMode::Input);
  const tavik::Channel& channel = *tavik::findChannel(files, 1);
  tavik::reference::TextReader expected(content, device);

  std::string destination = "old value";
  bool ended = false;
  for (unsigned char op : statements) {
    const auto s = static_cast<Statement>(op % 3);
    if (s == Statement::endTest) {
      const std::int16_t first = tavik::endOfFile(files, 1);
      require(first == 0 || first == -1, "endOfFile gave neither -1 nor 0");
      require(tavik::endOfFile(files, 1) == first, "endOfFile read a byte away");
      require((first != 0) == expected.endOfFile(), "endOfFile differs from the reference");
    } else {
      const std::string before = destination;
      const Result got = run(r, s, destination);
      const Result want = s == Statement::line ? expected.readLine() : expected.readItem();
      require(got.error == 0 || got.error == 5 || got.error == 62, "unexpected error number");
      require(got == want, "statement differs from the reference");
      require(got.error == 0 || destination == before, "a failed statement changed its variable");
      require(destination.size() < tavik::maxTextLength, "text of 32,767 bytes or more stored");
      // A raise ends the run, closing the channel.
      if (got.error != 0) break;
    }
    require(channel.read.readPos <= channel.read.readCount, "readPos past readCount");
    require(channel.read.readCount <= channel.bufferSize, "readCount past the buffer");
    require(channel.bufferSize == (device ? tavik::deviceBufferSize : tavik::diskBufferSize),
            "buffer size changed");
    require(!ended || !channel.read.moreData, "moreData set again after the end of data");
    ended = !channel.read.moreData;
  }
  return 0;
}
