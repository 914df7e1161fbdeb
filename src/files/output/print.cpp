/*
 * Runs one print statement: beginPrint sets files.printTarget, the other calls write to that
 * channel, and printLineEnd clears it, so they must come in between.
 */
#include "files/output/print.h"

#include "runtime/run_time_error.h"

namespace tavik {

namespace {

constexpr std::uint8_t noWidthLimit = 255;

void writeLineEnd(Files& files) {
  writeByte(files, 0x0D);
  if (!files.printTarget->serialPort) writeByte(files, 0x0A);
}

}  // namespace

void beginPrint(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->mode == ChannelMode::Input) raiseError(badFileMode);
  files.printTarget = channel;
}

void printText(Files& files, std::string_view text) {
  const Channel& c = *files.printTarget;
  // An empty text writes nothing, a line end included.
  if (text.empty()) return;
  // Testing column against width first keeps a negative difference from turning into a huge size.
  // At width 80 and column 75, five bytes fit and six start a new line.
  if (c.print.outputWidth != noWidthLimit && c.print.outputColumn != 0 &&
      (text.size() >= 256 || c.print.outputColumn > c.print.outputWidth ||
       static_cast<std::size_t>(c.print.outputWidth - c.print.outputColumn) < text.size())) {
    // The text would run past the line's width: it starts a new line.
    writeLineEnd(files);
  }
  for (unsigned char b : text) writeByte(files, b);
}

void printSpaces(Files& files, std::int32_t count) {
  if (count <= 0) return;
  // At width 80, a count of 85 gives 5 spaces and 80 gives none; the width must not be zero.
  const std::int32_t run = count % files.printTarget->print.outputWidth;
  for (std::int32_t i = 0; i < run; ++i) writeByte(files, 0x20);
}

void printLineEnd(Files& files) {
  writeLineEnd(files);
  Channel& c = *files.printTarget;
  // Cleared before the flush, which can raise an error.
  files.printTarget = nullptr;
  if (c.device) flushWriteBuffer(files, c);
}

}  // namespace tavik
