// Application and firmware updates in the real programs: CadroUpdater and CadroAgent under
// one CADRO_ROOT with the test deployment, the scripted HTTPS server as the update service,
// emulated cameras on the device bus, the scripted fake updater programs in the executables
// folder, and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/updates/firmware/testing/fake_updaters.h"
#include "agent/updates/testing/update_testing.h"
#include "camera_suite.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/crypto.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::update_e2e {
namespace {

using hvx::camera_e2e::api_client;
using hvx::camera_e2e::suite;
using hvx::devices::camera_catalog;
using hvx::fw_testing::fake_updater_calls;
using hvx::fw_testing::install_fake_updater;
using hvx::fw_testing::option_value;
using hvx::fw_testing::progress_line;
using hvx::fw_testing::result_line;
using hvx::fw_testing::run_of;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Devices;
using hvx::protocol::dfu::DfuStatus;
using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;
using hvx::testing::eventually;
using hvx::testing::peak_resident_kb;
using hvx::testing::read_file;
using hvx::testing::write_file;
using hvx::update_testing::response;
using nlohmann::json;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

constexpr char app_manifest_path[] = "/api/apps/manifest/latest";
constexpr char fw_manifest_path[] = "/api/firmware/manifest/latest";

class update_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::update_testing::install_deployment();
    server = std::make_unique<hvx::update_testing::https_server>(root() / "server");
    ASSERT_TRUE(server->started());
  }
  void TearDown() override {
    ui.reset();
    processes.reset();
    server.reset();
    cadro_root_test::TearDown();
  }

  void bring_up(const nlohmann::json& scenario = emu::camera_scenario({}), const std::string& extra = {}) {
    const std::string features = "UpdateManifestUrl = \"" + server->url(app_manifest_path) +
                                 "\"\nFWUpdateManifestUrl = \"" + server->url(fw_manifest_path) +
                                 "\"\ntest_routes_enabled = true\ncamera_settings_restore_delay_ms = 3600000\n" + extra;
    processes = std::make_unique<suite>(root(), scenario, features);
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr,
              std::chrono::milliseconds limit = 20s) {
    auto reply = ui->ask(verb, path, payload, limit);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(Message());
  }

  // A file the server offers at /files/<name>, of random bytes.
  struct served_file {
    std::string name;
    std::string bytes;
    std::string hash;
  };
  served_file serve_file(const std::string& name, std::size_t size, double rate = 0) {
    served_file f{name, std::string(size, '\0'), {}};
    std::mt19937 generator(static_cast<unsigned>(size));
    for (auto& c : f.bytes) c = static_cast<char>(generator() & 0xFF);
    write_file(root() / "served" / name, f.bytes);
    return serve_existing(name, rate);
  }
  // The file already written to the served folder.
  served_file serve_existing(const std::string& name, double rate = 0) {
    const auto file = root() / "served" / name;
    served_file f{name, read_file(file), {}};
    f.hash = hvx::update_testing::openssl_sha512_base64(file);
    response r;
    r.body_file = file.string();
    r.rate = rate;
    server->script("/files/" + name, {r});
    return f;
  }
  json entry_of(const served_file& f, const std::string& version, const std::string& filename) {
    return {{"ver", version},
            {"url", server->url("/files/" + f.name)},
            {"metadata",
             {{"filename", filename},
              {"size", static_cast<std::int64_t>(f.bytes.size())},
              {"hash", {{"alg", "SHA_512"}, {"base64", f.hash}}}}}};
  }
  void serve_manifest(const std::string& path, const json& manifest,
                      hvx::update_testing::signing_keys::key key = hvx::update_testing::signing_keys::key2) {
    const std::string text = manifest.dump(2);
    const auto signature = hvx::update_testing::signing_keys::instance().signature_value(text, key);
    server->script(path, {{200, {{"X-Hvx-Sig", signature}, {"Content-Type", "application/json"}}, text}});
  }
  std::optional<Status> next_status(std::function<bool(const Status&)> wanted, std::chrono::milliseconds limit = 20s) {
    auto m = ui->wait_for(
        [&](const Message& b) {
          Status s;
          return b.verb() == Message::BROADCAST && b.path() == "/updates/status" && b.payload().UnpackTo(&s) &&
                 wanted(s);
        },
        limit);
    if (!m) return std::nullopt;
    Status s;
    m->payload().UnpackTo(&s);
    return s;
  }
  static auto in_state(Status::State state) {
    return [state](const Status& s) { return s.state() == state; };
  }

  std::unique_ptr<hvx::update_testing::https_server> server;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

// --- the application ------------------------------------------------------------------------

class app_update_e2e : public update_e2e {
 protected:
  json app_manifest(const served_file& installer) {
    return {{"name", "Cadro"},
            {"ver", "99.0.0"},
            {"releaseNotesUrl", "https://notes.example/cadro"},
            {"releasedAt", {{"timestamp", 1700000000000}}},
            {"macDmg", entry_of(installer, "99.0.0", "Cadro-99.0.0.dmg")}};
  }
  // A check whose manifest is refused: a manifest error, and the status that says so.
  std::optional<Status> manifest_error_of_a_check() {
    const auto checked = ask(Message::SET, "/updates/check_now");
    EXPECT_EQ(checked.result().code(), Result::FAULTED);
    EXPECT_EQ(checked.result().what(), "Manifest download error");
    auto error = next_status(in_state(Status::UPDATER_ERROR));
    if (error) {
      EXPECT_EQ(error->error_message(), "Error while downloading json info!");
    }
    return error;
  }
};

TEST_F(app_update_e2e, a_newer_installer_is_checked_downloaded_verified_and_launched) {
  hvx::update_testing::write_installer_image(root() / "served" / "cadro.dmg", CADRO_TEST_INSTALLER, 
                                             hvx::update_testing::installer_key, [](const std::filesystem::path& app) {
                                               // A bigger image, so that its download is seen in progress.
                                               write_file(app / "CadroInstaller.app" / "Contents" / "Resources" / "blob",
                                                          std::string(1 << 20, 'b'));
                                             });
  const auto installer = serve_existing("cadro.dmg", 600000);
  serve_manifest(app_manifest_path, app_manifest(installer));
  bring_up();
  ASSERT_TRUE(ui->subscribe("/updates/status"));

  const auto checked = ask(Message::SET, "/updates/check_now");
  ASSERT_EQ(checked.result().code(), Result::SUCCESS) << checked.result().what();
  UpdatePackage next;
  ASSERT_TRUE(checked.payload().UnpackTo(&next));
  EXPECT_EQ(next.version(), "99.0.0");
  EXPECT_TRUE(next.newer());
  EXPECT_FALSE(next.local());
  EXPECT_EQ(next.file_name(), "Cadro-99.0.0.dmg");
  EXPECT_EQ(next.package_type(), "macDmg");
  EXPECT_EQ(next.release_notes(), "https://notes.example/cadro");
  ASSERT_TRUE(next_status(in_state(Status::UPDATE_AVAILABLE)));

  const auto asked = server->requests(app_manifest_path);
  ASSERT_FALSE(asked.empty());
  const auto& request = asked.back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-Hvx-Key"), "0123456789abcdefgh");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto body = json::parse(request.body);
  EXPECT_EQ(request.body, body.dump()) << "compact, keys in byte order";
  EXPECT_EQ(body["client"], "Cadro");
  EXPECT_EQ(body["version"], hvx::util::app_version());
  EXPECT_EQ(body["meta"]["os"], "linux");
  EXPECT_TRUE(body["meta"].contains("osv") && body["meta"].contains("osa"));
  EXPECT_FALSE(body.contains("channel")) << "no channel is configured";

  EXPECT_EQ(ask(Message::SET, "/updates/download").result().code(), Result::SUCCESS);
  const auto progress = next_status([](const Status& s) {
    return s.state() == Status::UPDATE_DOWNLOADING && s.progress().expected_size() > 0;
  });
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->progress().expected_size(), installer.bytes.size());
  ASSERT_TRUE(next_status(in_state(Status::UPDATE_READY), 60s));
  EXPECT_EQ(read_file(hvx::util::paths::updates_folder() / "Cadro-99.0.0.dmg"), installer.bytes);

  ui->set_session_id(7);
  EXPECT_EQ(ask(Message::SET, "/updates/install").result().code(), Result::SUCCESS);
  // The updater ran the installer program of the image it attached.
  ASSERT_TRUE(eventually([&] { return hvx::update_testing::installer_runs().size() == 1; }));
  const auto run = hvx::update_testing::installer_runs()[0];
  ASSERT_FALSE(run["argv"].empty()) << run.dump();
  EXPECT_EQ(run["argv"].back(), "--update");
  EXPECT_NE(run["exe"].get<std::string>().find("/local/cadro/Volumes/CadroUpdater-"), std::string::npos) << run.dump();
  EXPECT_TRUE(run["exe"].get<std::string>().ends_with("/CadroInstaller.app/Contents/MacOS/CadroInstaller"));
}

TEST_F(app_update_e2e, a_manifest_signed_by_a_stranger_is_a_manifest_error) {
  const auto installer = serve_file("cadro.dmg", 1024);
  serve_manifest(app_manifest_path, app_manifest(installer), hvx::update_testing::signing_keys::stranger);
  bring_up();
  ASSERT_TRUE(ui->subscribe("/updates/status"));
  const auto error = manifest_error_of_a_check();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code(), 1);
  EXPECT_EQ(ask(Message::SET, "/updates/install").result().what(), "Cannot launch installer");
}

TEST_F(app_update_e2e, a_cancelled_download_is_reported_as_aborted) {
  const auto installer = serve_file("cadro.dmg", 8 << 20, 100000);
  serve_manifest(app_manifest_path, app_manifest(installer));
  bring_up();
  ASSERT_TRUE(ui->subscribe("/updates/status"));
  ASSERT_EQ(ask(Message::SET, "/updates/check_now").result().code(), Result::SUCCESS);
  EXPECT_EQ(ask(Message::SET, "/updates/download").result().code(), Result::SUCCESS);
  ASSERT_TRUE(next_status([](const Status& s) { return s.progress().download_size() > 0; }));
  EXPECT_EQ(ask(Message::SET, "/updates/cancel_download").result().code(), Result::SUCCESS);
  const auto aborted = next_status(in_state(Status::UPDATER_ERROR));
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->error_code(), 8);
  EXPECT_EQ(aborted->error_message(), "Download was aborted!");
  EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::updates_folder() / "Cadro-99.0.0.dmg"));
}

// The agent at its task limit: restarted with the thread gate preloaded, which refuses every new
// thread while its file is empty. A check asked then waits for the downloader's worker and is
// answered with the update once a thread can be had, and so is the next check. Before, the check
// was answered EXCEPTION, the pipeline stayed CHECKING_FOR_UPDATES and no later check was answered.
TEST_F(app_update_e2e, a_check_asked_at_the_task_limit_is_answered_once_it_is_lifted_and_so_is_the_next) {
  const auto installer = serve_file("cadro.dmg", 1024);
  serve_manifest(app_manifest_path, app_manifest(installer));
  bring_up();
  ui.reset();
  ASSERT_EQ(processes->stop_agent(), 0);
  const auto gate = root() / "threads.gate";
  ::setenv("LD_PRELOAD", CADRO_THREAD_GATE_PRELOAD, 1);
  ::setenv("CADRO_THREAD_GATE", gate.c_str(), 1);
  const bool started = processes->start_agent();
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("CADRO_THREAD_GATE");
  ASSERT_TRUE(started);
  ui = std::make_unique<api_client>(processes->socket_path());
  ASSERT_TRUE(ui->connected());
  const auto state = [&] {
    Status s;
    ask(Message::GET, "/updates/status").payload().UnpackTo(&s);
    return s.state();
  };
  // The check of the start done, its downloader's worker ended: the next check needs a new one.
  const auto agent_threads = [&](const std::string& name) {
    std::size_t n = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(processes->agent_pid()) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
      n += read_file(task.path() / "comm") == name + "\n";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return state() == Status::UPDATE_AVAILABLE; }, 30s));
  ASSERT_TRUE(eventually([&] { return agent_threads("downloader") == 0; }, 30s));
  const auto asked_before = server->requests(app_manifest_path).size();

  write_file(gate, "");
  ASSERT_TRUE(ui->post(Message::SET, "/updates/check_now"));
  const auto check_answer = [](const Message& m) { return m.verb() == Message::SET && m.path() == "/updates/check_now"; };
  // The status is answered after the check's handler has returned: the main loop runs one after
  // the other, and an answer the handler gave is among the messages kept meanwhile.
  EXPECT_EQ(state(), Status::CHECKING_FOR_UPDATES);
  const auto early = ui->wait_for(check_answer, 0ms);
  EXPECT_FALSE(early) << "answered at the limit: " << early->result().code() << " " << early->result().what();
  std::filesystem::remove(gate);

  const auto answered = ui->wait_for(check_answer, 30s);
  ASSERT_TRUE(answered) << "the check is answered once a thread can be had";
  EXPECT_EQ(answered->result().code(), Result::SUCCESS) << answered->result().what();
  UpdatePackage found;
  ASSERT_TRUE(answered->payload().UnpackTo(&found));
  EXPECT_EQ(found.version(), "99.0.0");
  EXPECT_EQ(state(), Status::UPDATE_AVAILABLE);

  const auto next = ask(Message::SET, "/updates/check_now", nullptr, 30s);
  EXPECT_EQ(next.result().code(), Result::SUCCESS) << next.result().what();
  EXPECT_EQ(state(), Status::UPDATE_AVAILABLE);
  EXPECT_EQ(server->requests(app_manifest_path).size(), asked_before + 2) << "a manifest for each check";
}

// --- firmware ---------------------------------------------------------------------------------

class firmware_e2e : public update_e2e {
 protected:
  // Two Aurel cameras (a main image and the maker's EEPROM, both by CameraFwUpdater).
  nlohmann::json aurels() {
    const auto row = catalog.rows()[0];
    auto first = emu::emulated_camera_at("aurel1", {1}, "A1");
    auto second = emu::emulated_camera_at("aurel2", {2}, "A2");
    return emu::camera_scenario({{row, first}, {row, second}});
  }
  std::string id_of(const std::string& serial) {
    char id[64];
    std::snprintf(id, sizeof id, "%04X_%04X_%s", catalog.rows()[0].vendor_id, catalog.rows()[0].product_id,
                  serial.c_str());
    return id;
  }
  void serve_firmware() {
    main_image = serve_file("aurel-main.bin", 300000);
    eeprom_image = serve_file("aurel-eeprom.bin", 4096);
    serve_manifest(fw_manifest_path, {{"name", catalog.rows()[0].firmware_name},
                                      {"ver", "2.6.0"},
                                      {"releasedAt", {{"timestamp", 1700000000000}}},
                                      {"rerazu", entry_of(main_image, "2.6.0", "aurel-main.fw")},
                                      {"eepromHarvenix", entry_of(eeprom_image, "99.0", "aurel-eeprom.fw")}});
  }
  // Waits until the camera publishes the manifest's version.
  bool published(const std::string& id) {
    return eventually(
        [&] {
          hvx::protocol::devices::FirmwareNewInfo info;
          return ask(Message::GET, "/devices/" + id + "/update_info").payload().UnpackTo(&info) &&
                 info.version() == "2.6.0";
        },
        30s);
  }
  std::vector<std::pair<int, float>> progress_of(const std::string& id, std::size_t until_step) {
    std::vector<std::pair<int, float>> out;
    while (auto b = ui->wait_for_broadcast("/dfu_progress", 30s)) {
      DfuStatus s;
      b->payload().UnpackTo(&s);
      if (s.device_id() != id) continue;
      out.emplace_back(s.step(), s.percent());
      last_message = s.error_message();
      if (static_cast<std::size_t>(s.step()) == until_step || s.step() == DfuStatus::DFU_FAILED) break;
    }
    return out;
  }
  std::filesystem::path flag() const { return root() / "finish.flag"; }

  camera_catalog catalog;
  served_file main_image;
  served_file eeprom_image;
  std::string last_message;
};

TEST_F(firmware_e2e, an_update_downloads_verifies_and_runs_the_updater_per_component_with_weighted_progress) {
  serve_firmware();
  const std::string id = id_of("A1");
  install_fake_updater("CameraFwUpdater",
                       {{id + "_rerazu", run_of({progress_line(0), progress_line(50), {{"wait_for", flag().string()}},
                                                 progress_line(100), result_line(0)})},
                        {id + "_eepromHarvenix", run_of({progress_line(0), progress_line(50), progress_line(100),
                                                         result_line(0)})},
                        {id_of("A2") + "_rerazu", run_of({progress_line(10)})}});
  bring_up(aurels());
  ASSERT_TRUE(published(id));
  ASSERT_TRUE(published(id_of("A2")));
  ASSERT_TRUE(ui->subscribe("/dfu_progress"));

  EXPECT_EQ(ask(Message::SET, "/dfu/" + id).result().code(), Result::SUCCESS);
  ASSERT_TRUE(eventually([&] { return !fake_updater_calls("CameraFwUpdater").empty(); }, 30s));
  const auto refused = ask(Message::SET, "/dfu/" + id_of("A2"));
  EXPECT_EQ(refused.result().code(), Result::CONFLICT);
  EXPECT_EQ(refused.result().what(), "another FWU in progress");
  write_file(flag(), "");
  EXPECT_EQ(progress_of(id, DfuStatus::DFU_ENDED),
            (std::vector<std::pair<int, float>>{{DfuStatus::DOWNLOADING, 0},
                                                {DfuStatus::DOWNLOADED, 100},
                                                {DfuStatus::OTA_UPLOADING, 0},
                                                {DfuStatus::OTA_UPLOADING, 38},
                                                {DfuStatus::OTA_UPLOADING, 75},
                                                {DfuStatus::OTA_UPLOADING, 88},
                                                {DfuStatus::OTA_UPLOADING, 100},
                                                {DfuStatus::DFU_ENDED, 100}}));
  const auto calls = fake_updater_calls("CameraFwUpdater");
  ASSERT_EQ(calls.size(), 2u);
  const auto updates = hvx::util::paths::updates_folder();
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 4, calls[0].end() - 1),
            (std::vector<std::string>{"-u", "-t", id + "_rerazu", "-f", (updates / "aurel-main.fw").string(), "-l"}));
  EXPECT_EQ(std::filesystem::path(option_value(calls[0], "-l")).parent_path(), hvx::util::paths::agent_log_folder());
  EXPECT_EQ(option_value(calls[1], "-t"), id + "_eepromHarvenix");
  EXPECT_EQ(option_value(calls[1], "-f"), (updates / "aurel-eeprom.fw").string());
  EXPECT_EQ(read_file(updates / "aurel-main.fw"), main_image.bytes);

  // The second camera's program ends without a result line. The first camera ended its task
  // before its arrival came back, which brings its controller back.
  ASSERT_TRUE(published(id));
  EXPECT_EQ(ask(Message::SET, "/dfu/" + id_of("A2")).result().code(), Result::SUCCESS);
  const auto failed = progress_of(id_of("A2"), DfuStatus::DFU_FAILED);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back(), std::make_pair(static_cast<int>(DfuStatus::DFU_FAILED), 0.0f));
  EXPECT_EQ(last_message, "IPC");
}

// An application manifest of 11.5 MB of keys, signed by the service's key, is refused as it
// arrives: the check is a manifest error, the agent says why, and its memory stays small.
TEST_F(app_update_e2e, a_manifest_larger_than_its_bound_is_a_manifest_error_and_the_agent_stays_small) {
  std::string text = R"({"name": "Cadro", "ver": "99.0.0")";
  while (text.size() < 11500000) text += R"(, "k)" + std::to_string(text.size()) + R"(": 0)";
  text += "}";
  write_file(root() / "served" / "manifest.json", text);
  response served(200, {{"X-Hvx-Sig", hvx::update_testing::signing_keys::instance().signature_value(text)}});
  served.body_file = (root() / "served" / "manifest.json").string();
  server->script(app_manifest_path, {served});
  bring_up();
  ASSERT_TRUE(ui->subscribe("/updates/status"));
  ASSERT_TRUE(manifest_error_of_a_check());
  const std::string refusal =
      "Download of " + server->url(app_manifest_path) + " refused: its answer is larger than 524288 bytes";
  EXPECT_TRUE(eventually([&] { return read_file(processes->agent_log()).find(refusal) != std::string::npos; }));
  const long peak = peak_resident_kb(processes->agent_pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "the agent's peak resident memory in kB";
}

// Offline, the administrator's package of the camera's firmware is read before any signature
// is checked: a 1 MiB package whose "manifest.json" is 1 GiB of deflated zeros declaring
// 0xFFFFFFFF is refused with a zip error at the manifest's bound, the agent's memory stays
// small, and the default package beside it is the one the camera offers.
TEST_F(firmware_e2e, a_package_whose_manifest_inflates_to_a_gibibyte_is_refused_and_the_agent_stays_small) {
  const auto admin = hvx::util::paths::administration_folder();
  write_file(admin / "admin-policy.json", R"({"ota_fw_update": false})");
  const std::string product = catalog.rows()[0].firmware_name;
  const auto bomb = root() / "bomb.zip";
  write_file(root() / "bomb.py",
             "import struct, sys, zlib\n"
             "# 1 GiB of zeros, deflated in pieces; the member declares 0xFFFFFFFF.\n"
             "d = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
             "piece = bytes(1 << 20)\n"
             "body = b''.join(d.compress(piece) for _ in range(1024)) + d.flush()\n"
             "sig = b'signature=AAAA,algorithm=rsa_pkcs1-pss_sha512'\n"
             "out = b''; central = b''\n"
             "for name, body, size in ((b'manifest.json', body, 0xFFFFFFFF), (b'manifest.sig', sig, len(sig))):\n"
             "  method = 8 if name == b'manifest.json' else 0\n"
             "  fields = struct.pack('<HHHHHIIIHH', 20, 0, method, 0, 0, zlib.crc32(b''), len(body), size, len(name), 0)\n"
             "  central += b'PK\\x01\\x02' + struct.pack('<H', 20) + fields + struct.pack('<HHHII', 0, 0, 0, 0, len(out)) + name\n"
             "  out += b'PK\\x03\\x04' + fields + name + body\n"
             "end = b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, 2, 2, len(central), len(out), 0)\n"
             "open(sys.argv[1], 'wb').write(out + central + end)\n");
  const auto made = hvx::testing::run_command("/usr/bin/python3 " + (root() / "bomb.py").string() + " " + bomb.string());
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string archive = read_file(bomb);
  ASSERT_LT(archive.size(), std::size_t{1100000});
  write_file(admin / product,
             hvx::util::crypto::scramble(archive, hvx::update_testing::test_scramble_seed));

  main_image = serve_file("aurel-main.bin", 1000);
  const json manifest = {{"name", product},
                         {"ver", "2.6.0"},
                         {"releasedAt", {{"timestamp", 1700000000000}}},
                         {"rerazu", entry_of(main_image, "2.6.0", "aurel-main.fw")}};
  const std::string text = manifest.dump(2);
  hvx::update_testing::write_package(
      admin / (product + ".default"),
      {{"manifest.json", text},
       {"manifest.sig", hvx::update_testing::signing_keys::instance().signature_value(text) + "\n"}});

  const auto row = catalog.rows()[0];
  bring_up(emu::camera_scenario({{row, emu::emulated_camera_at("aurel1", {1}, "A1")}}));
  const std::string id = id_of("A1");
  ASSERT_TRUE(published(id));
  EXPECT_TRUE(eventually([&] {
    return read_file(processes->agent_log())
               .find("Manifest unzip exception [uncompress_data: member exceeds its limit of 524288 bytes]") !=
           std::string::npos;
  }));
  const long peak = peak_resident_kb(processes->agent_pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "the agent's peak resident memory in kB";
}

// A device of another family whose one firmware component its family's updater program writes:
// the manifest under the device's firmware name, the update asked on "/dfu/<id>", the image
// downloaded and copied to the updates folder, the program run on it, the progress to the end.
class family_firmware_e2e : public firmware_e2e {
 protected:
  struct family_device {
    nlohmann::json scenario;
    std::string display_name;   // as GET "/devices" lists it
    std::string firmware_name;  // the manifest's name
    std::string component;      // the manifest's member
    std::string program;        // the updater program the agent runs
    std::string target;         // what the program is given to update
  };
  // The built program in the executables folder beside the application, as the installer places it.
  static void install_program(const std::string& name, const std::filesystem::path& built) {
    const auto program = hvx::util::paths::app_executables_folder() / name;
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(built, program, std::filesystem::copy_options::overwrite_existing);
    write_file(hvx::util::paths::app_executables_folder() / "Cadro", "");
  }
  // The id of the device listed under that name once it offers the manifest's 99.0.0; empty
  // when it is not listed or offers nothing.
  std::string offering(const std::string& display_name) {
    const std::string id = listed_id(display_name);
    const bool offered = !id.empty() && eventually(
                                            [&] {
                                              hvx::protocol::devices::FirmwareNewInfo info;
                                              return ask(Message::GET, "/devices/" + id + "/update_info")
                                                         .payload()
                                                         .UnpackTo(&info) &&
                                                     info.version() == "99.0.0";
                                            },
                                            30s);
    return offered ? id : std::string();
  }
  // The id of the device listed under that name, once it is listed.
  std::string listed_id(const std::string& display_name) {
    std::string id;
    eventually(
        [&] {
          Devices listed;
          if (!ask(Message::GET, "/devices").payload().UnpackTo(&listed)) return false;
          for (const auto& d : listed.devices()) {
            if (d.display_name() == display_name) id = d.id();
          }
          return !id.empty();
        },
        30s);
    return id;
  }
  // Asks for the update of `id` and follows "/dfu_progress" until it ends there: the steps seen,
  // the last of them DFU_ENDED 100.
  std::vector<std::pair<int, float>> updated_to_the_end(const std::string& id) {
    EXPECT_TRUE(ui->subscribe("/dfu_progress"));
    EXPECT_EQ(ask(Message::SET, "/dfu/" + id).result().code(), Result::SUCCESS);
    auto progress = progress_of(id, DfuStatus::DFU_ENDED);
    EXPECT_FALSE(progress.empty());
    if (!progress.empty()) {
      EXPECT_EQ(progress.back(), std::make_pair(static_cast<int>(DfuStatus::DFU_ENDED), 100.0f)) << last_message;
    }
    return progress;
  }
  void update(const family_device& device) {
    main_image = serve_file(device.firmware_name + ".bin", 200000);
    serve_manifest(fw_manifest_path, {{"name", device.firmware_name},
                                      {"ver", "99.0.0"},
                                      {"releasedAt", {{"timestamp", 1700000000000}}},
                                      {device.component, entry_of(main_image, "99.0.0", device.firmware_name + ".fw")}});
    install_fake_updater(device.program,
                         {{"*", run_of({progress_line(0), progress_line(40), progress_line(100), result_line(0)})}});
    bring_up(device.scenario);
    const std::string id = listed_id(device.display_name);
    ASSERT_FALSE(id.empty()) << device.display_name << " is not listed";
    ASSERT_EQ(offering(device.display_name), id) << id << " offers no 99.0.0";
    const auto progress = updated_to_the_end(id);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(static_cast<int>(DfuStatus::DOWNLOADING), 0.0f));
    EXPECT_NE(std::find(progress.begin(), progress.end(),
                        std::make_pair(static_cast<int>(DfuStatus::OTA_UPLOADING), 40.0f)),
              progress.end());
    const auto calls = fake_updater_calls(device.program);
    ASSERT_EQ(calls.size(), 1u);
    const auto updates = hvx::util::paths::updates_folder();
    EXPECT_EQ(option_value(calls[0], "-f"), (updates / (device.firmware_name + ".fw")).string());
    EXPECT_EQ(option_value(calls[0], "-t"), device.target);
    EXPECT_EQ(read_file(updates / (device.firmware_name + ".fw")), main_image.bytes);
  }
};

TEST_F(family_firmware_e2e, a_vortel_headset_is_updated_by_the_vortel_updater) {
  namespace vortel = hvx::devices::vortel_emulation;
  hvx::devices::vortelpp_catalog headsets;
  vortel::emulated_headset hollin;
  hollin.id = "hollin";
  hollin.serial = "HL-0001";
  const auto row = vortel::usb_row(headsets, "Hollin", 7);
  // The generic DFU feature's target: feature, vendor and product id and the serial number.
  update({{{"devices", vortel::wired_headset(row, hollin)}},
          "Vortel Hollin",
          "Hollin",
          "headset",
          "VortelUpdater",
          "010A_2B9A_0A10_HL-0001"});
}

// The installed VortelUpdater itself, run by the agent on a Hollin headset's generic DFU: the
// headset's entry on 0xFFA0/1 (as the updater's wired rows open it), which reboots with its USB
// device and audio after the install, so the program sees it leave and come back.
TEST_F(family_firmware_e2e, a_vortel_headset_is_updated_by_the_installed_vortel_updater) {
  namespace vortel = hvx::devices::vortel_emulation;
  hvx::devices::vortelpp_catalog headsets;
  vortel::emulated_headset hollin;
  hollin.id = "hollin";
  hollin.serial = "HL-0001";
  auto entries = vortel::wired_headset(vortel::usb_row(headsets, "Hollin", 7), hollin);
  auto& hid = entries[0];
  std::string descriptor = hid["report_descriptor"].get<std::string>();
  ASSERT_EQ(descriptor.rfind("0653ff0a0404", 0), 0u) << descriptor;
  hid["report_descriptor"] = "06a0ff0901" + descriptor.substr(12);
  hid["reboot_ms"] = 300;
  hid["vortel"]["dfu"].update({{"install_time", 10},
                               {"companions", {"hollin-usb", "hollin-mic", "hollin-speaker"}}});
  std::string image(70000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 29 + 3) % 253);
  write_file(root() / "served" / "hollin.bin", image);
  main_image = serve_existing("hollin.bin");
  serve_manifest(fw_manifest_path, {{"name", "Hollin"},
                                    {"ver", "99.0.0"},
                                    {"releasedAt", {{"timestamp", 1700000000000}}},
                                    {"headset", entry_of(main_image, "99.0.0", "hollin.fw")}});
  install_program("VortelUpdater", CADRO_VORTEL_UPDATER);
  bring_up({{"devices", entries}}, "fwu_time_percent = 2\n");
  const std::string id = offering("Vortel Hollin");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(updated_to_the_end(id).empty());
  const auto dump = root() / "dump.bin";
  ASSERT_TRUE(processes->emulator()
                  .command({{"cmd", "personality"}, {"device", "hollin"}, {"action", "dump_firmware"}, {"file", dump.string()}})
                  .value("ok", false));
  EXPECT_TRUE(read_file(dump) == image + std::string(256 - image.size() % 256, '\xff'));
}

TEST_F(family_firmware_e2e, a_vexo_light_is_updated_by_the_vexo_updater) {
  // The light's own device path.
  update({emu::vexo_scenario({emu::rgb_light()}), "Vexo Prism RGB Light", "prism", "firmware", "VexoUpdater",
          "bus:hid/light"});
}

// The installed VexoUpdater itself, run by the agent on a Vexo haptic mouse's device path: the
// mouse offers the resumable transfer and can be forced into DFU mode, so the program sends the
// JSON DFU file's block for the mouse's unflagged main entity (1) and applies it.
TEST_F(family_firmware_e2e, a_vexo_mouse_is_updated_by_the_installed_vexo_updater) {
  const auto mouse = emu::haptic_mouse();
  std::string block(33, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(0x40 + i);
  std::string block_hex;
  for (unsigned char c : block) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    block_hex += two;
  }
  const json file = {{"contents", {{{"entity", "1"}, {"payload", "main"}, {"magicStr", "0x5A01"}}}},
                     {"payloads", {{"main", {{"blocks", {{{"data", block_hex}}}}}}}}};
  write_file(root() / "served" / "stervo.json", file.dump());
  main_image = serve_existing("stervo.json");
  serve_manifest(fw_manifest_path, {{"name", "Stervo Haptic Mouse"},
                                    {"ver", "99.0.0"},
                                    {"releasedAt", {{"timestamp", 1700000000000}}},
                                    {"firmware", entry_of(main_image, "99.0.0", "stervo.fw")}});
  install_program("VexoUpdater", CADRO_VEXO_UPDATER);
  bring_up(emu::vexo_scenario({mouse}), "stervo_dfu_enabled = true\nfwu_time_percent = 10\n");
  const std::string id = offering("Vexo Stervo Haptic Mouse");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(updated_to_the_end(id).empty());
  const auto state = processes->emulator().command(
      {{"cmd", "personality"}, {"device", mouse.id}, {"action", "dfu_state"}});
  EXPECT_TRUE(state["dfu"]["applied"].get<bool>()) << state.dump();
  EXPECT_EQ(state["dfu"]["image"], block_hex);
}

// --- cloud sync ------------------------------------------------------------------------------

class cloud_sync_e2e : public firmware_e2e {
 protected:
  // A Heron for Business: a business camera with one main image by CameraFwUpdater.
  const hvx::devices::camera_nameplate& heron() {
    for (const auto& row : catalog.rows()) {
      if (row.codename == "Heron B") return row;
    }
    throw std::logic_error("no Heron B");
  }
  std::string heron_id() {
    char id[64];
    std::snprintf(id, sizeof id, "%04X_%04X_HB1", heron().vendor_id, heron().product_id);
    return id;
  }
  static std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  hvx::protocol::sync_brakmor::ProvisionStatus provision_state() {
    hvx::protocol::sync_brakmor::ProvisionStatus s;
    ask(Message::GET, "/room_provision_state").payload().UnpackTo(&s);
    return s;
  }
};

TEST_F(cloud_sync_e2e, a_policy_past_its_deadline_forces_the_update_and_a_failure_holds_the_next_attempt_a_day) {
  main_image = serve_file("heron.bin", 200000);
  serve_manifest(fw_manifest_path, {{"name", heron().firmware_name},
                                    {"ver", "2.6.0"},
                                    {"rerazu", entry_of(main_image, "2.6.0", "heron.fw")}});
  install_fake_updater("CameraFwUpdater", {{"*", run_of({progress_line(20), result_line(5)})}});
  write_file(hvx::util::paths::local_app_support_folder() / "GostrelPersonalCollab" / "version.txt", "1.0\n");
  // Policies first: once the status shows, they are in force.
  hvx::update_testing::brakmor_service service(
      root() / "brakmor",
      {json{{"policies", {{"accessoryPolicies", {{heron().model_name, {{"fw", {{"target", "0.0.0"}, {"forceAfter", "1000"}}}}}}}}}},
       json{{"provisionStatus", {{"status", "PROVISIONED"}, {"orgName", "Harvenix Rooms"}}}}});
  ASSERT_TRUE(service.started());
  auto camera = emu::emulated_camera_at("heron", {1}, "HB1");
  camera.present = false;
  bring_up(emu::camera_scenario({{heron(), camera}}), "forced_update_enabled = true\n");
  ASSERT_TRUE(eventually([&] { return provision_state().status() == hvx::protocol::sync_brakmor::ProvisionStatus::PROVISIONED; },
                         30s));
  ASSERT_TRUE(service.received().size() >= 1);
  EXPECT_EQ(service.received().front()["hello"]["clientType"], "CADRO");

  // A user interface session cannot take the provisioning back.
  hvx::protocol::sync_brakmor::ProvisionStatus forged;
  forged.set_status(hvx::protocol::sync_brakmor::ProvisionStatus::DEPROVISIONED);
  ASSERT_TRUE(ui->subscribe("/dfu_progress"));
  ui->ask(Message::BROADCAST, "/room_provision_state_changed", &forged, 0ms);  // no answer comes
  EXPECT_EQ(provision_state().status(), hvx::protocol::sync_brakmor::ProvisionStatus::PROVISIONED);

  const auto before = now_ms();
  for (const std::string id : {"heron", "heron-hid"}) {
    ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"], true) << id;
  }
  // Nobody asks: the due policy starts the update through the camera's update route.
  const auto progress = progress_of(heron_id(), DfuStatus::DFU_FAILED);
  const auto after = now_ms();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(static_cast<int>(DfuStatus::DOWNLOADING), 0.0f));
  EXPECT_EQ(progress.back().first, DfuStatus::DFU_FAILED);
  EXPECT_EQ(last_message, "5");
  ASSERT_EQ(fake_updater_calls("CameraFwUpdater").size(), 1u);

  processes->stop_agent();
  const auto stored = processes->device_entry("CAMERA_Heron B_");
  ASSERT_TRUE(stored.contains("fwu_next_attempt")) << stored.dump();
  const auto next = stored["fwu_next_attempt"].get<std::uint64_t>();
  EXPECT_GE(next, before + 86400000);
  EXPECT_LE(next, after + 86400000);
}

}  // namespace
}  // namespace hvx::update_e2e
