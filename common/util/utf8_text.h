// UTF-8 of outside text: made valid and nothing else (a byte that starts no well-formed sequence,
// an overlong form or a surrogate becomes U+FFFD; every other byte is kept), which device texts
// pass through before any protocol message carries them; made printable, which every log line
// and echo of outside text passes through; and one code point written as UTF-8. A library of
// its own without dependencies (cadro_utf8_text), so that every log of the suite, the system
// log and the framing daemon's included, can use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hvx::util {

// The length of the well-formed UTF-8 sequence at the start of bytes (its code
// point in code_point), 0 when there is none (RFC 3629: no overlong forms, no
// surrogates, at most U+10FFFF).
std::size_t utf8_sequence_length(std::string_view bytes, char32_t& code_point);

std::string valid_utf8(std::string_view bytes);

// Outside text made safe to echo to a peer, in the form every log line shows: valid UTF-8 (a
// byte that starts no well-formed sequence, an overlong form or a surrogate becomes U+FFFD),
// every control character (C0, DEL, C1) and the backslash escaped ("\n", "\r", "\t", "\\",
// else "\xHH" or "\u0085"), so that it stays on one line and cannot pass for log lines of its
// own. At most `limit` bytes of it are kept: a longer text is cut at a whole character below
// the limit and ends in "\u2026" (an ellipsis).
inline constexpr std::size_t printable_text_limit = 256;
std::string printable_text(std::string_view bytes, std::size_t limit = printable_text_limit);

// Outside text held to `limit` bytes for a log line, cut as printable_text cuts, and nothing
// else: the log shows every message printable itself (printable_line), so that text made
// printable before would show its escapes escaped once more.
std::string cut_text(std::string_view bytes, std::size_t limit = printable_text_limit);

// One message of a log as its line shows it: printable_text of the whole message, uncut, but for
// one final line feed, which is dropped (the log ends the line itself). Every log writer of the
// suite passes each message through it, so that no text a message carries, a path, a name or
// a peer's reason, can start a line of the log; a message written in several lines shows them
// as "\n" on one.
std::string printable_line(std::string_view message);

// Appends the code point's UTF-8 form (1 to 4 bytes); the caller gives a Unicode scalar value
// (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace hvx::util
