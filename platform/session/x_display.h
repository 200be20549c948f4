// A console user's X display as root takes it over for a program of its own:
// only a local display (":N", ":N.S"), and only the entries of the user's
// authority file that serve it. Root opens what the user names once, without
// following a link, bounded, and hands its program a copy of its own, so the
// user can neither point root at a file the user cannot read nor stall it on
// a FIFO, a device or a huge file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace hvx::platform::session {

// Set by whoever starts a program for the console user without a display,
// to the reason it withheld one: the program's own log can then say why.
inline constexpr char display_withheld_variable[] = "CADRO_DISPLAY_WITHHELD";

// An authority file of a session holds a few entries; a larger one is refused.
inline constexpr std::size_t authority_file_limit = 64 * 1024;

// The display number of a local display name (":N" or ":N.S", N and S
// decimal numbers that fit an int), in its plain decimal form as the X
// library looks it up; nothing for any other form (a host, a protocol, a
// path, a number past an int).
std::optional<std::string> local_display_number(const std::string& display);

// The entries of the authority file that serve the local display on this
// machine (its number, or any number; the local family of this host's name,
// or the wild family), in the file's own form, ready to be written into a
// file of the caller's. The file counts only when it is a regular file owned
// by `owner` (not reached through a link, at most authority_file_limit
// bytes); it is opened once and read through that descriptor. Nothing, with
// the reason, when the display is no local one, the file is refused or
// malformed, or holds no entry for the display.
std::optional<std::string> authority_for_display(const std::string& file, uid_t owner, const std::string& display,
                                                 std::string& reason);

// Whether a server listens on the local display's socket (the abstract one
// or the one in /tmp/.X11-unix): a display that is there, whatever it makes
// of a client's authority.
bool display_listens(const std::string& display);

}  // namespace hvx::platform::session
