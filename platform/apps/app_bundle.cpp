// Application bundles and desktop entries; see app_bundle.h.
#include "platform/apps/app_bundle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>

namespace hvx::platform::apps {
namespace {

// Turns an application, given as a bundle folder or a desktop entry file, into an identifier and a
// ready argument list. kind_of picks the route by the name alone. For a bundle, next_tag and
// element_text cut the property list into elements, and walk_root_dictionary hands them to
// callbacks that filter by depth and type. For a desktop entry, read_desktop_entry undoes the
// value escapes first, and exec_arguments then resolves quoting and field codes, in that order.
// Both routes meet in launch_command, which gives an empty list unless the program is an
// executable file.
constexpr const char* bundle_extension = ".app";
constexpr const char* desktop_extension = ".desktop";
constexpr const char* desktop_group = "[Desktop Entry]";

// A file that cannot be opened gives the same empty text as an empty file, so the parsers below
// need no error path of their own: they simply find nothing.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The leading byte carries the length and the top bits, each following byte six more bits. 0x20AC
// takes the third branch: 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC. A code of 0x110000 or more
// appends nothing.
void append_utf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// XML character data with its five named and the numeric references resolved.
std::string xml_text(const std::string& raw) {
  std::string out;
  // A single pass, so resolved text is not resolved again: "&amp;lt;" gives "&lt;", not "<".
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t end = raw.find(';', i);
    // An ampersand with no semicolon after it is no reference; the rest is kept as it stands.
    if (end == std::string::npos) return out + raw.substr(i);
    std::string name = raw.substr(i + 1, end - i - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      append_utf8(out, std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
    } else {
      // An unknown name is copied whole, with its ampersand and semicolon.
      out += raw.substr(i, end - i + 1);
    }
    // Leaves i on the semicolon, which the loop's increment then steps over.
    i = end;
  }
  return out;
}

struct xml_tag {
  std::string name;
  bool closing = false;
  bool empty = false;  // "<true/>"
  size_t begin = 0;    // of "<"
  size_t end = 0;      // after ">"
};

// The next element tag from pos, skipping declarations, comments and doctype.
bool next_tag(const std::string& text, size_t pos, xml_tag& tag) {
  for (;;) {
    size_t open = text.find('<', pos);
    if (open == std::string::npos) return false;
    // Comments are tested before other "<!" markup because they may contain ">": in "<!-- a > b
    // -->" the first ">" is not the end.
    if (text.compare(open, 4, "<!--") == 0) {
      size_t close = text.find("-->", open);
      if (close == std::string::npos) return false;
      pos = close + 3;
      continue;
    }
    size_t close = text.find('>', open);
    if (close == std::string::npos) return false;
    if (text[open + 1] == '?' || text[open + 1] == '!') {
      pos = close + 1;
      continue;
    }
    std::string inner = text.substr(open + 1, close - open - 1);
    tag = xml_tag{};
    tag.begin = open;
    tag.end = close + 1;
    if (!inner.empty() && inner.front() == '/') {
      tag.closing = true;
      inner.erase(0, 1);
    }
    // For "<true/>" the slash is still at the end of inner here; it must go before the name is
    // cut, or the name would be "true/".
    if (!inner.empty() && inner.back() == '/') {
      tag.empty = true;
      inner.pop_back();
    }
    // Attributes are cut off with the first blank, so <plist version="1.0"> is named "plist".
    tag.name = inner.substr(0, inner.find_first_of(" \t\r\n"));
    return true;
  }
}

// The character data of an element whose start tag ends at pos; pos moves past its end tag.
bool element_text(const std::string& text, const std::string& name, size_t& pos, std::string& out) {
  // Meant for elements without children: the text runs to the first matching end tag, and markup
  // in between would be taken as text. When there is no end tag, pos and out stay as they were.
  std::string end_tag = "</" + name + ">";
  size_t end = text.find(end_tag, pos);
  if (end == std::string::npos) return false;
  out = xml_text(text.substr(pos, end - pos));
  pos = end + end_tag.size();
  return true;
}

// Desktop-entry value escapes: \s \n \t \r \\.
std::string unescape_value(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the end of the value has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (raw[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so that a later stage such as split_exec still sees
      // it.
      default: out += '\\'; out += raw[i];
    }
  }
  return out;
}

std::string trim_blanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // The carriage return counts as a blank at the end only; it is what getline leaves of a line
  // that ends in CR LF.
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool is_executable_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The file type matters because access with X_OK also succeeds on a folder that may be searched.
  // Passing ec makes a failed lookup false instead of an exception.
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// Resolves a program name without a folder through PATH, as the shell would.
std::filesystem::path find_program(const std::string& program) {
  // A name with a slash is returned unchecked, so the caller has to test that it can be executed;
  // launch_command does.
  if (program.find('/') != std::string::npos) return program;
  const char* search = std::getenv("PATH");
  std::stringstream folders(search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH element, which a shell reads as the current folder, is passed over.
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return {};
}

// Splits an Exec value into words; false on an unterminated quote.
bool split_exec(const std::string& value, std::vector<std::string>& words) {
  std::string word;
  // Kept apart from word being empty, so that a quoted empty string ("") still yields an argument.
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Inside quotes a backslash escapes only the quote, backtick, dollar and backslash; outside it
    // is an ordinary character. Quotes need not span a whole word: a"b c"d becomes the one word ab
    // cd.
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < value.size() && std::string("\"`$\\").find(value[i + 1]) != std::string::npos) {
        word += value[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = true;
    } else {
      word += c;
    }
  }
  if (quoted) return false;
  if (in_word) words.push_back(word);
  return true;
}

// One element below the top-level dictionary of a property list (keys are consumed).
struct plist_value {
  // The references point at the walker's own variables and hold only during the visit; a visitor
  // copies what it wants to keep.
  const std::optional<std::string>& key;  // the root entry's key it lies under
  size_t depth;                            // 1: a root entry's own value; more: inside its containers
  const std::string& parent;               // the innermost container: "dict" or "array"
  const std::string& name;                 // "string", "integer", "true", an empty "array", ...
  const std::string& text;                 // its character data
};

// Walks the elements below the top-level dictionary of an XML property list; true when that
// dictionary ended properly.
bool walk_root_dictionary(const std::string& text, const std::function<void(const plist_value&)>& visit) {
  xml_tag tag;
  size_t pos = 0;
  std::vector<std::string> containers;  // entered, the root dictionary first
  bool in_root = false;
  std::optional<std::string> key;  // of the root entry being read
  while (next_tag(text, pos, tag)) {
    pos = tag.end;
    // The plist element only wraps the root, so neither its start nor its end tag counts as a
    // container.
    if (tag.name == "plist") continue;
    if ((tag.name == "dict" || tag.name == "array") && !tag.empty) {
      if (tag.closing) {
        if (containers.empty()) return false;
        containers.pop_back();
        // The outermost container has closed. If it was an array, in_root was never set and the
        // walk counts as failed.
        if (containers.empty()) return in_root;  // end of the root dictionary
        // Back at root level, the key has been used up. While the container was open the key
        // stayed set, so for key A holding an array of integers each one is visited with key A,
        // depth 2 and parent "array".
        if (containers.size() == 1) key.reset();  // end of a root entry's container
      } else {
        // Only the outermost container can be the root; a dictionary inside a root array does not
        // set in_root.
        if (containers.empty() && tag.name == "dict") in_root = true;
        containers.push_back(tag.name);
      }
      continue;
    }
    if (tag.closing || !in_root) continue;
    std::string content;
    // This moves pos past the end tag, so the next search starts behind the element. An empty
    // element has no end tag to look for and keeps empty content.
    if (!tag.empty && !element_text(text, tag.name, pos, content)) return false;
    // Only the root's keys are taken here. A key inside a nested dictionary goes to the visitor as
    // an element named "key".
    if (containers.size() == 1 && tag.name == "key") {
      key = content;
      continue;
    }
    visit({key, containers.size(), containers.back(), tag.name, content});
    // One key serves one value; a second value without a key of its own is visited with none.
    if (containers.size() == 1) key.reset();
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> read_property_list(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  walk_root_dictionary(read_text(file), [&](const plist_value& value) {
    // emplace keeps the first value when a key occurs twice.
    if (value.depth == 1 && value.key && value.name == "string") values.emplace(*value.key, value.text);
  });
  return values;
}

std::vector<long long> read_property_list_integers(const std::filesystem::path& file, const std::string& key) {
  std::vector<long long> values;
  bool whole = walk_root_dictionary(read_text(file), [&](const plist_value& value) {
    if (value.depth != 2 || value.key != key || value.parent != "array" || value.name != "integer") return;
    std::string digits = trim_blanks(value.text);
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not reset it on success, so an old
    // error has to be cleared first.
    errno = 0;
    long long number = std::strtoll(digits.c_str(), &end, 10);
    // The whole text must be a number in range: "12x" stops before the end and is skipped, as is
    // empty text.
    if (!digits.empty() && end == digits.c_str() + digits.size() && errno == 0) values.push_back(number);
  });
  // A list cut short by a broken file could pass for a complete one, so it is dropped altogether.
  return whole ? values : std::vector<long long>{};
}

std::map<std::string, std::string> read_info_dictionary(const std::filesystem::path& bundle) {
  return read_property_list(bundle / "Contents" / "Info.plist");
}

desktop_entry read_desktop_entry(const std::filesystem::path& file) {
  desktop_entry entry;
  std::stringstream lines(read_text(file));
  std::string line;
  bool in_group = false;
  while (std::getline(lines, line)) {
    std::string trimmed = trim_blanks(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Any other header ends the group, which keeps the Name and Exec of a later group from
      // overwriting these. valid, once set, stays set.
      in_group = trimmed == desktop_group;
      entry.valid = entry.valid || in_group;
      continue;
    }
    if (!in_group) continue;
    // Splits at the first equals sign only, so a value may contain more of them.
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim_blanks(trimmed.substr(0, equals));
    // Blanks are trimmed before the escapes are resolved, so a leading or trailing \s survives as
    // a real space.
    std::string value = unescape_value(trim_blanks(trimmed.substr(equals + 1)));
    if (key == "Type") entry.type = value;
    else if (key == "Name") entry.name = value;
    else if (key == "Exec") entry.exec = value;
    else if (key == "Icon") entry.icon = value;
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key == "NoDisplay") entry.no_display = value == "true";
    else if (key.rfind("Name[", 0) == 0 && key.back() == ']') {
      // For "Name[de]", 8 characters long, substr(5, 2) gives "de": five go for the prefix and one
      // for the bracket at the end.
      entry.localized_names[key.substr(5, key.size() - 6)] = value;
    }
  }
  return entry;
}

bool is_application_entry(const desktop_entry& entry) {
  return entry.valid && entry.type == "Application" && !entry.hidden && !entry.no_display;
}

std::string localized_name(const desktop_entry& entry, const std::string& languages) {
  std::stringstream list(languages);
  std::string language;
  while (std::getline(list, language, ',')) {
    // "de-DE" is written "de_DE" in entries; try the full locale, then the language.
    for (auto& c : language) c = c == '-' ? '_' : c;
    auto it = entry.localized_names.find(language);
    // For "de_DE" this looks up "de". Without an underscore find gives npos, and the same full
    // text is looked up again.
    if (it == entry.localized_names.end()) it = entry.localized_names.find(language.substr(0, language.find('_')));
    // An empty translation counts as missing, and the next language in the list gets its turn.
    if (it != entry.localized_names.end() && !it->second.empty()) return it->second;
  }
  return entry.name;
}

std::vector<std::string> exec_arguments(const desktop_entry& entry, const std::filesystem::path& file) {
  return exec_arguments(entry, file, {});
}

std::vector<std::string> exec_arguments(const desktop_entry& entry, const std::filesystem::path& file,
                                        const std::vector<std::string>& documents) {
  std::vector<std::string> words;
  if (!split_exec(entry.exec, words)) return {};
  std::vector<std::string> arguments;
  // Set once a document code has stood as a word of its own. Later codes then add nothing, and the
  // documents are not appended at the end either.
  bool placed = false;
  for (const auto& word : words) {
    // The icon code becomes two arguments or none, so it is accepted only as a whole word; inside
    // a longer word it falls to the unknown codes below.
    if (word == "%i") {
      if (!entry.icon.empty()) {
        arguments.push_back("--icon");
        arguments.push_back(entry.icon);
      }
      continue;
    }
    // A document is one argument: never split, never joined to other text.
    if (word == "%f" || word == "%u") {
      // A single-document code takes the first document and leaves out the rest.
      if (!placed && !documents.empty()) arguments.push_back(documents.front());
      placed = true;
      continue;
    }
    if (word == "%F" || word == "%U") {
      if (!placed) arguments.insert(arguments.end(), documents.begin(), documents.end());
      placed = true;
      continue;
    }
    // Expansion comes after splitting, so a name with spaces put in for %c stays within one
    // argument. A word that is just an unused code, such as %d, disappears; in a longer word only
    // the code is removed.
    std::string expanded;
    bool dropped = false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%' || i + 1 == word.size()) {
        expanded += word[i];
        continue;
      }
      char code = word[++i];
      if (code == '%') expanded += '%';
      else if (code == 'c') expanded += entry.name;
      else if (code == 'k') expanded += file.string();
      else if (std::string("fFuUdDnNvm").find(code) != std::string::npos) dropped = word.size() == 2;
      else return {};  // an unknown field code makes the value invalid
    }
    if (!dropped) arguments.push_back(expanded);
  }
  if (!placed) arguments.insert(arguments.end(), documents.begin(), documents.end());
  return arguments;
}

app_kind kind_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    // The name must be longer than the suffix, so a file called just ".app" is no application.
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(bundle_extension)) return app_kind::bundle;
  if (ends(desktop_extension)) return app_kind::desktop_entry;
  return app_kind::none;
}

std::string identifier_of(const std::filesystem::path& app) {
  switch (kind_of(app)) {
    case app_kind::bundle: {
      auto info = read_info_dictionary(app);
      auto it = info.find("CFBundleIdentifier");
      return it == info.end() ? std::string() : it->second;
    }
    case app_kind::desktop_entry:
      // The stem drops only the last extension: "org.example.Viewer.desktop" gives
      // "org.example.Viewer". Hidden entries and those not of type Application have no identifier.
      return is_application_entry(read_desktop_entry(app)) ? app.stem().string() : std::string();
    case app_kind::none:
      break;
  }
  return {};
}

std::vector<std::string> launch_command(const std::filesystem::path& app) { return launch_command(app, {}, {}); }

std::vector<std::string> launch_command(const std::filesystem::path& app, const std::vector<std::string>& documents,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (kind_of(app) == app_kind::bundle) {
    auto info = read_info_dictionary(app);
    auto it = info.find("CFBundleExecutable");
    // Without a usable CFBundleExecutable the folder's own name serves: "Viewer.app" looks for
    // "Viewer".
    std::string name = it != info.end() && !it->second.empty() ? it->second : app.stem().string();
    // The executable must stay inside the bundle's MacOS folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    auto program = app / "Contents" / "MacOS" / name;
    if (!is_executable_file(program)) return {};
    command.push_back(program.string());
    command.insert(command.end(), documents.begin(), documents.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }
  if (kind_of(app) != app_kind::desktop_entry) return {};
  auto entry = read_desktop_entry(app);
  if (!is_application_entry(entry)) return {};
  command = exec_arguments(entry, app, documents);
  // An empty list means a malformed or empty Exec value; front below needs at least one word.
  if (command.empty()) return {};
  auto program = find_program(command.front());
  // Both tests are needed, since find_program returns a name with a slash without looking at it.
  if (program.empty() || !is_executable_file(program)) return {};
  command.front() = program.string();
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace hvx::platform::apps
