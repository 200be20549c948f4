// The installer's start; see installer_launch.h.
#include "updater/installer_launch.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/util/crypto.h"
#include "common/util/deployment.h"
#include "common/util/detail/openssl.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "platform/files.h"
#include "platform/session/console_user.h"
#include "platform/session/x_display.h"
#include "platform/owned_folder.h"
#include "updater/bundle_watch.h"
#include "updater/data_folders.h"

extern char** environ;

namespace hvx::elevated {

namespace {

using hvx::util::log_error;
using hvx::util::log_info;

// The whole regular file behind the descriptor; false when it is none.
bool read_all(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

bool verify_pss_sha512(const std::string& bytes, const std::vector<uint8_t>& signature) {
  auto key = hvx::util::detail::public_key_from_pem(hvx::util::deployment::read(installer_key_file));
  if (!key) return false;
  hvx::util::detail::md_ctx_ptr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha512(), nullptr, key.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha512()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

// No component may climb out of the folder.
bool is_plain_relative(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (auto const& part : std::filesystem::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The argument vector of the installer program.
std::vector<std::string> installer_arguments(const std::filesystem::path& program, const std::string& languages) {
  std::vector<std::string> argv{program.string()};
  if (!languages.empty()) {
    argv.push_back("-AppleLanguages");
    argv.push_back("(" + languages + ")");
  }
  argv.push_back("--update");
  return argv;
}

// While a folder stays in use, the keeper looks again at least this often
// (the ends of its users wake it sooner), and waits on at most this many of
// them at once.
constexpr int recheck_ms = 5000;
constexpr std::size_t most_watched = 256;

// A file as the kernel tells it apart from every other: by device and inode.
struct identity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const identity&) const = default;
};

// At most this many entries of one folder are looked at; an image holds a
// few dozen.
constexpr std::size_t most_entries = 1 << 16;

// Records the folder behind the descriptor and everything below it (folders
// not followed through links) as the folder of that index; takes the
// descriptor.
void record_below(int folder_fd, std::size_t index, std::map<identity, std::size_t>& owners, std::size_t& budget) {
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (budget == 0) break;
    --budget;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    owners.emplace(identity{st.st_dev, st.st_ino}, index);
    if (S_ISDIR(st.st_mode)) {
      int const child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) record_below(child, index, owners, budget);
    }
  }
  ::closedir(dir);
}

// Marks each of the folders that the process uses: what its working folder,
// its program and each open file are, looked up among the folders' files.
void mark_folders_used_by(int process_fd, const std::map<identity, std::size_t>& owners, std::vector<bool>& used) {
  auto const mark = [&](int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, 0) != 0) return;  // ended, or no such link (a zombie)
    auto const found = owners.find(identity{st.st_dev, st.st_ino});
    if (found != owners.end()) used[found->second] = true;
  };
  for (const char* name : {"cwd", "exe"}) mark(process_fd, name);
  int const fds = ::openat(process_fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return;
  DIR* dir = ::fdopendir(fds);
  if (dir == nullptr) {
    ::close(fds);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') mark(fds, entry->d_name);
  }
  ::closedir(dir);
}

// The folders (no links) directly in the folder of the descriptor.
std::vector<std::string> folder_names_in(int folder_fd) {
  std::vector<std::string> names;
  int unread = 0;
  for (auto const& name : hvx::platform::entry_names_at(folder_fd, unread)) {
    if (name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  return names;
}

// Removes a run's folder through the images folder's descriptor, nothing followed on the way.
void remove_run_folder(const std::filesystem::path& folder) {
  auto const volumes = hvx::updater::ready_data_subfolder({hvx::updater::data_folder_steps::volumes}, false);
  if (!volumes) return;
  int const error = hvx::platform::remove_entry_at(volumes.fd(), folder.filename().c_str());
  if (error != 0 && error != ENOENT) {
    log_error("[elevated] installer image folder cannot be removed [%s]: %s\n", folder.c_str(), std::strerror(error));
  }
}

void drain(int eventfd_fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(eventfd_fd, &count, sizeof count);
}

}  // namespace

std::map<std::filesystem::path, std::vector<pid_t>> processes_using(const std::vector<std::filesystem::path>& folders) {
  std::map<std::filesystem::path, std::vector<pid_t>> users;
  // The folders themselves may be named through a link; nothing below them is followed.
  std::map<identity, std::size_t> owners;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    int const fd = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) continue;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    owners.emplace(identity{st.st_dev, st.st_ino}, i);
    std::size_t budget = most_entries;
    record_below(fd, i, owners, budget);
  }
  // Without /proc nothing can be known unused: every folder counts as used.
  auto const unknown = [&] {
    for (auto const& folder : folders) users[folder];
    return users;
  };
  int const proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return unknown();
  DIR* dir = ::fdopendir(proc);
  if (dir == nullptr) {
    ::close(proc);
    return unknown();
  }
  pid_t const self = ::getpid();
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    pid_t const pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    int const process = ::openat(proc, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0) continue;
    std::vector<bool> used(folders.size(), false);
    mark_folders_used_by(process, owners, used);
    ::close(process);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (used[i]) users[folders[i]].push_back(pid);
    }
  }
  ::closedir(dir);
  return users;
}

namespace {

bool is_display_variable(const std::string& entry) {
  return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0 ||
         entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
}

// Only this updater tells the installer why it has no display.
bool is_withheld_reason(const std::string& entry) {
  std::string_view const name = hvx::platform::session::display_withheld_variable;
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// The authority entries in a new file of the run's folder, 0600; empty on failure.
std::filesystem::path write_authority_copy(const std::filesystem::path& folder, const std::string& entries) {
  auto const file = folder / authority_copy_name;
  descriptor out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  int const error = out.fd < 0 ? errno : hvx::platform::write_all(out.fd, entries);
  if (error != 0) {
    log_error("[elevated] the copy of the display authority cannot be written [%s]: %s\n", file.c_str(),
              std::strerror(error));
    return {};
  }
  return file;
}

}  // namespace

std::vector<std::string> installer_environment(const std::filesystem::path& folder) {
  std::string reason;
  auto const user = hvx::platform::session::active_console_user(&reason);
  std::vector<std::string> variables;
  // Where the installer gets no display, it is told why, for its own log.
  auto const tell_why = [&](const std::string& why) {
    std::string entry = hvx::platform::session::display_withheld_variable;
    entry += '=';
    entry += why;
    variables.push_back(std::move(entry));
  };
  auto const withheld = [&](const std::string& why) {
    log_error("[elevated] %s: the installer runs without a window\n", why.c_str());
    tell_why(why);
    return variables;
  };
  if (!user || user->display.empty()) {
    const char* own = ::getenv("DISPLAY");
    std::string const why = "no display of a console user (" + (user ? "the session has none" : reason) + ")";
    log_info("[elevated] %s: the installer keeps the updater's [%s]\n", why.c_str(), own ? own : "");
    for (char** at = environ; *at != nullptr; ++at) {
      if (!is_withheld_reason(*at)) variables.emplace_back(*at);
    }
    if (own == nullptr || *own == '\0') tell_why(why);
    return variables;
  }
  for (char** at = environ; *at != nullptr; ++at) {
    if (!is_display_variable(*at) && !is_withheld_reason(*at)) variables.emplace_back(*at);
  }
  auto const uid = std::to_string(user->uid);
  if (!hvx::platform::session::local_display_number(user->display)) {
    return withheld("the display [" + user->display + "] of the console user [" + uid +
                    "] is no local one (:N or :N.S)");
  }
  std::string entries;
  if (user->xauthority.empty()) {
    // The session names no authority (none, or a relative path). Without a
    // file of its own the X library would take $HOME/.Xauthority, which is
    // root's here: the installer gets an empty one, so it shows no cookie
    // at all to the display.
    log_info("[elevated] the console user [%s] names no authority for the display [%s]: the installer gets an empty "
             "one\n",
             uid.c_str(), user->display.c_str());
  } else {
    std::string why;
    auto const read = hvx::platform::session::authority_for_display(user->xauthority, user->uid, user->display, why);
    if (!read) {
      return withheld("the authority [" + user->xauthority + "] of the console user [" + uid + "] is refused (" + why +
                      ")");
    }
    entries = *read;
  }
  auto const copy = write_authority_copy(folder, entries);
  if (copy.empty()) return withheld("the installer's authority for the display [" + user->display + "] has no file");
  log_info("[elevated] installer on the display [%s] of the console user [%s] with %s\n", user->display.c_str(),
           uid.c_str(), entries.empty() ? "an empty authority" : "its authority");
  variables.push_back("DISPLAY=" + user->display);
  variables.push_back("XAUTHORITY=" + copy.string());
  return variables;
}

std::filesystem::path volumes_folder() { return hvx::util::paths::shared_data_folder() / "Volumes"; }

bool verify_installer_signature(int fd, const std::filesystem::path& program) {
  std::string bytes;
  if (!read_all(fd, bytes)) return false;
  auto const signature_file = program.string() + signature_suffix;
  descriptor sig{::open(signature_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  std::string text;
  if (sig.fd < 0 || !read_all(sig.fd, text)) {
    log_error("[elevated] installer signature missing [%s]\n", signature_file.c_str());
    return false;
  }
  std::vector<uint8_t> signature;
  if (!hvx::util::crypto::base64_decode(trimmed(text), signature) || !verify_pss_sha512(bytes, signature)) {
    log_error("[elevated] installer signature does not verify [%s]\n", program.c_str());
    return false;
  }
  return true;
}

bool check_installer_signature(const std::filesystem::path& installer) {
  if (installer.extension() == ".dmg") return true;
  descriptor fd{::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  return fd.fd >= 0 && verify_installer_signature(fd.fd, installer);
}

bool attach_image(const std::filesystem::path& image, const std::filesystem::path& mount_point) {
  descriptor in{::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log_error("[elevated] installer image cannot be opened [%s]\n", image.c_str());
    return false;
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return false;
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_all(reader.get());
  // Entry names are checked above and joined to the new folder, so the
  // written paths are absolute by design; no link is followed on the way.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_fd(reader.get(), in.fd, 65536) != ARCHIVE_OK) {
    log_error("[elevated] installer image is no archive [%s]: %s\n", image.c_str(),
              archive_error_string(reader.get()));
    return false;
  }
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    std::string const name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto const type = archive_entry_filetype(entry);
    if (!is_plain_relative(name) || archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      log_error("[elevated] installer image entry refused [%s]\n", name.c_str());
      return false;
    }
    archive_entry_set_pathname(entry, (mount_point / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      log_error("[elevated] installer image entry cannot be written [%s]: %s\n", name.c_str(),
                archive_error_string(writer.get()));
      return false;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int data = ARCHIVE_OK;
    while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        data = ARCHIVE_FATAL;
        break;
      }
    }
    if (data != ARCHIVE_EOF || archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      log_error("[elevated] installer image entry cannot be extracted [%s]\n", name.c_str());
      return false;
    }
  }
  if (rc != ARCHIVE_EOF) {
    log_error("[elevated] installer image cannot be read [%s]: %s\n", image.c_str(), archive_error_string(reader.get()));
    return false;
  }
  return archive_write_close(writer.get()) == ARCHIVE_OK;
}

installer_runs::installer_runs()
    : stop_(::eventfd(0, EFD_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The folders of earlier runs that nothing uses go before anything is
  // served; an installation of an earlier updater that still runs holds the
  // bundle watch from here on.
  sweep();
  start_keeper();
}

void installer_runs::start_keeper() {
  std::lock_guard lock(keeper_mutex_);
  if (keeper_.joinable()) return;
  try {
    keeper_ = std::thread([this] { keep(); });
  } catch (const std::system_error& e) {
    // Until it runs, each launch sweeps for itself and starts it again.
    if (!keeper_refused_) {
      log_error("[elevated] no thread for the keeper of the installer images (%s): the next launch starts it\n",
                e.what());
    }
    keeper_refused_ = true;
    return;
  }
  if (keeper_refused_) log_info("[elevated] the keeper of the installer images runs\n");
  keeper_refused_ = false;
}

installer_runs::~installer_runs() {
  if (stop_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
  }
  std::vector<std::thread> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& t : waiters) t.join();
  std::lock_guard keeper(keeper_mutex_);
  if (keeper_.joinable()) keeper_.join();
  if (wake_ >= 0) ::close(wake_);
  if (stop_ >= 0) ::close(stop_);
}

void installer_runs::hold_while_under_way() {
  bool const under_way = !launched_.empty() || !kept_.empty();
  if (under_way && !hold_) hold_ = std::make_unique<hvx::updater::bundle_watch_hold>();
  if (!under_way) hold_.reset();
}

std::vector<pid_t> installer_runs::sweep() {
  std::lock_guard sweeping(sweeping_);
  std::vector<std::filesystem::path> folders;
  std::set<std::filesystem::path> kept_before;
  // The images folder readied as it stands (nothing made): another user's entry in it or in its
  // place is removed and said, and only root's own run folders are looked at. A launch enters
  // its folder among the launched before it makes it, so none being made is listed here unmarked.
  std::vector<std::filesystem::path> listed;
  if (auto const volumes = hvx::updater::ready_data_subfolder({hvx::updater::data_folder_steps::volumes}, false)) {
    for (auto const& name : folder_names_in(volumes.fd())) {
      if (name.rfind(mount_prefix, 0) == 0) listed.push_back(volumes.path() / name);
    }
  }
  {
    std::lock_guard lock(mutex_);
    kept_before = kept_;
    for (auto const& folder : listed) {
      if (launched_.count(folder) == 0) folders.push_back(folder);
    }
  }
  std::vector<pid_t> users;
  std::set<std::filesystem::path> staying;
  if (!folders.empty()) {
    auto const used = processes_using(folders);
    for (auto const& folder : folders) {
      auto const found = used.find(folder);
      if (found == used.end()) {
        log_info("[elevated] installer image removed [%s]\n", folder.c_str());
        remove_run_folder(folder);
        continue;
      }
      if (kept_before.count(folder) == 0) {
        log_info("[elevated] installer image kept while in use [%s] (%zu processes)\n", folder.c_str(),
                 found->second.size());
      }
      staying.insert(folder);
      users.insert(users.end(), found->second.begin(), found->second.end());
    }
  }
  std::lock_guard lock(mutex_);
  kept_ = std::move(staying);
  hold_while_under_way();
  return users;
}

// Waits for the end of a user of a folder that stays (or of an installer of
// this process), then sweeps again.
void installer_runs::keep() {
  for (;;) {
    auto const users = sweep();
    std::vector<pollfd> watched{{stop_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (pid_t pid : users) {
      if (watched.size() >= most_watched) break;
      int const fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    }
    bool staying = false;
    {
      std::lock_guard lock(mutex_);
      staying = !kept_.empty();
    }
    int const timeout = staying ? recheck_ms : -1;
    int n = 0;
    do {
      n = ::poll(watched.data(), watched.size(), timeout);
    } while (n < 0 && errno == EINTR);
    for (std::size_t i = 2; i < watched.size(); ++i) ::close(watched[i].fd);
    if (n < 0 || (watched[0].revents & POLLIN)) return;
    if (watched[1].revents & POLLIN) drain(wake_);
  }
}

launch_result installer_runs::launch(const hvx::protocol::updates::AppUpdate& update,
                                     const std::filesystem::path& installer) {
  bool const image = installer.extension() == ".dmg";
  start_keeper();
  // One installation at a time: two install scripts would work on one
  // bundle. An installer of this process, or any process using the folder of
  // an earlier run (an installer or a script that outlived its updater), is one.
  sweep();
  auto const folder = volumes_folder() / (std::string(mount_prefix) + hvx::util::random_uuid());
  {
    std::lock_guard lock(mutex_);
    auto const& busy = !launched_.empty() ? launched_ : kept_;
    if (!busy.empty()) {
      log_error("[elevated] an installation runs [%s]: no further installer is started\n", busy.begin()->c_str());
      return launch_result::installation_runs;
    }
    // Until its installer has ended the folder is this process's, kept from the keeper.
    launched_.insert(folder);
    hold_while_under_way();
  }
  auto const release = [&] {
    std::lock_guard lock(mutex_);
    launched_.erase(folder);
    hold_while_under_way();
  };
  auto const fail = [&](launch_result result) {
    remove_run_folder(folder);
    release();
    return result;
  };
  // Every run has a folder: the image's files, and the copy of the display authority; made in the
  // images folder as readied now, through its descriptor.
  auto const volumes = hvx::updater::ready_data_subfolder({hvx::updater::data_folder_steps::volumes}, true);
  if (!volumes || ::mkdirat(volumes.fd(), folder.filename().c_str(), 0700) != 0) {
    log_error("[elevated] mount point cannot be made [%s]\n", folder.c_str());
    release();
    return launch_result::could_not_start;
  }
  std::filesystem::path program = installer;
  if (image) {
    if (!attach_image(installer, folder)) return fail(launch_result::could_not_start);
    program = folder / installer_program;
  }
  descriptor fd{::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (fd.fd < 0 && errno == ENOENT && image) {
    log_error("[elevated] the installer image holds no installer program [%s]\n", installer_program);
    return fail(launch_result::no_program);
  }
  if (fd.fd < 0 || !verify_installer_signature(fd.fd, program)) return fail(launch_result::not_signed);

  // Everything the child needs is made before it exists.
  auto const arguments = installer_arguments(program, update.preferred_languages());
  std::vector<char*> argv;
  for (auto const& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto const variables = installer_environment(folder);
  std::vector<char*> envp;
  for (auto const& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  // The installer's waiter comes first: an installer without one would hold the installation
  // under way for good, and its end would never be reaped.
  std::promise<std::pair<pid_t, int>> child;
  try {
    std::lock_guard lock(mutex_);
    waiters_.emplace_back([this, folder, started = child.get_future()]() mutable {
      std::pair<pid_t, int> installer{-1, -1};
      try {
        installer = started.get();
      } catch (const std::future_error&) {
        return;  // no installer was started
      }
      if (installer.first > 0) reap(installer.first, installer.second, folder);
    });
  } catch (const std::system_error& e) {
    log_error("[elevated] no thread to wait for the installer (%s): it is not started\n", e.what());
    return fail(launch_result::could_not_start);
  }
  log_info("[elevated] starting installer [%s]\n", program.c_str());
  pid_t const pid = ::fork();
  if (pid < 0) {
    child.set_value({-1, -1});
    return fail(launch_result::could_not_start);
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    // Only the standard descriptors and the checked program go along.
    if (::dup2(fd.fd, 3) < 0) ::_exit(127);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    ::syscall(SYS_execveat, 3, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    ::_exit(127);
  }
  child.set_value({pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
  return launch_result::started;
}

void installer_runs::reap(pid_t pid, int pidfd, std::filesystem::path folder) {
  pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop_, POLLIN, 0}};
  while (pidfd >= 0) {
    int n = ::poll(watched, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (watched[1].revents & POLLIN)) {
      ::close(pidfd);
      return;  // the updater ends first: the installer goes on
    }
    if (watched[0].revents != 0) break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
  log_info("[elevated] installer ended [%d]\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  // Its script may run on from the folder: the keeper removes it once nothing
  // uses it, and until the keeper has looked the installation holds on.
  {
    std::lock_guard lock(mutex_);
    launched_.erase(folder);
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

}  // namespace hvx::elevated
