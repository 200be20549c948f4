// The updater's machine jobs; see platform_specific.h.
#include "updater/platform_specific.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/util/log.h"
#include "common/util/strings.h"
#include "platform/folders.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::elevated {

namespace {

using hvx::protocol::Result;

// Switches the start at log-in by editing the autostart entry as text, and passes installer
// launches on to installers_. A request to the autolaunch route reaches on_autolaunch, which reads
// the whole file, has switch_autostart work out the new text in memory and puts it in place by a
// rename. When reading, editing or writing fails, the request ends with an error and the old entry
// stands.
constexpr char group_header[] = "[Desktop Entry]";
constexpr char hidden_line[] = "Hidden=true";

std::string trim(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// The key and value of an entry line, or nothing for a comment or group line.
std::optional<std::pair<std::string, std::string>> key_value(const std::string& line) {
  auto const t = trim(line);
  if (t.empty() || t[0] == '#' || t[0] == '[') return std::nullopt;
  // Split at the first '=' only, so "Exec=a b=c" gives the key "Exec" and the value "a b=c".
  auto eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
}

// The whole entry: a regular file, not through a link.
bool read_entry(const std::filesystem::path& file, std::string& text) {
  // O_NONBLOCK keeps the open from hanging on a FIFO put at this path; fstat then turns away
  // whatever is not a regular file before a byte is read.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// A new file beside the entry, flushed, then renamed over it: readers see
// the old or the new entry, never a part.
bool write_entry(const std::filesystem::path& file, const std::string& text) {
  auto const temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + hvx::util::random_uuid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The mode given to open is narrowed by the umask (077 would leave 0600), so it is set again on
  // the descriptor.
  bool ok = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop would never end.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed even after an earlier
  // failure.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::filesystem::path autostart_entry() { return hvx::platform::autostart_folder() / autostart_entry_name; }

std::optional<autostart_change> switch_autostart(const std::string& text, bool start_at_login) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Where the desktop entry group starts and ends, and its Hidden line.
  std::optional<std::size_t> header, hidden;
  std::size_t end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto const t = trim(lines[i]);
    if (!t.empty() && t[0] == '[') {
      // The next group header after the desktop entry's ends the scan, so a Hidden line in a later
      // group is not taken for this one.
      if (header) {
        end = i;
        break;
      }
      if (t == group_header) header = i;
      continue;
    }
    auto kv = key_value(lines[i]);
    if (header && kv && kv->first == "Hidden") hidden = i;
  }
  if (!header) return std::nullopt;
  // hidden is set only for a line that key_value could parse, so its result is there to
  // dereference. The value must be exactly "true": "Hidden=false" counts as not hidden, and
  // switching off overwrites that line.
  bool const is_hidden = hidden && key_value(lines[*hidden])->second == "true";
  autostart_change change;
  if (start_at_login && is_hidden) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*hidden));
    change.added = true;
  } else if (!start_at_login && !is_hidden) {
    if (hidden) {
      lines[*hidden] = hidden_line;
    } else {
      // Goes in before the next group, or at the end of the text if there is none. With the header
      // at 0, a Name line at 1 and another group at 2, it lands at index 2 and still belongs to
      // the desktop entry.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), hidden_line);
    }
    change.removed = true;
  }
  for (auto const& line : lines) change.text += line + "\n";
  return change;
}

platform_specific_mac::platform_specific_mac() {
  add_get_set(autolaunch_path, member_handler(&platform_specific_mac::on_autolaunch),
              std::make_shared<hvx::protocol::util::BoolValue>());
}

// The route's handler is a member function, so the route goes before the members are destroyed.
platform_specific_mac::~platform_specific_mac() { remove_routes(); }

launch_result platform_specific_mac::launch_installer(const hvx::protocol::updates::AppUpdate& update,
                                                      const std::filesystem::path& installer) {
  return installers_.launch(update, installer);
}

hvx::router::request::status platform_specific_mac::on_autolaunch(std::shared_ptr<hvx::router::request> r) {
  hvx::util::log_info("[elevated] configuring autolaunch\n");
  hvx::protocol::util::BoolValue value;
  if (!r->get_payload(value)) return r->complete(Result::INVALID_ARG, autolaunch_texts::wrong_format);
  auto const file = autostart_entry();
  std::string text;
  std::optional<autostart_change> change;
  // The text is parsed only after a complete read; an empty file fails here as well, having no
  // group header.
  if (!read_entry(file, text) || !(change = switch_autostart(text, value.value()))) {
    return r->complete(Result::FAULTED, autolaunch_texts::load_failed);
  }
  if (change->added) hvx::util::log_info("[elevated] RunAtLoad entry added\n");
  if (change->removed) hvx::util::log_info("[elevated] RunAtLoad entry removed\n");
  if (!write_entry(file, change->text)) return r->complete(Result::FAULTED, autolaunch_texts::save_failed);
  return r->complete_success();
}

}  // namespace hvx::elevated
