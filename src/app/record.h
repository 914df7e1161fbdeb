// How --record writes the uploader into the log: one line of two items that
// item input gives back byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// Why a name cannot be written so that reading gives it back unchanged, or
// nothing when it can.
std::optional<std::string_view> recordRefusal(std::string_view name);

// The item as written: the name in double quotes, or as it is when it holds
// a double quote (and so cannot be quoted).  For a name recordRefusal
// accepts.
std::string itemText(std::string_view name);

// What goes before the pair so that it starts a line of its own, given the
// last (up to two) bytes of the log's text: nothing after a line end or a
// comma, a CR LF after anything else.  A line ended by LF alone is followed
// by CR CR LF: the LF's own step drops one CR, and the next ends the item.
std::string_view separatorAfter(std::string_view tail);

// The longest name that is recorded: its item, with the opening quote, stays
// below the 32,767 bytes that item input refuses.
inline constexpr std::size_t maxRecordedName = 32765;

}  // namespace tavik
