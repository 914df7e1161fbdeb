// How --record writes the uploader into the log: one line of two items that
// item input gives back byte for byte, kept only when it does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/main_sequence.h"
#include "files/input/input.h"

namespace tavik {

// Why a name cannot be written so that reading gives it back unchanged, or
// nothing when it can.
std::optional<std::string_view> recordRefusal(std::string_view name);

// The item as written: the name in double quotes, or as it is when it holds
// a double quote (and so cannot be quoted).  For a name recordRefusal
// accepts.
std::string itemText(std::string_view name);

// What goes before the pair so that it starts an item of its own, given how
// the last item of the log ended: nothing after a comma or a line end, CR LF
// after an item that the end of the data ended, CR CR LF after line feeds at
// the end of an item (the first CR is dropped with them).  An open quote
// takes in whatever follows, and no separator helps.
std::string_view separatorFor(ItemEnd lastItemEnd);

// The longest name that is recorded: its item, with the opening quote, stays
// below the 32,767 bytes that item input refuses.
inline constexpr std::size_t maxRecordedName = 32765;

// The exit status of a --record that recorded nothing: the log could not
// give the pair back.
inline constexpr int exitNotRecorded = 3;

// Appends the uploader to the log, reads the log back through the same open
// file, and leaves in n the names of its last pair, the recorded ones.  When
// the pair does not read back, or could not, the log is left as it was, the
// reason goes to standard error, and the run ends with exitNotRecorded.
void recordAndScan(Run& run, Names& n, const Job& job);

}  // namespace tavik
