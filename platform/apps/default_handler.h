// The default application of a URL (by its scheme) or of a file or folder
// path or file URL (by its content type), from the user's XDG mime-apps
// settings: the desktop entry file, or empty when there is none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvx::platform::apps {

std::filesystem::path default_application_for(const std::string& url_or_path);

// GLib starts threads of its own at a process's first lookup (the worker that follows the
// settings' changes, a D-Bus connection's), and ends the process when the system refuses one (a
// task limit reached). A program that must not end so has each lookup made by a child of its
// own: `program`, run with the lookup's command line, which hands it to answer_lookup_command
// before anything else. A child that fails (it ended for want of a thread, it could not be
// started) answers no application. Without a program set the lookups are made in-process.
void look_up_in_child(std::filesystem::path program);

// For the main function of a program that looks up in a child: the child's exit status once it
// has written its answer (the desktop entry file, or an empty line), when the command line is a
// lookup's; none otherwise.
std::optional<int> answer_lookup_command(int argc, char** argv);

}  // namespace hvx::platform::apps
