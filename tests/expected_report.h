// The report a run writes for an error with a location, built from its
// layout, for tests to compare standard output with.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/run.h"

namespace tavik {

inline std::string hex4(unsigned value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFFu);
  return digits;
}

inline std::string expectedReport(std::string_view message, StepLocation location) {
  return "\r\n" + std::string(message) + " in module TAVIK    at address " + hex4(fixedCodeBase) +
         ":" + hex4(location) + "\r\n";
}

}  // namespace tavik
