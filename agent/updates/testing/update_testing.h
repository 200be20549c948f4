// Test support of the update subsystem: RSA keys made by openssl genpkey and
// manifests signed by openssl dgst, the deployment files that trust them, a
// scripted HTTPS server (python3 http.server in an ssl context) on 127.0.0.1,
// a tinyproxy, and update packages made with python's zipfile and the
// scramble tool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::update_testing {

// The seed the test deployment gives the package scrambler.
inline constexpr uint32_t test_scramble_seed = 0x5EED1234;
// The manifest access-key line the test deployment holds (29 characters).
inline constexpr char test_access_key_line[] = "X-Hvx-Key: 0123456789abcdefgh";

// Key pairs made once per test program: the two manifest keys the deployment
// trusts and a stranger's key it does not.
class signing_keys {
 public:
  enum key { key1, key2, stranger };

  static signing_keys& instance();
  ~signing_keys();

  std::filesystem::path private_key(key k) const;
  std::filesystem::path public_key(key k) const;
  // openssl dgst -<digest> with RSA-PSS (salt length = digest length) over the
  // exact bytes, as Base64 text without line breaks.
  std::string sign(const std::string& message, key k = key2, const std::string& digest = "sha512") const;
  // The "X-Hvx-Sig" value for that signature.
  std::string signature_value(const std::string& message, key k = key2, const std::string& digest = "sha512",
                              const std::string& algorithm = "rsa_pkcs1-pss_sha512") const;

  // A self-signed certificate for 127.0.0.1 and one more the deployment does not know.
  std::filesystem::path certificate() const { return folder_ / "server.crt"; }
  std::filesystem::path certificate_key() const { return folder_ / "server.key"; }
  std::filesystem::path unknown_certificate() const { return folder_ / "unknown.crt"; }
  std::filesystem::path unknown_certificate_key() const { return folder_ / "unknown.key"; }

 private:
  signing_keys();
  std::filesystem::path folder_;
};

// The key the deployment trusts for installers ("installer-key.pem").
inline constexpr signing_keys::key installer_key = signing_keys::key1;

// Installs, under the current CADRO_ROOT, the deployment files that trust the
// test keys and certificate: manifest-key-1.pem, manifest-key-2.pem,
// installer-key.pem, ca-bundle.pem and service.json (update host, access keys,
// scramble seed).
void install_deployment(const std::string& update_host = "127.0.0.1");

// One scripted answer of the test server.
struct response {
  response(int code = 200, std::vector<std::pair<std::string, std::string>> header_lines = {}, std::string text = {})
      : status(code), headers(std::move(header_lines)), body(std::move(text)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string body_file;      // served instead of body when set
  uint64_t body_size = 0;     // a generated body of this many bytes instead
  double rate = 0;            // bytes per second; 0: as fast as possible
  double delay = 0;           // seconds before the answer
  int64_t cut_at = -1;        // when not negative, the connection closes after so many body bytes
};

// A received request as the server saw it.
struct received {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double time = 0;  // seconds of the server's monotonic clock at arrival

  std::string header(const std::string& name) const;
};

// python3 https_server.py on a free port of 127.0.0.1, killed with the object.
class https_server {
 public:
  // With unknown = true the server presents the certificate the deployment does not trust.
  explicit https_server(const std::filesystem::path& folder, bool unknown = false);
  ~https_server();
  https_server(const https_server&) = delete;
  https_server& operator=(const https_server&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The answers to the path's requests in turn; the last one repeats.
  void script(const std::string& path, std::vector<response> answers);
  // Every request so far, in order of arrival; those of one path (with or
  // without the query) when given.
  std::vector<received> requests(const std::string& path = {}) const;

 private:
  void write_routes();

  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::mutex mutex_;
  nlohmann::json routes_ = nlohmann::json::object();
};

// tinyproxy on a free port of 127.0.0.1, logging into its folder.
class tiny_proxy {
 public:
  explicit tiny_proxy(const std::filesystem::path& folder);
  ~tiny_proxy();
  tiny_proxy(const tiny_proxy&) = delete;
  tiny_proxy& operator=(const tiny_proxy&) = delete;

  bool started() const { return pid_ != 0; }
  int port() const { return port_; }
  std::string log() const;
  // Kills it and waits; its port then refuses connections.
  void stop();

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// The real CadroUpdater started under the current CADRO_ROOT with its test
// routes, and this test process linked to it as the agent (the program table
// names it so): requests under "/internal/elevated" go through the process's
// router to the updater. Makes the router when there is none. The link is
// made once the updater's service is there and is connected once the
// updater's route table has come; it gives up at once when the link closes
// or the updater ends before that, and after 30 s without the service or
// without the route table.
class updater_link {
 public:
  updater_link();
  ~updater_link();
  updater_link(const updater_link&) = delete;
  updater_link& operator=(const updater_link&) = delete;

  bool connected() const;
  std::string updater_log() const;
  // Why the link is not connected (empty when it is), then the updater's log.
  std::string failure() const;

  struct state;

 private:
  std::unique_ptr<state> state_;
};

// The stand-in for the cloud-sync service (brakmor_service.py on python3-protobuf) on the
// service's socket of the current CADRO_ROOT, killed with the object. Once a client's hello
// is answered it pushes the StreamData messages of the script (protobuf JSON) in order.
class brakmor_service {
 public:
  brakmor_service(const std::filesystem::path& folder, const nlohmann::json& pushed);
  ~brakmor_service();
  brakmor_service(const brakmor_service&) = delete;
  brakmor_service& operator=(const brakmor_service&) = delete;

  bool started() const { return pid_ != 0; }
  // What the clients sent, in order: {"hello": ...} and {"message": ...} records.
  std::vector<nlohmann::json> received() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

// A fresh CADRO_ROOT for a program that is not a test (a benchmark), under the temporary
// folder, with the test deployment, libcurl's global state and proxy settings that name no
// proxy; all of it goes with the object.
class scratch_root {
 public:
  explicit scratch_root(const std::string& name);
  ~scratch_root();
  scratch_root(const scratch_root&) = delete;
  scratch_root& operator=(const scratch_root&) = delete;
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A free TCP port of 127.0.0.1 at the moment of the call.
int free_port();

// Writes an update package: a zip archive (python's zipfile) of the members,
// passed through the scramble tool with the deployment's seed.
void write_package(const std::filesystem::path& path, const std::map<std::string, std::string>& members);

// An installer image as the updater takes it: a tar archive (made by tar) of
// CadroInstaller.app holding a copy of the program as
// Contents/MacOS/CadroInstaller and its signature "CadroInstaller.sig" by the
// key (openssl dgst -sha512, RSA-PSS, Base64). The change, when given, is made
// to the staged folder (the app inside it) before it is archived.
void write_installer_image(const std::filesystem::path& image, const std::filesystem::path& program,
                           signing_keys::key k = installer_key,
                           const std::function<void(const std::filesystem::path&)>& change = {});

// What the test installer recorded under the current CADRO_ROOT, one record a
// run: {"argv": [the arguments after the program], "exe": its running image}.
std::vector<nlohmann::json> installer_runs();

// SHA-512 of a file as Base64, by `openssl dgst -sha512 -binary | base64`.
std::string openssl_sha512_base64(const std::filesystem::path& file);

}  // namespace hvx::update_testing
