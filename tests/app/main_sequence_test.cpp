#include "app/main_sequence.h"

#include <gtest/gtest.h>

#include "common/raise.h"
#include "expected_report.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

const std::string config = "C:\\BBS\\TAVIK.CFG";
const std::string log = "C:\\BBS\\UPLOAD.LOG";
const std::string target = "C:\\BBS\\ACK.TXT";

// Another process removes the log after the configuration was read and
// before the log is opened: the open finds no file, and nothing is written.
TEST(MainSequence, LogRemovedBetweenConfigurationAndLog) {
  MemoryHost host;
  host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
  host.addFile(log, "JO,DOE\r\n");
  host.addFile(target, "old\r\n");
  host.afterEachCall([&](const MemoryHost::LoggedCall& call) {
    if (call.call == MemoryHost::Call::close && call.name == config) host.removeFile(log);
  });
  EXPECT_EQ(exitStatus([&] { runTavik(host); }), 1);
  EXPECT_EQ(host.output(), expectedReport("File not found", openLog));
  EXPECT_EQ(host.file(target)->data, "old\r\n");
  EXPECT_EQ(host.openHandles(), 0u);
}

}  // namespace
}  // namespace tavik
