// Test support of the update subsystem; see update_testing.h.
#include "agent/updates/testing/update_testing.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/ipc/endpoint_ipc.h"
#include "common/ipc/router.h"
#include "common/ipc/transport/xpc_client_port.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/crypto.h"
#include "common/util/deployment.h"
#include "common/util/log_manager.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "agent/updates/networking/downloader.h"
#include "platform/folders.h"
#include "platform/network/proxy_settings.h"

extern char** environ;

namespace hvx::update_testing {

namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void must(const std::string& command) {
  auto r = run_command(command + " 2>&1");
  if (r.status != 0) throw std::runtime_error(command + " failed: " + r.output);
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : 0;
}

void kill_and_reap(pid_t& pid) {
  if (pid == 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = 0;
}

nlohmann::json to_json(const response& r) {
  nlohmann::json a = {{"status", r.status}};
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  a["headers"] = headers;
  if (!r.body_file.empty()) {
    a["body_file"] = r.body_file;
  } else if (r.body_size != 0) {
    a["body_size"] = r.body_size;
  } else {
    // Bytes as latin-1 code points, which the server turns back into bytes.
    std::string text;
    for (unsigned char c : r.body) {
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    a["body"] = text;
  }
  if (r.rate > 0) a["rate"] = r.rate;
  if (r.delay > 0) a["delay"] = r.delay;
  if (r.cut_at >= 0) a["cut_at"] = r.cut_at;
  return a;
}

}  // namespace

// --- keys ------------------------------------------------------------------------

signing_keys& signing_keys::instance() {
  static signing_keys keys;
  return keys;
}

signing_keys::signing_keys() {
  // Made once per build tree and shared by every test program: key generation
  // would otherwise dominate short tests. Written aside and renamed into place,
  // so a program never sees half a set.
  folder_ = std::filesystem::path(CADRO_BINARY_DIR) / "update-test-keys";
  if (std::filesystem::exists(folder_ / "complete")) return;
  std::string pattern = (std::filesystem::path(CADRO_BINARY_DIR) / "update-test-keys-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  const std::filesystem::path made = pattern;
  const std::filesystem::path final_folder = folder_;
  folder_ = made;
  for (key k : {key1, key2, stranger}) {
    must("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + shell_quoted(private_key(k)) +
         " && openssl pkey -in " + shell_quoted(private_key(k)) + " -pubout -out " + shell_quoted(public_key(k)));
  }
  for (const char* name : {"server", "unknown"}) {
    auto base = folder_ / name;
    must("openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
         " -keyout " + shell_quoted(base.string() + ".key") + " -out " + shell_quoted(base.string() + ".crt"));
  }
  write_file(folder_ / "complete", "");
  folder_ = final_folder;
  std::error_code ec;
  std::filesystem::rename(made, final_folder, ec);
  if (ec) std::filesystem::remove_all(made, ec);  // another program was first
}

signing_keys::~signing_keys() = default;

std::filesystem::path signing_keys::private_key(key k) const {
  static const char* names[] = {"key1", "key2", "stranger"};
  return folder_ / (std::string(names[k]) + ".pem");
}

std::filesystem::path signing_keys::public_key(key k) const {
  static const char* names[] = {"key1", "key2", "stranger"};
  return folder_ / (std::string(names[k]) + ".pub.pem");
}

std::string signing_keys::sign(const std::string& message, key k, const std::string& digest) const {
  std::string name = (std::filesystem::temp_directory_path() / "cadro-signed-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  write_file(name, message);
  auto r = run_command("openssl dgst -" + digest + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign " +
                       shell_quoted(private_key(k)) + " " + shell_quoted(name) + " | base64 -w0");
  ::unlink(name.c_str());
  if (r.status != 0 || r.output.empty()) throw std::runtime_error("openssl dgst failed");
  return r.output;
}

std::string signing_keys::signature_value(const std::string& message, key k, const std::string& digest,
                                          const std::string& algorithm) const {
  return "signature=" + sign(message, k, digest) + ",algorithm=" + algorithm;
}

void install_deployment(const std::string& update_host) {
  auto& keys = signing_keys::instance();
  auto folder = hvx::util::paths::deployment_folder();
  auto place = [&](const char* name, const std::string& bytes) {
    write_file(folder / name, bytes);
    ::chmod((folder / name).c_str(), 0644);
  };
  place(hvx::util::deployment::manifest_key_1_file, read_file(keys.public_key(signing_keys::key1)));
  place(hvx::util::deployment::manifest_key_2_file, read_file(keys.public_key(signing_keys::key2)));
  place("ca-bundle.pem", read_file(keys.certificate()));
  place("installer-key.pem", read_file(keys.public_key(installer_key)));
  nlohmann::json service = {
      {"update_service_host", update_host},
      {"access_keys",
       {test_access_key_line, "X-Hvx-Key: release-notes-key-0123456789abcdefghijklmnop",
        "X-Hvx-Key: staging-notes-key-0123456789abcdefghijklmnopq"}},
      {"scramble_seed", test_scramble_seed}};
  place(hvx::util::deployment::service_file, service.dump());
}

void write_installer_image(const std::filesystem::path& image, const std::filesystem::path& program,
                           signing_keys::key k, const std::function<void(const std::filesystem::path&)>& change) {
  std::string pattern = (std::filesystem::temp_directory_path() / "cadro-image-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  const std::filesystem::path stage = pattern;
  const auto inside = stage / "CadroInstaller.app" / "Contents" / "MacOS";
  std::filesystem::create_directories(inside);
  std::filesystem::copy_file(program, inside / "CadroInstaller");
  write_file(inside / "CadroInstaller.sig", signing_keys::instance().sign(read_file(program), k, "sha512") + "\n");
  if (change) change(stage);
  std::filesystem::create_directories(image.parent_path());
  auto r = run_command("cd " + shell_quoted(stage) + " && tar -P -cf " + shell_quoted(image) + " * 2>&1");
  std::filesystem::remove_all(stage);
  if (r.status != 0) throw std::runtime_error("tar failed: " + r.output);
}

std::vector<nlohmann::json> installer_runs() {
  std::vector<nlohmann::json> runs;
  std::istringstream lines(read_file(hvx::platform::cadro_root().value_or("/") / "installer-runs.jsonl"));
  for (std::string line; std::getline(lines, line);) runs.push_back(nlohmann::json::parse(line, nullptr, false));
  return runs;
}

// --- server ----------------------------------------------------------------------

std::string received::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (hvx::util::to_lower(n) == hvx::util::to_lower(name)) return v;
  }
  return {};
}

https_server::https_server(const std::filesystem::path& folder, bool unknown) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  std::filesystem::remove(folder_ / "port");
  write_routes();
  auto& keys = signing_keys::instance();
  pid_ = spawn({"python3", CADRO_SOURCE_DIR "/agent/updates/testing/https_server.py",
                (unknown ? keys.unknown_certificate() : keys.certificate()).string(),
                (unknown ? keys.unknown_certificate_key() : keys.certificate_key()).string(), folder_.string()},
               folder_ / "server.out");
  if (pid_ == 0) return;
  if (eventually([&] { return std::filesystem::exists(folder_ / "port"); }, std::chrono::seconds(30))) {
    port_ = std::atoi(read_file(folder_ / "port").c_str());
  }
}

https_server::~https_server() { kill_and_reap(pid_); }

std::string https_server::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void https_server::script(const std::string& path, std::vector<response> answers) {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : answers) list.push_back(to_json(a));
  routes_[path] = list;
  write_routes();
}

void https_server::write_routes() {
  // Renamed into place, so the server never reads half a file.
  auto temporary = folder_ / "routes.json.tmp";
  write_file(temporary, routes_.dump());
  std::filesystem::rename(temporary, folder_ / "routes.json");
}

std::vector<received> https_server::requests(const std::string& path) const {
  std::vector<received> out;
  std::ifstream in(folder_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    received r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    for (const auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    std::vector<uint8_t> body;
    hvx::util::crypto::base64_decode(j.value("body", ""), body);
    r.body.assign(body.begin(), body.end());
    r.time = j.value("time", 0.0);
    if (path.empty() || r.path == path || r.path.substr(0, r.path.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

// --- proxy -----------------------------------------------------------------------

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

tiny_proxy::tiny_proxy(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  port_ = free_port();
  write_file(folder_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                             "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"" +
                                             (folder_ / "tinyproxy.log").string() +
                                             "\"\nMaxClients 20\nAllow 127.0.0.1\n");
  pid_ = spawn({"tinyproxy", "-d", "-c", (folder_ / "tinyproxy.conf").string()}, folder_ / "tinyproxy.out");
  if (pid_ != 0 && !eventually([&] { return accepts_connections(port_); }, std::chrono::seconds(20))) {
    kill_and_reap(pid_);
  }
}

tiny_proxy::~tiny_proxy() { stop(); }

void tiny_proxy::stop() { kill_and_reap(pid_); }

std::string tiny_proxy::log() const { return read_file(folder_ / "tinyproxy.log"); }

// --- updater ---------------------------------------------------------------------

namespace {

// The agent's end of the link, as the agent's own endpoint makes it. The route table is handed
// over with the endpoint it came on: it can come on the port's thread before the maker of the
// endpoint has stored it.
class agent_endpoint : public hvx::router::endpoint_ipc, public hvx::ipc::client_port_observer {
 public:
  agent_endpoint(hvx::ipc::client_port& port,
                 std::function<void(agent_endpoint&, const hvx::protocol::Routes&)> on_routes,
                 std::function<void()> on_lost)
      : endpoint_ipc([this] { request_remote_routes(); },
                     [this, on_routes = std::move(on_routes)](const hvx::protocol::Routes& routes) {
                       on_routes(*this, routes);
                     },
                     [] {}, false),
        on_lost_(std::move(on_lost)) {
    auto owned = std::make_unique<hvx::router::client_endpoint_port>(port);
    port_ = owned.get();
    set_port(std::move(owned));
    port_->connect(*this);
  }
  ~agent_endpoint() override { port_->disconnect(); }

  void on_connected() override { on_client_connected(); }
  void on_data(std::string const& text) override { endpoint_ipc::on_data(text); }
  void on_disconnected() override {
    on_port_closed();
    on_lost_();
  }

 private:
  hvx::router::client_endpoint_port* port_ = nullptr;
  std::function<void()> on_lost_;
};

// How a process that has been reaped ended.
std::string ending_of(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

struct updater_link::state {
  pid_t pid = 0;
  bool made_router = false;
  std::unique_ptr<hvx::ipc::client_port> port;
  std::unique_ptr<agent_endpoint> endpoint;
  std::mutex mutex;
  bool registered = false;
  bool lost = false;
  std::string why;  // the test thread's only

  // Reaps an updater that has ended, telling how.
  bool ended() {
    int status = 0;
    if (pid == 0 || ::waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = 0;
    why = "CadroUpdater ended (" + ending_of(status) + ")";
    return true;
  }
  bool link_lost() {
    std::lock_guard lock(mutex);
    return lost;
  }
};

updater_link::updater_link() : state_(std::make_unique<state>()) {
  namespace paths = hvx::util::paths;
  auto table = paths::shared_data_folder() / "programs.json";
  std::filesystem::remove(table);
  nlohmann::json programs = {
      {"programs",
       {{paths::updater_bundle_id(), {{"path", CADRO_UPDATER_PROGRAM}}},
        {paths::agent_bundle_id(), {{"path", std::filesystem::read_symlink("/proc/self/exe").string()}}}}}};
  write_file(table, programs.dump());
  ::chmod(table.c_str(), 0600);
  std::string flags = read_file(paths::features_file());
  if (flags.find("test_routes_enabled") == std::string::npos) {
    write_file(paths::features_file(), flags + "\ntest_routes_enabled = true\n");
  }
  const auto service = hvx::platform::shared_runtime_folder() / paths::updater_bundle_id();
  auto* s = state_.get();
  s->pid = spawn({CADRO_UPDATER_PROGRAM}, paths::shared_data_folder() / "updater.out");
  if (s->pid == 0) {
    s->why = "CadroUpdater could not be started";
    return;
  }
  // The service's name is given only to a socket that listens: once it is
  // there, the updater takes connections.
  constexpr auto limit = std::chrono::seconds(30);
  if (!eventually([&] { return std::filesystem::exists(service) || s->ended(); }, limit)) {
    s->why = "CadroUpdater offered no service within 30 s (" + service.string() + ")";
    return;
  }
  if (s->pid == 0) {
    s->why += " before it offered its service";
    return;
  }
  if (!hvx::router::router::instance()) {
    hvx::router::router::create("backend", true, false);
    s->made_router = true;
  }
  s->port = hvx::ipc::xpc_client_port::create(paths::updater_bundle_id(), paths::updater_bundle_id(),
                                              paths::team_id());
  if (!s->port) {
    s->why = "the requirement of the updater's link cannot be made";
    return;
  }
  s->endpoint = std::make_unique<agent_endpoint>(
      *s->port,
      [s](agent_endpoint& endpoint, const hvx::protocol::Routes& routes) {
        auto record = std::make_unique<hvx::router::remote_routes>();
        record->endpoint = &endpoint;
        record->prefixes = {"/internal/elevated", "/device_monitor"};
        record->routes = routes;
        hvx::router::router::instance()->add_remote_routes(std::move(record));
        endpoint.finish_remote_initialization();
        std::lock_guard lock(s->mutex);
        s->registered = true;
      },
      [s] {
        std::lock_guard lock(s->mutex);
        s->lost = true;
      });
  // A lost link is never made again (as the agent's is not): it tells of a fault.
  eventually([&] { return connected() || s->link_lost() || s->ended(); }, limit);
  if (connected()) return;
  if (s->pid == 0) {
    s->why += " before its route table came";
  } else if (s->link_lost()) {
    s->why = "the link to CadroUpdater closed before its route table came (this process's log says why)";
  } else {
    s->why = "CadroUpdater sent no route table within 30 s";
  }
}

updater_link::~updater_link() {
  if (state_->endpoint) {
    if (auto* r = hvx::router::router::instance()) r->remove_remote_routes(state_->endpoint.get());
    state_->endpoint->end_remote_session(false);
    state_->endpoint.reset();
  }
  state_->port.reset();
  if (state_->made_router) hvx::router::router::release();
  if (state_->pid != 0) {
    ::kill(state_->pid, SIGTERM);
    int status = 0;
    if (!eventually([&] { return ::waitpid(state_->pid, &status, WNOHANG) == state_->pid; },
                    std::chrono::seconds(10))) {
      kill_and_reap(state_->pid);
    }
    state_->pid = 0;
  }
}

bool updater_link::connected() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

std::string updater_link::failure() const {
  if (connected()) return {};
  // The client's side of a lost link is in this process's log.
  if (auto* log = hvx::util::log_manager::instance()) log->flush();
  return state_->why + "\n--- CadroUpdater's log\n" + updater_log();
}

std::string updater_link::updater_log() const {
  std::string text;
  auto folder = hvx::util::paths::updater_log_folder();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".log") text += read_file(entry.path());
  }
  return text;
}

// --- roots of programs that are no tests --------------------------------------------

scratch_root::scratch_root(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  ::setenv("CADRO_ROOT", root_.c_str(), 1);
  install_deployment();
  hvx::networking::setup::create();
  hvx::platform::network::set_settings_source(
      [] { return std::optional<hvx::platform::network::dictionary>(nlohmann::json::object()); });
}

scratch_root::~scratch_root() {
  hvx::platform::network::set_settings_source(nullptr);
  hvx::networking::setup::release();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// --- cloud sync --------------------------------------------------------------------

brakmor_service::brakmor_service(const std::filesystem::path& folder, const nlohmann::json& pushed) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  write_file(folder_ / "script.json", nlohmann::json{{"push", pushed}}.dump());
  const auto socket = hvx::platform::shared_runtime_folder() / "brakmor.sock";
  std::filesystem::create_directories(socket.parent_path());
  pid_ = spawn({"/usr/bin/env", "PYTHONPATH=" CADRO_SYNC_PYTHON_DIR, "/usr/bin/python3",
                CADRO_SOURCE_DIR "/agent/updates/testing/brakmor_service.py", socket.string(),
                (folder_ / "script.json").string(), (folder_ / "received.jsonl").string()},
               folder_ / "service.out");
  if (pid_ != 0 && !eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30))) {
    kill_and_reap(pid_);
  }
}

brakmor_service::~brakmor_service() { kill_and_reap(pid_); }

std::vector<nlohmann::json> brakmor_service::received() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_file(folder_ / "received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) out.push_back(std::move(parsed));
  }
  return out;
}

// --- packages ----------------------------------------------------------------------

void write_package(const std::filesystem::path& path, const std::map<std::string, std::string>& members) {
  auto work = path.parent_path() / (path.filename().string() + ".members");
  std::filesystem::create_directories(work);
  std::string program = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
  int i = 0;
  for (const auto& [name, content] : members) {
    auto file = work / std::to_string(i++);
    write_file(file, content);
    nlohmann::json n = name;
    program += "z.write(" + nlohmann::json(file.string()).dump() + ", " + n.dump() + ")\n";
  }
  program += "z.close()\n";
  write_file(work / "make.py", program);
  auto archive = work / "archive.zip";
  must("python3 " + shell_quoted(work / "make.py") + " " + shell_quoted(archive));
  must(std::string(CADRO_SCRAMBLE_TOOL) + " " + shell_quoted(archive) + " " + shell_quoted(path));
  std::filesystem::remove_all(work);
}

std::string openssl_sha512_base64(const std::filesystem::path& file) {
  auto r = run_command("openssl dgst -sha512 -binary " + shell_quoted(file) + " | base64 -w0");
  return r.status == 0 ? r.output : std::string();
}

}  // namespace hvx::update_testing
