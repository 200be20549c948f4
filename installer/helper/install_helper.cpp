// The root side of an installation; see install_helper.h.
#include "installer/helper/install_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/util/bundle_aside.h"
#include "common/util/paths.h"
#include "installer/core/install_script.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace hvx::installer::helper {

namespace {

constexpr char payload_list[] = "Applications/Cadro.sha256";
constexpr char keenframe_archive[] = "HvxKeenframe.tgz";
constexpr char keenframe_list[] = "HvxKeenframe.sha256";
constexpr char deployment_resources[] = "deployment";
constexpr char unit_resources[] = "systemd";
constexpr char analytics_key[] = "analytics";
constexpr char installed_prefix[] = "/opt/";

// A fault, on standard error (the installer logs it when the installation fails).
void say(const std::string& text) { std::fprintf(stderr, "cadro-install-helper: %s\n", text.c_str()); }

// What became of the suite, on standard output (logged with a success).
void tell(const std::string& text) {
  std::fprintf(stdout, "cadro-install-helper: %s\n", text.c_str());
  std::fflush(stdout);
}

bool stands(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A bundle that an installation replaces: set aside beside its place while
// the new one is installed, renamed once more on its way out when the new
// one stands, so that a removal cut short is never taken for a bundle set
// aside.
struct replaced_bundle {
  std::filesystem::path place;
  std::filesystem::path aside;
  std::filesystem::path removed;
  const char* what;  // for the lines
};

replaced_bundle hidden_beside(const std::filesystem::path& place, std::filesystem::path aside, const char* what) {
  auto const name = place.filename().string();
  return {place, std::move(aside), place.parent_path() / ("." + name + ".replaced"), what};
}

replaced_bundle suite_bundle(const install_layout& layout) {
  return hidden_beside(layout.applications / kSuiteBundle, layout.aside, "suite");
}

replaced_bundle daemon_bundle(const install_layout& layout) {
  auto const place = layout.applications / kKeenframeBundle;
  return hidden_beside(place, place.parent_path() / ("." + std::string(kKeenframeBundle) + ".previous"),
                       "auto-framing daemon");
}

// Faults that leave the installation standing are told with its success,
// the only output the installer logs then.
bool remove_tree(const std::filesystem::path& path, const std::string& what,
                 void (*report)(const std::string&) = say) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) report("cannot remove " + what + " " + path.string() + ": " + ec.message());
  return !ec;
}

bool move(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& fault) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  say(fault + ": " + std::strerror(errno));
  return false;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The machine's files that finishing an installation changes, as they were
// before, so that an installation that fails leaves them so.
class file_journal {
 public:
  // Remembers what stands at the path, the first time it is about to change.
  void keep(const std::filesystem::path& target) {
    for (auto const& file : files_) {
      if (file.target == target) return;
    }
    kept_file file;
    file.target = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      file.kind = kept_file::none;
    } else if (S_ISREG(st.st_mode)) {
      file.kind = kept_file::regular;
      file.bytes = read_text(target);
      file.mode = st.st_mode & 07777;
    } else if (S_ISLNK(st.st_mode)) {
      file.kind = kept_file::symlink;
      std::error_code ec;
      file.link = std::filesystem::read_symlink(target, ec);
    } else {
      file.kind = kept_file::other;  // nothing writes over it
    }
    files_.push_back(std::move(file));
  }

  // Remembers the links below a folder before a command that makes links.
  void keep_links(const std::filesystem::path& folder) { links_.push_back({folder, links_below(folder)}); }

  // On a running systemd, a restore of units is followed by a reload.
  void reload_after_restore() { reload_ = true; }

  // Puts back what was kept, the last change first; false when something
  // could not be (each such file or link is said).
  bool restore() {
    bool whole = true;
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      auto const now = links_below(it->folder);
      for (auto const& [link, target] : now) {
        if (!it->links.count(link) && ::unlink(link.c_str()) != 0) {
          say("cannot remove the link " + link.string() + ": " + std::strerror(errno));
          whole = false;
        }
      }
      for (auto const& [link, target] : it->links) {
        auto const was = now.find(link);
        if (was != now.end() && was->second == target) continue;
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(target, link, ec);
        if (ec) {
          say("cannot put back the link " + link.string() + ": " + ec.message());
          whole = false;
        }
      }
    }
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      struct stat st {};
      bool const regular_now = ::lstat(it->target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      int error = 0;
      switch (it->kind) {
        case kept_file::none:
          if (regular_now && ::unlink(it->target.c_str()) != 0) error = errno;
          break;
        case kept_file::regular:
          error = hvx::platform::replace_file(it->target, it->bytes, it->mode);
          if (error == 0 && ::chmod(it->target.c_str(), it->mode) != 0) error = errno;
          break;
        case kept_file::symlink: {
          std::error_code ec;
          if (regular_now) std::filesystem::remove(it->target, ec);
          std::filesystem::create_symlink(it->link, it->target, ec);
          if (ec) error = ec.value();
          break;
        }
        case kept_file::other:
          break;
      }
      if (error != 0) {
        say("cannot put back " + it->target.string() + ": " + std::strerror(error));
        whole = false;
      }
    }
    if (reload_) {
      auto const outcome = hvx::installer::run_command({"systemctl", "daemon-reload"}, false);
      if (!outcome.success) say("systemctl daemon-reload failed: " + outcome.error);
    }
    return whole;
  }

 private:
  struct kept_file {
    std::filesystem::path target;
    enum { none, regular, symlink, other } kind = none;
    std::string bytes;
    mode_t mode = 0644;
    std::filesystem::path link;
  };
  struct kept_links {
    std::filesystem::path folder;
    std::map<std::filesystem::path, std::filesystem::path> links;
  };

  static std::map<std::filesystem::path, std::filesystem::path> links_below(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, std::filesystem::path> links;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (!it->is_symlink(link_ec)) continue;
      auto const target = std::filesystem::read_symlink(it->path(), link_ec);
      if (!link_ec) links[it->path()] = target;
    }
    return links;
  }

  std::vector<kept_file> files_;
  std::vector<kept_links> links_;
  bool reload_ = false;
};

// After a failed step: the machine's files as they were, the unpacked suite
// and daemon gone, and the ones set aside (if any) back in their places. The
// daemon goes first and comes back last, so that whenever the suite stands
// aside, so does the daemon it had.
void put_back(const install_layout& layout, file_journal& journal, const std::string& failure) {
  bool const files_back = journal.restore();
  auto const suite = suite_bundle(layout);
  auto const daemon = daemon_bundle(layout);
  if (!remove_tree(daemon.place, "the unpacked " + std::string(daemon.what))) return;
  if (!remove_tree(suite.place, "the unpacked " + std::string(suite.what))) return;
  bool const replaced = stands(suite.aside);
  for (auto const* bundle : {&suite, &daemon}) {
    if (stands(bundle->aside) &&
        !move(bundle->aside, bundle->place,
              failure + "; the suite it was to replace cannot be put back from " + bundle->aside.string())) {
      return;
    }
  }
  if (!replaced) {
    say(failure + " and is removed; no suite was installed before");
  } else if (files_back) {
    say(failure + "; the suite it was to replace is put back");
  } else {
    say(failure + "; the suite it was to replace could not be put back whole");
  }
}

// Writes a root-owned 0644 file whole or not at all.
bool install_file(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  int const error = hvx::platform::replace_file(target, bytes, 0644);
  if (error != 0) {
    say("cannot write " + target.string() + ": " + std::strerror(error));
    return false;
  }
  return true;
}

bool install_file(file_journal& journal, const std::filesystem::path& target, const std::string& bytes) {
  journal.keep(target);
  return install_file(target, bytes);
}

bool run(const std::vector<std::string>& command) {
  auto const outcome = hvx::installer::run_command(command, false);
  if (!outcome.success) {
    std::string line;
    for (auto const& word : command) line += (line.empty() ? "" : " ") + word;
    say(line + " failed: " + outcome.error);
  }
  return outcome.success;
}

// No one but the owner may change what the program table vouches for.
void seal(const std::filesystem::path& tree) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) ::chmod(it->path().c_str(), st.st_mode & 07755);
  }
  struct stat st {};
  if (::lstat(tree.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(tree.c_str(), st.st_mode & 07755);
}

bool verify(const std::filesystem::path& folder, const std::filesystem::path& list_file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(list_file, ec)) {
    say("the payload's list is missing: " + list_file.string());
    return false;
  }
  auto const faults = check_files(folder, read_text(list_file));
  for (auto const& fault : faults) say(fault);
  return faults.empty();
}

bool write_program_table(const install_layout& layout, file_journal& journal) {
  nlohmann::json programs = nlohmann::json::object();
  auto const bundle = layout.applications / kSuiteBundle;
  for (auto const& row : kPrograms) {
    auto const path = bundle / row.path;
    std::string const hash = file_sha256(path);
    if (hash.empty()) continue;  // not part of this payload
    programs[row.identifier] = {{"path", path.string()}, {"sha256", hash}};
  }
  return install_file(journal, layout.program_table, nlohmann::json{{"programs", programs}}.dump(2) + "\n");
}

bool install_deployment_files(const install_layout& layout, file_journal& journal) {
  auto const folder = layout.resources / deployment_resources;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return true;
  for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    if (!install_file(journal, layout.deployment / entry.path().filename(), read_text(entry.path()))) return false;
  }
  return !ec;
}

// The entry starts the suite's program at log-in; a user's earlier choice
// not to (Hidden=true) stays.
bool install_autostart_entry(const install_layout& layout, file_journal& journal) {
  auto const target = layout.autostart / kAutostartEntry;
  std::string entry = "[Desktop Entry]\nType=Application\nName=Cadro\nComment=Starts Cadro when you log in\nExec=" +
                      (layout.applications / kSuiteBundle / "Contents" / "MacOS" / "Cadro").string() +
                      "\nTerminal=false\n";
  std::istringstream old(read_text(target));
  for (std::string line; std::getline(old, line);) {
    if (line == "Hidden=true") entry += "Hidden=true\n";
  }
  return install_file(journal, target, entry);
}

bool carries_keenframe(const install_layout& layout) {
  std::error_code ec;
  return std::filesystem::is_regular_file(layout.resources / keenframe_archive, ec);
}

// The daemon that stood here stands aside; what stands in its place now is
// no installation's.
bool put_keenframe(const install_layout& layout) {
  auto const archive = layout.resources / keenframe_archive;
  if (!carries_keenframe(layout)) return true;  // a payload without the daemon
  auto const bundle = layout.applications / kKeenframeBundle;
  std::error_code ec;
  std::filesystem::remove_all(bundle, ec);
  if (ec) {
    say("cannot remove " + bundle.string() + ": " + ec.message());
    return false;
  }
  if (!run({"tar", "-C", layout.applications.string(), "--no-same-owner", "-xzf", archive.string()})) return false;
  if (!verify(layout.applications, layout.resources / keenframe_list)) return false;
  seal(bundle);
  return true;
}

// The unit with its programs where this installation put them.
std::string placed_unit(const std::string& text, const install_layout& layout) {
  std::string const prefix = layout.applications.string() + "/";
  if (prefix == installed_prefix) return text;
  std::string placed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto const at = line.find(installed_prefix);
    if (line.rfind("ExecStart=", 0) == 0 && at != std::string::npos) {
      line.replace(at, std::strlen(installed_prefix), prefix);
    }
    placed += line + "\n";
  }
  return placed;
}

bool install_units(const install_layout& layout, file_journal& journal) {
  std::vector<std::string> system_units;
  std::vector<std::string> user_units;
  for (auto const* kind : {"system", "user"}) {
    auto const folder = layout.resources / unit_resources / kind;
    std::error_code ec;
    std::vector<std::filesystem::path> units;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".service") units.push_back(entry.path());
    }
    std::sort(units.begin(), units.end());
    for (auto const& unit : units) {
      auto const target = layout.units_root / "etc" / "systemd" / kind / unit.filename();
      if (!install_file(journal, target, placed_unit(read_text(unit), layout))) return false;
      (std::string(kind) == "system" ? system_units : user_units).push_back(unit.filename().string());
    }
  }
  for (auto const* kind : {"system", "user"}) journal.keep_links(layout.units_root / "etc" / "systemd" / kind);
  std::vector<std::string> systemctl{"systemctl"};
  if (layout.under_cadro_root) systemctl.push_back("--root=" + layout.units_root.string());
  if (!system_units.empty()) {
    auto command = systemctl;
    command.push_back("enable");
    command.insert(command.end(), system_units.begin(), system_units.end());
    if (!run(command)) return false;
  }
  if (!user_units.empty()) {
    auto command = systemctl;
    command.insert(command.end(), {"--global", "enable"});
    command.insert(command.end(), user_units.begin(), user_units.end());
    if (!run(command)) return false;
  }
  // On a running system the new programs start now; the updater's unit
  // leaves this installer (its child) alone.
  std::error_code ec;
  if (!layout.under_cadro_root && std::filesystem::is_directory("/run/systemd/system", ec) && !system_units.empty()) {
    journal.reload_after_restore();
    if (!run({"systemctl", "daemon-reload"})) return false;
    auto command = std::vector<std::string>{"systemctl", "--no-block", "restart"};
    command.insert(command.end(), system_units.begin(), system_units.end());
    if (!run(command)) return false;
  }
  return true;
}

// Once every step has succeeded: what was set aside goes. The suite leaves
// its aside first, so that an installation that ends amid this is never
// taken for one that did not finish. An aside that cannot be renamed stays
// whole where it is: removed there, a removal cut short would leave half a
// suite under the name of one set aside. A payload without the daemon keeps
// the installed one; 1 when it cannot come back, since the new suite lacks
// it then, and 0 otherwise, what was not removed being only a leftover.
int remove_replaced(const install_layout& layout) {
  auto const suite = suite_bundle(layout);
  auto const daemon = daemon_bundle(layout);
  bool const replaced = stands(suite.aside);
  bool removed_whole = true;
  int status = 0;
  std::vector<std::pair<std::filesystem::path, std::string>> doomed;
  for (auto const* bundle : {&suite, &daemon}) {
    if (!stands(bundle->aside)) continue;
    if (bundle == &daemon && !carries_keenframe(layout)) {
      if (!move(daemon.aside, daemon.place,
                "cannot put the installed " + std::string(daemon.what) + " back from " + daemon.aside.string())) {
        status = 1;
      }
      continue;
    }
    std::string const what = "the replaced " + std::string(bundle->what);
    if (::rename(bundle->aside.c_str(), bundle->removed.c_str()) != 0) {
      tell("cannot rename " + what + " " + bundle->aside.string() + " to " + bundle->removed.filename().string() +
           " for its removal: " + std::strerror(errno) + "; it stays aside");
      removed_whole = false;
      continue;
    }
    doomed.emplace_back(bundle->removed, what);
  }
  for (auto const& [folder, what] : doomed) removed_whole = remove_tree(folder, what, tell) && removed_whole;
  if (!replaced) {
    tell("the new suite stands");
  } else if (removed_whole) {
    tell("the new suite stands; the suite it replaces is removed");
  } else {
    tell("the new suite stands; the suite it replaces could not be removed whole");
  }
  return status;
}

}  // namespace

install_layout layout_for(const std::filesystem::path& resources) {
  install_layout layout;
  layout.resources = resources;
  layout.applications = hvx::platform::applications_folder();
  layout.aside = hvx::util::paths::app_bundle_aside();
  layout.program_table = hvx::util::paths::shared_data_folder() / "programs.json";
  layout.deployment = hvx::util::paths::deployment_folder();
  layout.autostart = hvx::platform::autostart_folder();
  layout.admin_policy = hvx::util::paths::admin_policy_file();
  auto const root = hvx::platform::cadro_root();
  layout.under_cadro_root = root.has_value();
  layout.units_root = root ? *root : std::filesystem::path("/");
  return layout;
}

std::string file_sha256(const std::filesystem::path& file) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  char buffer[1 << 16];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (failed) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::vector<std::string> check_files(const std::filesystem::path& folder, const std::string& list) {
  std::vector<std::string> faults;
  std::istringstream lines(list);
  int number = 0;
  int files = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.empty()) continue;
    // "<64 hex>  <path>" (or " *<path>" in binary mode).
    bool const well_formed = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
                             line.find_first_not_of("0123456789abcdef") >= 64;
    std::string const name = well_formed ? line.substr(66) : std::string();
    bool leaves = name.empty() || name.front() == '/';
    for (auto const& part : std::filesystem::path(name)) leaves = leaves || part == "..";
    if (!well_formed || leaves) {
      faults.push_back("line " + std::to_string(number) + " of the payload's list is not a file of it");
      continue;
    }
    ++files;
    std::string const actual = file_sha256(folder / name);
    if (actual.empty()) {
      faults.push_back("missing: " + name);
    } else if (actual != line.substr(0, 64)) {
      faults.push_back("different: " + name);
    }
  }
  if (files == 0) faults.push_back("the payload's list names no file");
  return faults;
}

int set_aside(const install_layout& layout) {
  auto const suite = suite_bundle(layout);
  auto const daemon = daemon_bundle(layout);
  // What an earlier installation was removing once its suite stood.
  for (auto const* bundle : {&suite, &daemon}) {
    if (stands(bundle->removed)) remove_tree(bundle->removed, "the replaced " + std::string(bundle->what));
  }
  if (stands(suite.aside)) {
    // An earlier installation ended before it had finished: what it set
    // aside is the last whole suite (and its daemon, when it had one), and
    // what stands in the suite's place is not. A daemon in its place with
    // none aside is the whole old one that an earlier helper, which set
    // aside only the suite, left there, or one this helper was unpacking for
    // a suite that had none; the two look alike, and it joins the suite
    // aside, since removing the first would lose the daemon the old suite
    // runs with, while keeping the second leaves a bundle no unit starts.
    if (stands(daemon.aside)) {
      if (!remove_tree(daemon.place, "the unfinished " + std::string(daemon.what))) return 1;
    } else if (stands(daemon.place) &&
               !move(daemon.place, daemon.aside, "cannot set the installed " + std::string(daemon.what) + " aside")) {
      return 1;
    }
    if (!remove_tree(suite.place, "the unfinished " + std::string(suite.what))) return 1;
    tell("an earlier installation did not finish; the suite it set aside stays aside");
  } else {
    // A daemon aside without the suite: an installation set it aside and
    // ended before the suite, or put the suite back and ended before the
    // daemon (it is the one to keep); or it removed the suite it replaced
    // and ended before the daemon, whose new one then stands in its place.
    if (stands(daemon.aside) && stands(daemon.place) &&
        !remove_tree(daemon.aside, "the replaced " + std::string(daemon.what))) {
      return 1;
    }
    bool set = false;
    // The daemon first: the suite aside always has its daemon aside too.
    for (auto const* bundle : {&daemon, &suite}) {
      if (!stands(bundle->place)) continue;
      if (!move(bundle->place, bundle->aside, "cannot set the installed " + std::string(bundle->what) + " aside")) {
        return 1;
      }
      set = true;
    }
    if (set) tell("the installed suite is set aside until the new one is whole");
  }
  // The payload is unpacked into the Applications folder, which a fresh machine may lack.
  std::error_code ec;
  if (!std::filesystem::is_directory(layout.applications, ec)) {
    std::filesystem::create_directories(layout.applications, ec);
    ::chmod(layout.applications.c_str(), 0755);
  }
  return 0;
}

int analytics_off(const install_layout& layout) {
  nlohmann::json policy = nlohmann::json::object();
  std::error_code ec;
  if (std::filesystem::exists(layout.admin_policy, ec)) {
    policy = nlohmann::json::parse(read_text(layout.admin_policy), nullptr, false);
    if (!policy.is_object()) {
      // The administrator's file stays as it is.
      say(layout.admin_policy.string() + " is no JSON object; usage data is left as it was");
      return 1;
    }
  }
  policy[analytics_key] = false;
  return install_file(layout.admin_policy, policy.dump(2) + "\n") ? 0 : 1;
}

int finish(const install_layout& layout) {
  auto const bundle = layout.applications / kSuiteBundle;
  file_journal journal;
  // Run without the set-aside, the installed daemon is set aside here.
  auto const daemon = daemon_bundle(layout);
  if (stands(daemon.place) && !stands(daemon.aside) &&
      !move(daemon.place, daemon.aside, "cannot set the installed auto-framing daemon aside")) {
    return 1;
  }
  if (!verify(layout.applications, layout.resources / payload_list)) {
    put_back(layout, journal, "the new suite is not whole");
    return 1;
  }
  seal(bundle);
  if (!write_program_table(layout, journal) || !install_deployment_files(layout, journal) ||
      !install_autostart_entry(layout, journal) || !put_keenframe(layout) || !install_units(layout, journal)) {
    put_back(layout, journal, "the new suite cannot be installed");
    return 1;
  }
  return remove_replaced(layout);
}

}  // namespace hvx::installer::helper
