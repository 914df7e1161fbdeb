// Print output: one print statement writes text items, space runs and a line
// end to a channel, every byte through writeByte into the channel's buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/files.h"

namespace tavik {

// Starts a print statement on the channel: 52 for a number that names no
// open channel, 54 for an Input channel.
void beginPrint(Files& files, int number);
// Writes the text's bytes and nothing else.
void printText(Files& files, std::string_view text);
// Writes count modulo the line width spaces; a negative count writes none.
void printSpaces(Files& files, std::int32_t count);
// Writes the line end and ends the statement.
void printLineEnd(Files& files);

// Stores one byte in the buffer of the statement's channel, handing a full
// buffer to the operating system first.
inline void writeByte(Files& files, unsigned char b) {
  Channel& c = *files.printTarget;
  if (c.device && b == 0x1A) return;
  if (c.append.bufferedCount == c.bufferSize) flushWriteBuffer(files, c);
  c.buffer[c.append.bufferedCount++] = b;
  if (b == 0x0D) {
    c.print.outputColumn = 0;
  } else if (b >= 0x20) {
    ++c.print.outputColumn;
  }
}

}  // namespace tavik
