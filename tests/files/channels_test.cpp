#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/raise.h"
#include "files/files.h"
#include "files/input/input.h"
#include "files/output/print.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

using Call = MemoryHost::Call;
constexpr char ack[] = "C:\\BBS\\ACK.TXT";
constexpr char eof = '\x1A';

MemoryHost::Injection inj(Call call, Fault fault, std::string name = "", int nth = 1,
                          std::optional<std::size_t> count = std::nullopt) {
  return {call, fault, std::move(name), nth, count};
}

// What a raise left when its report started, before the run closed anything.
struct AtReport {
  std::size_t calls = 0;
  std::size_t channels = 0;
  std::size_t handles = 0;
  bool open3 = false;
};

// The error number `f` raises in `run` (0 when it completes), and the state
// at the raise in `at`.
int raisedIn(tavik::Run& run, MemoryHost& host, const std::function<void()>& f, AtReport& at) {
  return raised(run, f, [&] {
    at = {host.calls().size(), run.files.channels.size(), host.openHandles(),
          findChannel(run.files, 3) != nullptr};
  });
}

// 83 bytes, as one acknowledgement line: 81 bytes of text and CR LF.
std::string lineText() {
  std::string t;
  for (int i = 0; i < 81; ++i) t.push_back(static_cast<char>('A' + i % 26));
  return t;
}
const std::string line = lineText() + "\r\n";

// `size` bytes of filler with the end-of-file mark at each of `marks`.
std::string fileWithMarks(std::size_t size, std::vector<std::size_t> marks) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t m : marks) s[m] = eof;
  return s;
}

class Channels : public ::testing::Test {
 protected:
  int open(std::string_view name, int number, ChannelMode mode) {
    return raisedIn(
        run, host, [&] { openChannel(files, name, number, mode); }, atReport);
  }
  void printLine(int number) {
    beginPrint(files, number);
    printText(files, lineText());
    printLineEnd(files);
  }
  int callsOf(Call call) const {
    int n = 0;
    for (const auto& c : host.calls()) n += c.call == call;
    return n;
  }
  const std::string& data(const std::string& name) const { return host.file(name)->data; }

  MemoryHost host;
  tavik::Run run{host};
  Files& files = run.files;
  AtReport atReport;
};

// The checks of openChannel in their order.  Channel 1 holds HELD.TXT for
// Input and channel 2 holds ACK.TXT for Append; none of these failures may
// reach the host or disturb them.
TEST_F(Channels, OpenChecksComeInOrderAndLeaveTheTableAlone) {
  struct Case {
    std::string name;
    int number;
    ChannelMode mode;
    int error;
  };
  const auto in = ChannelMode::Input;
  const auto app = ChannelMode::Append;
  const std::vector<Case> cases = {
      {"", 0, in, badFileNameOrNumber},
      {"", 1, app, badFileNameOrNumber},
      {"A\x01", 0, in, badFileName},
      {"A\x01", 1, app, badFileName},
      {"UPLOADLOGS.TXT", 1, in, badFileName},
      {"D:X", 0, in, deviceUnavailable},
      {"D:X", 2, app, deviceUnavailable},
      {"OTHER.TXT", 0, in, badFileNameOrNumber},
      {"OTHER.TXT", 256, app, badFileNameOrNumber},
      {"OTHER.TXT", -1, in, badFileNameOrNumber},
      {"OTHER.TXT", 1, in, fileAlreadyOpen},
      {"OTHER.TXT", 2, app, fileAlreadyOpen},
      {"PIPE:", 0, in, badFileNameOrNumber},
      {"PIPE:", 1, in, fileAlreadyOpen},
      {"LPT1:", 2, app, fileAlreadyOpen},
      {"PIPE:", 5, in, deviceUnavailable},
      {"pipe:x", 5, app, deviceUnavailable},
      {"LPT1:", 5, app, badFileMode},
      {"LPT2:", 5, in, badFileMode},
      {"SCRN:", 5, in, badFileMode},
      {"cons:", 5, app, badFileMode},
      {"KYBD:", 5, app, badFileMode},
      // The same file held by another channel, however it is spelled.
      {"HELD.TXT", 5, app, fileAlreadyOpen},
      {"held.txt", 5, app, fileAlreadyOpen},
      {"..\\BBS\\Held.Txt", 5, app, fileAlreadyOpen},
      {"C:\\BBS\\HELD.TXT", 5, app, fileAlreadyOpen},
      {"ack.txt", 5, app, fileAlreadyOpen},
      {".\\ACK.TXT", 5, app, fileAlreadyOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\" on " + std::to_string(c.number));
    MemoryHost h;
    tavik::Run r(h);
    h.addFile("C:\\BBS\\HELD.TXT", "first\r\nsecond\r\n");
    h.addFile(ack, "");
    h.addFile("C:\\BBS\\OTHER.TXT", "");
    openChannel(r.files, "HELD.TXT", 1, ChannelMode::Input);
    openChannel(r.files, "ACK.TXT", 2, ChannelMode::Append);
    const std::size_t callsBefore = h.calls().size();
    const Channel& held = *findChannel(r.files, 1);
    const FileHandle fileBefore = held.file;
    const ReadState before = held.read;
    // What the raise finds, before the run closes anything.
    AtReport at;
    bool fiveOpen = true, heldUntouched = false;
    std::string name1, name2;
    EXPECT_EQ(raised(
                  r, [&] { openChannel(r.files, c.name, c.number, c.mode); },
                  [&] {
                    at = {h.calls().size(), r.files.channels.size(), h.openHandles(), false};
                    fiveOpen = findChannel(r.files, 5) != nullptr;
                    // The channel whose number was asked for again would
                    // still read from where it was.
                    heldUntouched = findChannel(r.files, 1) == &held && held.file == fileBefore &&
                                    held.read.readPos == before.readPos &&
                                    held.read.readCount == before.readCount &&
                                    held.read.moreData == before.moreData;
                    name1 = findChannel(r.files, 1)->resolvedName;
                    name2 = findChannel(r.files, 2)->resolvedName;
                  }),
              c.error);
    EXPECT_EQ(at.calls, callsBefore);
    EXPECT_EQ(at.channels, 2u);
    EXPECT_FALSE(fiveOpen);
    EXPECT_EQ(at.handles, 2u);
    EXPECT_TRUE(heldUntouched);
    EXPECT_EQ(name1, "C:\\BBS\\HELD.TXT");
    EXPECT_EQ(name2, ack);
  }
}

// Input may share a file with any channel, and a channel's reading is its
// own.
TEST_F(Channels, InputSharesAFileWithAnyChannel) {
  host.addFile("C:\\BBS\\HELD.TXT", "first\r\nsecond\r\n");
  host.addFile(ack, "");
  ASSERT_EQ(open("HELD.TXT", 1, ChannelMode::Input), 0);
  ASSERT_EQ(open("ACK.TXT", 2, ChannelMode::Append), 0);
  std::string text;
  readLine(files, 1, text);
  EXPECT_EQ(text, "first");
  EXPECT_EQ(open("held.txt", 5, ChannelMode::Input), 0);
  EXPECT_EQ(open("ACK.TXT", 6, ChannelMode::Input), 0);
  EXPECT_EQ(files.channels.size(), 4u);
  readLine(files, 5, text);
  EXPECT_EQ(text, "first");
}

// What each refused open, create or reopen becomes.  Afterwards nothing is
// open and nothing was created.
TEST_F(Channels, RefusedOpensInEachMode) {
  struct Case {
    std::string what;
    bool targetExists;
    ChannelMode mode;
    MemoryHost::Injection injection;
    int error;
  };
  const auto in = ChannelMode::Input;
  const auto app = ChannelMode::Append;
  const std::vector<Case> cases = {
      {"input sharing", true, in, inj(Call::openRead, Fault::sharing), permissionDenied},
      {"input no dir", true, in, inj(Call::openRead, Fault::pathNotFound), pathNotFound},
      {"input denied", true, in, inj(Call::openRead, Fault::accessDenied), pathFileAccessError},
      {"input not found", true, in, inj(Call::openRead, Fault::notFound), fileNotFound},
      {"input other", true, in, inj(Call::openRead, Fault::other), fileNotFound},
      {"append sharing", true, app, inj(Call::openReadWrite, Fault::sharing), permissionDenied},
      {"append no dir", true, app, inj(Call::openReadWrite, Fault::pathNotFound), pathNotFound},
      {"append denied", true, app, inj(Call::openReadWrite, Fault::accessDenied),
       pathFileAccessError},
      {"append other", true, app, inj(Call::openReadWrite, Fault::other), pathFileAccessError},
      {"create dir full", false, app, inj(Call::create, Fault::directoryFull), tooManyFiles},
      {"create denied", false, app, inj(Call::create, Fault::accessDenied), pathFileAccessError},
      {"create other", false, app, inj(Call::create, Fault::other), pathFileAccessError},
      {"create sharing", false, app, inj(Call::create, Fault::sharing), permissionDenied},
      {"reopen after create", false, app, inj(Call::openReadWrite, Fault::other, ack, 2),
       pathFileAccessError},
      {"lock held elsewhere", true, app, inj(Call::lock, Fault::sharing), permissionDenied},
      {"window read sharing", true, app, inj(Call::read, Fault::sharing), permissionDenied},
      {"window read other", true, app, inj(Call::read, Fault::other), pathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    tavik::Run r(h);
    if (c.targetExists) h.addFile(ack, "old text\r\n");
    h.inject(c.injection);
    AtReport at;
    EXPECT_EQ(raisedIn(
                  r, h, [&] { openChannel(r.files, "ACK.TXT", 3, c.mode); }, at),
              c.error);
    EXPECT_EQ(at.channels, 0u);
    EXPECT_EQ(at.handles, 0u);
    if (c.targetExists) {
      EXPECT_EQ(h.file(ack)->data, "old text\r\n");
    } else if (c.injection.call == Call::create) {
      EXPECT_FALSE(h.exists(ack));
    }
  }
}

TEST_F(Channels, MissingFileOrDirectory) {
  EXPECT_EQ(open("NONE.TXT", 1, ChannelMode::Input), fileNotFound);
  EXPECT_FALSE(host.exists("C:\\BBS\\NONE.TXT"));
  EXPECT_EQ(atReport.channels + atReport.handles, 0u);
  EXPECT_EQ(open("NODIR\\X.TXT", 1, ChannelMode::Input), pathNotFound);
  EXPECT_EQ(atReport.channels + atReport.handles, 0u);
  EXPECT_EQ(open("NODIR\\X.TXT", 1, ChannelMode::Append), pathNotFound);
  EXPECT_EQ(atReport.channels + atReport.handles, 0u);
  EXPECT_FALSE(host.exists("C:\\BBS\\NODIR\\X.TXT"));
  EXPECT_TRUE(files.channels.empty());
  EXPECT_EQ(host.openHandles(), 0u);
}

// A refused move of the position leaves the new channel open, whichever of
// the three moves it is.
TEST_F(Channels, RefusedSeekLeavesTheChannelOpen) {
  // The third comes after the file was cut at its mark.
  const std::string marked = fileWithMarks(300, {200});
  const std::vector<std::pair<MemoryHost::Injection, std::string>> injections = {
      {inj(Call::seekEnd, Fault::other), marked},
      {inj(Call::seek, Fault::other, ack, 1), marked},
      {inj(Call::seek, Fault::sharing, ack, 2), marked.substr(0, 200)}};
  for (const auto& [injection, after] : injections) {
    MemoryHost h;
    tavik::Run r(h);
    h.addFile(ack, marked);
    h.inject(injection);
    AtReport at;
    EXPECT_EQ(raisedIn(
                  r, h, [&] { openChannel(r.files, "ACK.TXT", 3, ChannelMode::Append); }, at),
              badRecordNumber);
    EXPECT_TRUE(at.open3);
    EXPECT_EQ(at.handles, 1u);
    // The end of the run closed it.
    EXPECT_EQ(h.openHandles(), 0u);
    EXPECT_EQ(h.file(ack)->data, after);
  }
}

TEST_F(Channels, CharacterDevice) {
  host.addFile("C:\\BBS\\NUL", "").device = true;
  ASSERT_EQ(open("nul", 4, ChannelMode::Append), 0);
  const Channel* c = findChannel(files, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->device);
  EXPECT_EQ(c->bufferSize, deviceBufferSize);
  EXPECT_EQ(callsOf(Call::setRawTransfer), 1);
  // A device is not positioned.
  EXPECT_EQ(callsOf(Call::seekEnd) + callsOf(Call::seek) + callsOf(Call::read), 0);
  closeChannel(files, 4);

  host.inject(inj(Call::setRawTransfer, Fault::other));
  EXPECT_EQ(open("NUL", 4, ChannelMode::Input), deviceIoError);
  EXPECT_EQ(atReport.channels, 0u);
  EXPECT_EQ(atReport.handles, 0u);
}

// The device names a mode accepts reach the host's devices: a channel with
// a 1-byte buffer, switched to raw transfer, without a name of its own.  A
// host without the device gives 68, a hardware failure its own row.
TEST_F(Channels, DeviceNamesReachTheHostsDevices) {
  struct Case {
    std::string name;
    ChannelMode mode;
    Device device;
  };
  const auto in = ChannelMode::Input;
  const auto app = ChannelMode::Append;
  const std::vector<Case> cases = {
      {"KYBD:", in, Device::keyboard},           {"COM1:", in, Device::serial1},
      {"com1:9600,n,8,1", app, Device::serial1}, {"COM2:", app, Device::serial2},
      {"Com2:x", in, Device::serial2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MemoryHost bare;
      tavik::Run r{bare};
      AtReport at;
      EXPECT_EQ(raisedIn(
                    r, bare, [&] { openChannel(r.files, c.name, 4, c.mode); }, at),
                deviceUnavailable);
      EXPECT_EQ(at.channels, 0u);
    }
    {
      // A host without devices: the name reaches none, and no open is made.
      MemoryHost h;
      h.addDevice(c.device);
      h.lack(MemoryHost::Part::devices);
      tavik::Run r{h};
      EXPECT_EQ(raised(r, [&] { openChannel(r.files, c.name, 4, c.mode); }), deviceUnavailable);
      EXPECT_TRUE(h.calls().empty());
    }
    {
      MemoryHost h;
      h.addDevice(c.device);
      h.inject(inj(Call::openDevice, Fault::deviceNotReady));
      {
        tavik::Run r{h};
        EXPECT_EQ(raised(r, [&] { openChannel(r.files, c.name, 4, c.mode); }), deviceTimeout);
      }
      tavik::Run r{h};
      EXPECT_EQ(raised(r, [&] { openChannel(r.files, c.name, 4, c.mode); }), 0);
      const Channel* channel = findChannel(r.files, 4);
      ASSERT_NE(channel, nullptr);
      EXPECT_TRUE(channel->device);
      EXPECT_EQ(channel->bufferSize, 1u);
      EXPECT_EQ(channel->resolvedName, "");
      EXPECT_EQ(channel->serialPort, c.device != Device::keyboard);
      ASSERT_FALSE(h.calls().empty());
      EXPECT_EQ(h.calls().back().call, Call::setRawTransfer);
      EXPECT_EQ(h.calls().back().name, MemoryHost::deviceFileName(c.device));
    }
  }
  // A device that cannot be switched to raw transfer is closed again before
  // the report.
  MemoryHost h;
  h.addDevice(Device::serial1);
  h.inject(inj(Call::setRawTransfer, Fault::other));
  tavik::Run r{h};
  AtReport at;
  EXPECT_EQ(raisedIn(
                r, h, [&] { openChannel(r.files, "COM1:", 4, ChannelMode::Append); }, at),
            deviceIoError);
  EXPECT_EQ(at.channels, 0u);
  EXPECT_EQ(at.handles, 0u);
}

// A serial port ends a printed line with CR alone, a byte at a time; the
// keyboard's bytes are read one at a time, 0x1A among them as data.
TEST_F(Channels, SerialPortLinesAndKeyboardInput) {
  host.addDevice(Device::serial2);
  host.addDevice(Device::keyboard, std::string("AB\x1A,C\r", 6));
  ASSERT_EQ(open("COM2:", 3, ChannelMode::Append), 0);
  beginPrint(files, 3);
  printText(files, "OK");
  printLineEnd(files);
  EXPECT_EQ(data(MemoryHost::deviceFileName(Device::serial2)), "OK\r");
  EXPECT_EQ(host.writeSizes(MemoryHost::deviceFileName(Device::serial2)),
            (std::vector<std::size_t>{1, 1, 1}));
  ASSERT_EQ(open("KYBD:", 1, ChannelMode::Input), 0);
  std::string item;
  readItem(files, 1, item);
  EXPECT_EQ(item, "AB\x1A");
  readItem(files, 1, item);
  EXPECT_EQ(item, "C");
}

TEST_F(Channels, AppendLocksBeforePositioning) {
  host.addFile(ack, "old");
  ASSERT_EQ(open("ACK.TXT", 3, ChannelMode::Append), 0);
  std::vector<Call> order;
  for (const auto& c : host.calls()) {
    if (c.call == Call::lock || c.call == Call::seekEnd) order.push_back(c.call);
  }
  EXPECT_EQ(order, (std::vector<Call>{Call::lock, Call::seekEnd}));
}

// Where one line of 83 bytes lands, and what the file holds once the
// channel is closed.
TEST_F(Channels, AppendPositioning) {
  struct Case {
    std::string what;
    std::optional<std::string> before;
    std::string after;
  };
  const std::string last300 = fileWithMarks(300, {299});
  const std::string early300 = fileWithMarks(300, {10});
  const std::string edge300 = fileWithMarks(300, {172});
  const std::string outside300 = fileWithMarks(300, {171});
  const std::string two200 = fileWithMarks(200, {100, 190});
  const std::string mark50 = fileWithMarks(50, {20});
  const std::string plain1000 = fileWithMarks(1000, {});
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, line},
      {"empty file", "", line},
      {"mark is the last byte", last300, last300.substr(0, 299) + line},
      {"mark before the window", early300, early300 + line},
      {"mark at the window's first byte", edge300, edge300.substr(0, 172) + line},
      {"mark just before the window", outside300, outside300 + line},
      {"two marks, bytes after the line are cut", two200, two200.substr(0, 100) + line},
      {"line runs past the old end", mark50, mark50.substr(0, 20) + line},
      {"no mark", plain1000, plain1000 + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    tavik::Run r(h);
    Files& f = r.files;
    if (c.before) h.addFile(ack, *c.before);
    openChannel(f, "ACK.TXT", 3, ChannelMode::Append);
    EXPECT_EQ(findChannel(f, 3)->append.bufferedCount, 0);
    beginPrint(f, 3);
    printText(f, lineText());
    printLineEnd(f);
    closeChannel(f, 3);
    ASSERT_TRUE(h.exists(ack));
    EXPECT_EQ(h.file(ack)->data, c.after);
    EXPECT_EQ(h.writeSizes(ack), std::vector<std::size_t>{line.size()});
    std::size_t read = 0;
    for (const auto& call : h.calls()) {
      if (call.call == Call::read) read += call.moved;
    }
    EXPECT_LE(read, 128u);
    EXPECT_EQ(h.openHandles(), 0u);
    // Text that starts at a mark cuts the file there before the write, and
    // from then on writes go to the end; the line is committed before the
    // close.  A file without a mark in the window is never cut.
    std::vector<Call> order;
    for (const auto& call : h.calls()) {
      if (call.call == Call::write || call.call == Call::setLength ||
          call.call == Call::writeAtEnd || call.call == Call::commit || call.call == Call::close)
        order.push_back(call.call);
    }
    std::vector<Call> want = {Call::writeAtEnd, Call::write, Call::commit, Call::close};
    const bool atMark = c.before && c.after.size() != c.before->size() + line.size();
    if (atMark) want.insert(want.begin(), Call::setLength);
    EXPECT_EQ(order, want);
  }
}

// Closing writes only what the channel holds: no mark, no cut, no commit
// when nothing was written, nothing at all for Input.  (Opening at a mark
// has cut the file there already.)
TEST_F(Channels, ClosingAddsNothing) {
  const std::string marked = fileWithMarks(200, {100});
  host.addFile(ack, marked);
  host.addFile("C:\\BBS\\LOG.TXT", "x y\r\n");
  ASSERT_EQ(open("ACK.TXT", 3, ChannelMode::Append), 0);
  ASSERT_EQ(open("LOG.TXT", 2, ChannelMode::Input), 0);
  EXPECT_EQ(data(ack), marked.substr(0, 100));
  const int cuts = callsOf(Call::setLength);
  closeChannel(files, 3);
  closeChannel(files, 2);
  EXPECT_EQ(data(ack), marked.substr(0, 100));
  EXPECT_EQ(data("C:\\BBS\\LOG.TXT"), "x y\r\n");
  EXPECT_EQ(callsOf(Call::write) + callsOf(Call::commit) + callsOf(Call::setLength) - cuts, 0);
  EXPECT_EQ(host.openHandles(), 0u);

  // Numbers that are not open are skipped without a call.
  const std::size_t before = host.calls().size();
  closeChannel(files, 3);
  closeChannel(files, 200);
  closeAllChannels(files);
  EXPECT_EQ(host.calls().size(), before);
}

TEST_F(Channels, CloseAllClosesInOpeningOrder) {
  host.addFile("C:\\BBS\\A", "");
  host.addFile("C:\\BBS\\B", "");
  host.addFile("C:\\BBS\\C", "");
  ASSERT_EQ(open("A", 5, ChannelMode::Input), 0);
  ASSERT_EQ(open("B", 2, ChannelMode::Append), 0);
  ASSERT_EQ(open("C", 9, ChannelMode::Input), 0);
  closeAllChannels(files);
  std::vector<std::string> closed;
  for (const auto& c : host.calls()) {
    if (c.call == Call::close) closed.push_back(c.name);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"C:\\BBS\\A", "C:\\BBS\\B", "C:\\BBS\\C"}));
  EXPECT_TRUE(files.channels.empty());
  EXPECT_EQ(host.openHandles(), 0u);
}

// A failure while closing an Append channel that holds one line: the channel
// is gone before the error arrives, and the file is back where the line
// started (unless taking it back fails too).
TEST_F(Channels, FailureWhileClosing) {
  struct Case {
    std::string what;
    std::string before;
    std::vector<MemoryHost::Injection> injections;
    int error;
    std::string after;
  };
  const std::string old = "old\r\n";
  const std::string marked = fileWithMarks(200, {100});
  const std::vector<Case> cases = {
      {"write refused", old, {inj(Call::write, Fault::other)}, pathFileAccessError, old},
      {"write sharing", old, {inj(Call::write, Fault::sharing)}, permissionDenied, old},
      {"short write, the rest taken",
       old,
       {inj(Call::write, Fault::none, ack, 1, 40)},
       0,
       old + line},
      {"short write",
       old,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40)},
       diskFull,
       old},
      {"short write, take-back refused",
       old,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40),
        inj(Call::setLength, Fault::other)},
       diskFull,
       old + line.substr(0, 40)},
      {"disk full", old, {inj(Call::write, Fault::noSpace)}, diskFull, old},
      {"close refused", old, {inj(Call::close, Fault::other)}, pathFileAccessError, old + line},
      {"close sharing", old, {inj(Call::close, Fault::sharing)}, permissionDenied, old + line},
      {"commit refused", old, {inj(Call::commit, Fault::hardware)}, deviceIoError, old},
      {"commit finds the disk full", old, {inj(Call::commit, Fault::noSpace)}, diskFull, old},
      {"short write after a mark",
       marked,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40)},
       diskFull,
       marked.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    tavik::Run r(h);
    Files& f = r.files;
    h.addFile(ack, c.before);
    for (const auto& i : c.injections) h.inject(i);
    openChannel(f, "ACK.TXT", 3, ChannelMode::Append);
    beginPrint(f, 3);
    printText(f, lineText());
    printLineEnd(f);
    AtReport at;
    EXPECT_EQ(raisedIn(
                  r, h, [&] { closeChannel(f, 3); }, at),
              c.error);
    EXPECT_FALSE(at.open3);
    EXPECT_EQ(at.handles, 0u);
    EXPECT_EQ(h.file(ack)->data, c.after);
  }
}

// The failing channel is gone when its error is raised and the others are
// still open; the end of the run that the raise runs closes them.
// Another process appends to the target without the lock while the line is
// printed: the line goes after its bytes, never over them, and a line that
// cannot be written whole is not taken back over them either.
TEST_F(Channels, AnotherWriterAtTheEndIsNeverOverwritten) {
  struct Case {
    std::string what;
    std::string before;
    std::vector<MemoryHost::Injection> injections;
    int error;
    std::string after;  // "N" stands for the other writer's bytes
  };
  const std::string marked = fileWithMarks(200, {100});
  const std::vector<Case> cases = {
      {"plain target", "old\r\n", {}, 0, "old\r\nN" + line},
      {"cut at a mark first", marked, {}, 0, marked.substr(0, 100) + "N" + line},
      {"short write: the other's bytes stay, and so does the part",
       "old\r\n",
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40)},
       diskFull,
       "old\r\nN" + line.substr(0, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    tavik::Run r(h);
    Files& f = r.files;
    h.addFile(ack, c.before);
    for (const auto& i : c.injections) h.inject(i);
    openChannel(f, "ACK.TXT", 3, ChannelMode::Append);
    h.addFile(ack, h.file(ack)->data + "N");
    beginPrint(f, 3);
    printText(f, lineText());
    printLineEnd(f);
    EXPECT_EQ(raised(r, [&] { closeChannel(f, 3); }), c.error);
    EXPECT_EQ(h.file(ack)->data, c.after);
  }
}

// A file that grows between the read of its last 128 bytes and the cut at
// their mark is not cut: what was appended stays, and the new text goes
// after it.  A file that stays as it was is cut.
TEST_F(Channels, FileThatGrewSinceItsWindowIsNotCut) {
  const std::string marked = fileWithMarks(200, {100});
  for (const bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "grows" : "stays");
    MemoryHost h;
    tavik::Run r(h);
    Files& f = r.files;
    h.addFile(ack, marked);
    bool appended = false;
    h.afterEachCall([&](const MemoryHost::LoggedCall& call) {
      if (!grows || appended || call.call != Call::read || call.name != ack) return;
      appended = true;
      h.addFile(ack, h.file(ack)->data + "N");
    });
    openChannel(f, "ACK.TXT", 3, ChannelMode::Append);
    beginPrint(f, 3);
    printText(f, lineText());
    printLineEnd(f);
    EXPECT_EQ(raised(r, [&] { closeChannel(f, 3); }), 0);
    EXPECT_EQ(h.file(ack)->data, grows ? marked + "N" + line : marked.substr(0, 100) + line);
  }
}

// A missing target is looked up again, and created, under a lock on its
// directory; another run that made it meanwhile is found then, and its
// file is appended to.  The lock is let go whatever happens.
TEST_F(Channels, MissingTargetIsCreatedUnderTheDirectoryLock) {
  struct Case {
    std::string what;
    bool madeMeanwhile;
    std::vector<MemoryHost::Injection> injections;
    int error;
    std::vector<Call> calls;
    bool hostHasLocks = true;
  };
  const std::vector<Case> cases = {
      {"created here",
       false,
       {},
       0,
       {Call::openReadWrite, Call::lockDirectory, Call::openReadWrite, Call::create,
        Call::openReadWrite}},
      {"made by another run meanwhile",
       true,
       {},
       0,
       {Call::openReadWrite, Call::lockDirectory, Call::openReadWrite}},
      {"lock held elsewhere",
       false,
       {inj(Call::lockDirectory, Fault::sharing)},
       permissionDenied,
       {Call::openReadWrite, Call::lockDirectory}},
      {"create refused",
       false,
       {inj(Call::create, Fault::accessDenied)},
       pathFileAccessError,
       {Call::openReadWrite, Call::lockDirectory, Call::openReadWrite, Call::create}},
      // A host whose names have one spelling each looks up and creates the
      // same way, without the lock.
      {"created on a host without directory locks",
       false,
       {},
       0,
       {Call::openReadWrite, Call::openReadWrite, Call::create, Call::openReadWrite},
       false},
      {"create refused on a host without directory locks",
       false,
       {inj(Call::create, Fault::accessDenied)},
       pathFileAccessError,
       {Call::openReadWrite, Call::openReadWrite, Call::create},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    if (!c.hostHasLocks) h.lack(MemoryHost::Part::directoryLocks);
    tavik::Run r(h);
    for (const auto& i : c.injections) h.inject(i);
    if (c.madeMeanwhile) {
      h.afterEachCall([&](const MemoryHost::LoggedCall& call) {
        if (call.call == Call::lockDirectory) h.addFile(ack, "theirs\r\n");
      });
    }
    EXPECT_EQ(raised(r, [&] { openChannel(r.files, "ACK.TXT", 3, ChannelMode::Append); }), c.error);
    std::vector<Call> calls;
    for (const auto& call : h.calls()) {
      if (call.call == Call::openReadWrite || call.call == Call::lockDirectory ||
          call.call == Call::create)
        calls.push_back(call.call);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(h.heldDirectoryLocks(), 0);
    if (c.madeMeanwhile) {
      EXPECT_EQ(h.file(ack)->data, "theirs\r\n");
    }
  }
}

TEST_F(Channels, CloseAllStopsAtAFailureWithThatChannelGone) {
  host.addFile(ack, "");
  host.addFile("C:\\BBS\\LOG.TXT", "");
  ASSERT_EQ(open("ACK.TXT", 3, ChannelMode::Append), 0);
  ASSERT_EQ(open("LOG.TXT", 1, ChannelMode::Input), 0);
  printLine(3);
  host.inject(inj(Call::write, Fault::other));
  bool open1 = false;
  EXPECT_EQ(raised(
                run, [&] { closeAllChannels(files); },
                [&] {
                  atReport.open3 = findChannel(files, 3) != nullptr;
                  open1 = findChannel(files, 1) != nullptr;
                }),
            pathFileAccessError);
  EXPECT_FALSE(atReport.open3);
  EXPECT_TRUE(open1);
  EXPECT_TRUE(files.channels.empty());
  EXPECT_EQ(host.openHandles(), 0u);
}

// A statement longer than the buffer reaches the file in one write, when the
// channel closes: nothing at all is written while it is printed.  A refused
// write loses the whole text; a short one goes on with the rest, and what
// was taken is taken back when the disk takes no more.
TEST_F(Channels, LongTextGoesOutInOneWrite) {
  const std::string text(1500, 'p');
  struct Case {
    std::string what;
    std::vector<MemoryHost::Injection> injections;
    int error;
    std::string after;
    std::vector<std::size_t> writes;
  };
  const std::vector<Case> cases = {
      {"written whole", {}, 0, "old" + text, {1500}},
      {"refused", {inj(Call::write, Fault::other)}, pathFileAccessError, "old", {1500}},
      {"short, then the rest",
       {inj(Call::write, Fault::none, ack, 1, 700)},
       0,
       "old" + text,
       {1500, 800}},
      {"short, then no room",
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 700)},
       diskFull,
       "old",
       {1500, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    tavik::Run r(h);
    Files& f = r.files;
    h.addFile(ack, "old");
    for (const auto& i : c.injections) h.inject(i);
    openChannel(f, "ACK.TXT", 3, ChannelMode::Append);
    beginPrint(f, 3);
    EXPECT_EQ(raised(r, [&] { printText(f, text); }), 0);
    EXPECT_TRUE(h.writeSizes(ack).empty());
    EXPECT_EQ(raised(r, [&] { closeChannel(f, 3); }), c.error);
    EXPECT_EQ(h.openHandles(), 0u);
    EXPECT_EQ(h.file(ack)->data, c.after);
    EXPECT_EQ(h.writeSizes(ack), c.writes);
  }
}

}  // namespace
}  // namespace tavik
