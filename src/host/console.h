// The seam's console and process part: the console tests, what a report and
// the command line write, the wait for a key, and the end of the process.
// See host.h for the seam as a whole.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavik {

// The two standard streams that a command-line answer writes to.
enum class Stream : std::uint8_t { output, error };

// The first half of every reported address on a host that has no load
// address to show.
inline constexpr std::uint16_t fixedCodeBase = 0x1F4A;

class Console {
 public:
  virtual ~Console() = default;

  // Whether standard input and standard output are the console.  The run
  // asks once, at start-up.
  virtual bool inputIsConsole() = 0;
  virtual bool outputIsConsole() = 0;
  // Writes one character to standard output; a character that cannot be
  // written is dropped.
  virtual void writeOutput(char c) = 0;
  // Writes the whole of `text` to the stream, as it is, in one call of the
  // system where it takes it whole, so that the text of another process
  // writing to the same file or pipe does not come between its bytes (a call
  // that takes only part goes on with the rest); false when the system
  // refuses some of it.  For the command line's own answers (usage, version,
  // diagnostics) and for a report that does not go to the console.
  virtual bool writeText(Stream stream, std::string_view text) = 0;
  // Waits a short, fixed time.
  virtual void pause() = 0;
  // Throws away keys typed so far, then waits for one key, without echo.
  virtual void discardKeysAndWaitForKey() = 0;

  // The first half of every reported address: on DOS the paragraph the
  // program's code was loaded at, elsewhere fixedCodeBase.
  virtual std::uint16_t codeBase() = 0;
  // Ends the process.
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace tavik
