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

// After a failed check: the unpacked bundle goes, and the one it was to
// replace (if any) comes back to its place.
void put_back(const install_layout& layout) {
  auto const bundle = layout.applications / kSuiteBundle;
  auto const& aside = layout.aside;
  std::error_code ec;
  std::filesystem::remove_all(bundle, ec);
  if (ec) {
    say("cannot remove the unpacked suite " + bundle.string() + ": " + ec.message());
    return;
  }
  if (!stands(aside)) {
    say("the new suite is not whole and is removed; no suite was installed before");
    return;
  }
  if (::rename(aside.c_str(), bundle.c_str()) != 0) {
    say("the new suite is not whole; the suite it was to replace cannot be put back from " + aside.string() + ": " +
        std::strerror(errno));
    return;
  }
  say("the new suite is not whole; the suite it was to replace is put back");
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

bool write_program_table(const install_layout& layout) {
  nlohmann::json programs = nlohmann::json::object();
  auto const bundle = layout.applications / kSuiteBundle;
  for (auto const& row : kPrograms) {
    auto const path = bundle / row.path;
    std::string const hash = file_sha256(path);
    if (hash.empty()) continue;  // not part of this payload
    programs[row.identifier] = {{"path", path.string()}, {"sha256", hash}};
  }
  return install_file(layout.program_table, nlohmann::json{{"programs", programs}}.dump(2) + "\n");
}

bool install_deployment_files(const install_layout& layout) {
  auto const folder = layout.resources / deployment_resources;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return true;
  for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    if (!install_file(layout.deployment / entry.path().filename(), read_text(entry.path()))) return false;
  }
  return !ec;
}

// The entry starts the suite's program at log-in; a user's earlier choice
// not to (Hidden=true) stays.
bool install_autostart_entry(const install_layout& layout) {
  auto const target = layout.autostart / kAutostartEntry;
  std::string entry = "[Desktop Entry]\nType=Application\nName=Cadro\nComment=Starts Cadro when you log in\nExec=" +
                      (layout.applications / kSuiteBundle / "Contents" / "MacOS" / "Cadro").string() +
                      "\nTerminal=false\n";
  std::istringstream old(read_text(target));
  for (std::string line; std::getline(old, line);) {
    if (line == "Hidden=true") entry += "Hidden=true\n";
  }
  return install_file(target, entry);
}

bool put_keenframe(const install_layout& layout) {
  auto const archive = layout.resources / keenframe_archive;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(archive, ec)) return true;  // a payload without the daemon
  auto const bundle = layout.applications / kKeenframeBundle;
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

bool install_units(const install_layout& layout) {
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
      if (!install_file(target, placed_unit(read_text(unit), layout))) return false;
      (std::string(kind) == "system" ? system_units : user_units).push_back(unit.filename().string());
    }
  }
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
    if (!run({"systemctl", "daemon-reload"})) return false;
    auto command = std::vector<std::string>{"systemctl", "--no-block", "restart"};
    command.insert(command.end(), system_units.begin(), system_units.end());
    if (!run(command)) return false;
  }
  return true;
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
  auto const bundle = layout.applications / kSuiteBundle;
  auto const& aside = layout.aside;
  std::error_code ec;
  if (stands(aside)) {
    // An earlier installation ended before its check: what it set aside is
    // the last whole suite, and what stands in its place is not.
    std::filesystem::remove_all(bundle, ec);
    if (ec) {
      say("cannot remove the unfinished suite " + bundle.string() + ": " + ec.message());
      return 1;
    }
    tell("an earlier installation did not finish; the suite it set aside stays aside");
  } else if (stands(bundle)) {
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
      say("cannot set the installed suite aside: " + std::string(std::strerror(errno)));
      return 1;
    }
    tell("the installed suite is set aside until the new one is whole");
  }
  // The payload is unpacked into the Applications folder, which a fresh machine may lack.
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
  if (!verify(layout.applications, layout.resources / payload_list)) {
    put_back(layout);
    return 1;
  }
  auto const& aside = layout.aside;
  if (stands(aside)) {
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    if (ec) say("cannot remove the replaced suite " + aside.string() + ": " + ec.message());
    tell("the new suite stands; the suite it replaces is removed");
  } else {
    tell("the new suite stands");
  }
  seal(bundle);
  if (!write_program_table(layout)) return 1;
  if (!install_deployment_files(layout)) return 1;
  if (!install_autostart_entry(layout)) return 1;
  if (!put_keenframe(layout)) return 1;
  if (!install_units(layout)) return 1;
  return 0;
}

}  // namespace hvx::installer::helper
