#pragma once
// Text as the tool prints it for people to read. Stored texts, file names and error messages
// may hold control characters; written to a terminal raw, an escape sequence can clear the
// screen or move the cursor, and a carriage return or line feed can make one hit look like
// several; a bidirectional control can reorder what follows it on the line, so that a stored
// text fakes another column or hit. Such characters are written as visible escapes instead
// (JSON output escapes them by its own rules and does not pass through here). The window's
// status line shows texts through here too.

#include <string>
#include <string_view>

#include "tessary-base/error.h"

namespace tessary::base {

// `text` with every C0 control character and DEL written as \n, \r, \t or \xNN, every C1
// control character (U+0080 to U+009F) as \u{NN}, every bidirectional embedding, override and
// isolate control (U+202A to U+202E, U+2066 to U+2069) as \u{NNNN}, and every byte that is not
// part of valid UTF-8 as \xNN. Everything else, backslashes included, is kept.
std::string printable(std::string_view text);

// The error's chain as Error::debug_string renders it, each message made printable.
std::string printable_chain(const tessary::base::Error& error);

}  // namespace tessary::base
