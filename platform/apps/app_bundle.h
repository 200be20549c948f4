// What the suite reads of an application bundle ("<name>.app" folder with
// Contents/Info.plist) and of a desktop entry ("<id>.desktop" file): identity,
// names, the program to start and the icon files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hvx::platform::apps {

// The string members of the top-level dictionary of an XML property list.
// A file that cannot be read or parsed gives an empty map.
std::map<std::string, std::string> read_property_list(const std::filesystem::path& file);

// "<bundle>/Contents/Info.plist".
std::map<std::string, std::string> read_info_dictionary(const std::filesystem::path& bundle);

// The <integer> elements, in order, of the array under `key` in the top-level dictionary of an
// XML property list; other elements of the array are skipped. Empty when the file cannot be read
// or parsed, or the key is missing or holds no array.
std::vector<long long> read_property_list_integers(const std::filesystem::path& file, const std::string& key);

struct desktop_entry {
  bool valid = false;        // a readable file with a "[Desktop Entry]" group
  std::string type;          // "Type"
  std::string name;          // "Name"
  std::map<std::string, std::string> localized_names;  // "Name[<locale>]" by locale
  std::string exec;          // "Exec", escapes resolved
  std::string icon;          // "Icon"
  bool hidden = false;       // "Hidden": the entry counts as deleted
  bool no_display = false;   // "NoDisplay"
};

desktop_entry read_desktop_entry(const std::filesystem::path& file);

// True for a desktop entry that stands for an application a user can start.
bool is_application_entry(const desktop_entry& entry);

// The locale-specific Name that best fits the language list ("de-DE,en"), else Name.
std::string localized_name(const desktop_entry& entry, const std::string& languages);

// The arguments of an "Exec" value: quoting resolved, field codes expanded
// (%c the name, %k the entry's file, %i the icon option) or dropped (%f %F %u
// %U and the deprecated ones). Empty when the value is malformed.
std::vector<std::string> exec_arguments(const desktop_entry& entry, const std::filesystem::path& file);
// With documents put where its file and URL codes stand (see launch_command).
std::vector<std::string> exec_arguments(const desktop_entry& entry, const std::filesystem::path& file,
                                        const std::vector<std::string>& documents);

enum class app_kind { none, bundle, desktop_entry };

// A bundle folder ends with ".app"; a desktop entry file with ".desktop".
app_kind kind_of(const std::filesystem::path& path);

// The bundle identifier: CFBundleIdentifier of a bundle, the desktop file id
// (the file name without ".desktop") of a desktop entry.
std::string identifier_of(const std::filesystem::path& app);

// The absolute program and arguments that start the application; empty when
// it has none that exists and may be executed.
std::vector<std::string> launch_command(const std::filesystem::path& app);

// The same, opening documents (each one argument) with launch arguments: a
// bundle's program gets the documents, then the arguments; a desktop entry's
// Exec gets the first document at %f or %u, all of them at %F or %U, or
// without such a code the documents after its own words; the arguments last.
std::vector<std::string> launch_command(const std::filesystem::path& app, const std::vector<std::string>& documents,
                                        const std::vector<std::string>& arguments);

}  // namespace hvx::platform::apps
