// The seam's start-up part, which only DOS has: the system's version test
// and the extended break setting.  See host.h for the seam as a whole.
#pragma once

#include <cstdint>

namespace tavik {

class StartUp {
 public:
  // What the operating system's start-up test found: fit to run, too old to
  // run or say anything, or too old, with a report.
  enum class SystemCheck : std::uint8_t { supported, endSilently, requiresNewerSystem };
  virtual SystemCheck checkSystem() = 0;

  // Saves the break setting and switches it off; restoreBreakChecking puts
  // the saved setting back (nothing when none was saved).
  virtual void switchOffBreakChecking() = 0;
  virtual void restoreBreakChecking() = 0;

 protected:
  // Never destroyed through the part (see FileSystem's destructor).
  ~StartUp() = default;
};

}  // namespace tavik
