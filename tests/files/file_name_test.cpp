#include "files/file_name.h"

#include <gtest/gtest.h>

#include "host/memory_host.h"
#include "runtime/run_time_error.h"

namespace tavik {
namespace {

TEST(ResolveFileName, Placeholder) {
  MemoryHost host;
  EXPECT_EQ(resolveFileName(host, "Tavik.cfg").text, "C:\\BBS\\TAVIK.CFG");
}

}  // namespace
}  // namespace tavik
