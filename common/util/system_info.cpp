// System queries on Linux; see system_info.h.
#include "common/util/system_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "common/util/detail/system_identity.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "platform/files.h"

namespace hvx::util {
namespace {

constexpr size_t serial_buffer = 64;
constexpr size_t machine_id_buffer = 512;
constexpr const char* blanks = " \t\r\n";

// First line of a small system file without surrounding blanks; false when unreadable.
bool read_identity_file(const std::filesystem::path& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  int rc = hvx::platform::read_all(fd, text);
  ::close(fd);
  if (rc != 0) return false;
  text.erase(std::min(text.find('\n'), text.size()));
  if (text.find_first_not_of(blanks) != std::string::npos) out = trim(text, blanks);  // trim keeps an all-blank text
  return true;
}

std::string language_tag(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  for (char& c : locale) {
    if (c == '_') c = '-';
  }
  return locale;
}

std::string plist_string(const std::string& plist, const char* key) {
  std::regex pattern(std::string("<key>") + key + "</key>\\s*<string>([^<]*)</string>");
  std::smatch match;
  if (std::regex_search(plist, match, pattern)) return match[1].str();
  return {};
}

std::filesystem::path executable_of(pid_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
  return ec ? std::filesystem::path() : target;
}

}  // namespace

namespace detail {

std::string read_serial_number(const std::filesystem::path& serial_file) {
  std::string value;
  if (!read_identity_file(serial_file, value)) {
    log_error("get_serial_number: IOServiceGetMatchingService failure");
    return {};
  }
  if (value.empty()) {
    log_error("get_serial_number: IORegistryEntryCreateCFProperty failure");
    return {};
  }
  if (value.size() >= serial_buffer || !validate_utf8(value.data(), value.size()).valid) {
    log_error("get_serial_number: CFStringGetCString failure");
    return {};
  }
  return value;
}

std::string read_machine_id(const std::filesystem::path& uuid_file, const std::filesystem::path& machine_id_file) {
  std::string id;
  if ((read_identity_file(uuid_file, id) && !id.empty()) || (read_identity_file(machine_id_file, id) && !id.empty())) {
    return id.substr(0, machine_id_buffer - 1);
  }
  log_error("machine ID: IORegistryEntryFromPath failure");
  return {};
}

identity_files& identity_sources() {
  static identity_files files;
  return files;
}

}  // namespace detail

const std::string& serial_number() {
  static const std::string value = detail::read_serial_number(detail::identity_sources().serial);
  return value;
}

const std::string& machine_id() {
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] {
    const auto& files = detail::identity_sources();
    value = detail::read_machine_id(files.uuid, files.machine_id);
  });
  return value;
}

const os_record& os_info() {
  static std::once_flag once;
  static os_record value;
  std::call_once(once, [] {
    value.name = "linux";
    utsname names{};
    if (uname(&names) == 0) {
      int major = 0, minor = 0, patch = 0;
      std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
      value.version = format("%d.%d.%d", major, minor, patch);
    }
    value.architecture = architecture_name(detect_architecture());
  });
  return value;
}

int architecture_from_machine(const std::string& machine) {
  if (machine == "arm64" || machine == "aarch64") return architecture_arm64;
  if (machine == "x86_64") return architecture_x64;
  return 0;
}

int detect_architecture() {
  utsname names{};
  if (uname(&names) != 0) {
    log_info("uname failure\n");
    return 0;
  }
  return architecture_from_machine(names.machine);
}

std::string architecture_name(int code) {
  switch (code) {
    case architecture_x86: return "x86";
    case architecture_x64: return "x64";
    case architecture_arm32: return "arm32";
    case architecture_arm64: return "arm64";
    default: return {};
  }
}

bool is_os_at_least(int major, int minor, int patch) {
  int have[3] = {0, 0, 0};
  std::sscanf(os_info().version.c_str(), "%d.%d.%d", &have[0], &have[1], &have[2]);
  int want[3] = {major, minor, patch};
  for (int i = 0; i < 3; ++i) {
    if (have[i] != want[i]) return have[i] > want[i];
  }
  return true;
}

int32_t process_id() { return static_cast<int32_t>(getpid()); }

uint32_t effective_user_id() { return static_cast<uint32_t>(geteuid()); }

uint64_t thread_id() { return hvx::platform::current_thread_id(); }

std::tm local_time(std::time_t seconds) {
  if (seconds == 0) seconds = std::time(nullptr);
  std::tm result{};
  localtime_r(&seconds, &result);
  return result;
}

std::string preferred_languages() {
  std::vector<std::string> tags;
  const char* list = std::getenv("LANGUAGE");
  if (list != nullptr && *list != '\0') {
    std::stringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
      std::string tag = language_tag(entry);
      if (!tag.empty()) tags.push_back(tag);
    }
  }
  if (tags.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      std::string tag = language_tag(value);
      if (!tag.empty()) tags.push_back(tag);
      break;
    }
  }
  std::string joined;
  for (const auto& tag : tags) {
    if (!joined.empty()) joined += ',';
    joined += tag;
  }
  return joined;
}

std::filesystem::path bundle_of_executable(const std::filesystem::path& executable) {
  for (auto p = executable.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (ends_with(p.filename().string(), ".app")) return p;
  }
  return {};
}

bundle_info read_bundle_info(const std::filesystem::path& bundle) {
  bundle_info info;
  std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!in) return info;
  std::stringstream text;
  text << in.rdbuf();
  std::string plist = text.str();
  info.identifier = plist_string(plist, "CFBundleIdentifier");
  info.name = plist_string(plist, "CFBundleName");
  info.version = plist_string(plist, "CFBundleShortVersionString");
  info.build = plist_string(plist, "CFBundleVersion");
  return info;
}

std::string running_app_name(pid_t pid) {
  auto bundle = bundle_of_executable(executable_of(pid));
  if (!bundle.empty()) {
    std::string name = read_bundle_info(bundle).name;
    return name.empty() ? bundle.stem().string() : name;
  }
  std::string comm;
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
  std::getline(in, comm);
  return comm;
}

std::string running_app_version(pid_t pid) {
  auto bundle = bundle_of_executable(executable_of(pid));
  return bundle.empty() ? std::string() : read_bundle_info(bundle).version;
}

bool is_app_running(const std::string& bundle_id) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto bundle = bundle_of_executable(executable_of(static_cast<pid_t>(std::atoi(name.c_str()))));
    if (!bundle.empty() && read_bundle_info(bundle).identifier == bundle_id) return true;
  }
  return false;
}

namespace {
std::mutex& frontmost_mutex() {
  static std::mutex m;
  return m;
}
std::function<platform::application()>& frontmost_source() {
  static std::function<platform::application()> source;
  return source;
}
}  // namespace

platform::application frontmost_app() {
  std::function<platform::application()> source;
  {
    std::lock_guard<std::mutex> lock(frontmost_mutex());
    source = frontmost_source();
  }
  return source ? source() : platform::application{};
}

void set_frontmost_app_source(std::function<platform::application()> source) {
  std::lock_guard<std::mutex> lock(frontmost_mutex());
  frontmost_source() = std::move(source);
}

bool is_own_app_bundle(const std::string& path) {
  return to_lower(std::filesystem::path(path).filename().string()) == to_lower(paths::app_bundle_name);
}

}  // namespace hvx::util
