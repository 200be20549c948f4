// The master endpoints in the real programs: CadroUpdater and CadroAgent under
// a temporary CADRO_ROOT, asked through the agent's socket by cadro-api-client,
// which the program table names as the user interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/core/master/tests/test_keys.h"
#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/crypto.h"

// Handed to posix_spawn so that the started programs get the test's own environment.
extern char** environ;

namespace {

using hvx::testing::eventually;
using hvx::testing::peak_resident_kb;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;
using namespace std::chrono_literals;

// One program of the suite, ended with SIGTERM (SIGKILL when it hangs).
class program {
public:
    // The strings are taken by value because the argument array points into them and must stay
    // valid until the spawn returns. The array ends with a null pointer, as exec requires. The
    // first argument is used as a path, without a search. A failed spawn leaves pid_ at 0, which
    // means no process to signal or reap.
    explicit program(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    }
    ~program() { stop(); }
    pid_t pid() const { return pid_; }
    // A copy would signal and reap the same process a second time.
    program(program const&) = delete;
    program& operator=(program const&) = delete;

    // The exit status once it has ended by itself; -1 when it did not in time.
    int wait() {
        // When the time runs out pid_ stays set, so the destructor still ends the process.
        if (pid_ != 0) eventually([&] { return reaped(); }, 10s);
        return status_;
    }
    // After wait() or an earlier stop() has reaped the process, this only returns the status kept
    // from then.
    int stop() {
        if (pid_ == 0) return status_;
        ::kill(pid_, SIGTERM);
        if (!eventually([&] { return reaped(); }, 10s)) {
            ::kill(pid_, SIGKILL);
            eventually([&] { return reaped(); });
        }
        return status_;
    }

private:
    // WNOHANG makes waitpid return 0 while the process runs, so this can be polled. Success is the
    // only outcome that changes the fields.
    bool reaped() {
        int s = 0;
        if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
        // A process ended by a signal counts as -1. A stop() that returns 0 therefore also proves
        // that SIGKILL was not needed.
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        // Once reaped, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = 0;
        return true;
    }

    pid_t pid_ = 0;
    int status_ = -1;
};

std::string shell_quoted(std::string const& text) {
    std::string out = "'";
    // A quote inside single quotes has to close them, add an escaped quote and open them again:
    // it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Carries the key alone, enough to read or remove. A test that sets a value adds one member such
// as intValue or stringValue.
json key_value(std::string const& key) {
    return {{"@type", "type.googleapis.com/hvx.protocol.settings.KeyValue"}, {"key", key}};
}

// Each test writes its policy, feature and service files first and calls start() after that.
// SetUp() only lays out a default installation and starts nothing.
class master_e2e : public hvx::testing::cadro_root_test {
protected:
    // One key pair serves the whole suite; each test deploys the public half again into its own
    // fresh folder.
    static void SetUpTestSuite() { ASSERT_TRUE(keys_.make()); }
    static void TearDownTestSuite() { keys_.remove(); }

    void SetUp() override {
        cadro_root_test::SetUp();
        auto table = local() / "cadro" / "programs.json";
        write_file(table, json{{"programs",
                                {{"com.harvenix.cadro.updater", {{"path", CADRO_UPDATER_PROGRAM}}},
                                 {"com.harvenix.cadro.agent", {{"path", CADRO_AGENT_PROGRAM}}},
                                 {"com.harvenix.cadro.helper.Renderer", {{"path", CADRO_API_CLIENT}}}}}}
                              .dump());
        ::chmod(table.c_str(), 0600);
        deploy("encryption-key.pem", read_file(keys_.public_key()));
        deploy("service.json", R"({"update_service_host": "updates.example.test"})");
        set_features("");
    }
    // The programs end in the reverse of their starting order, and both are gone before the base
    // class tears down.
    void TearDown() override {
        agent_.reset();
        updater_.reset();
        cadro_root_test::TearDown();
    }

    // Writing the same name again replaces the file, so a test can put its own service.json over
    // the one from SetUp() as long as it does so before start().
    void deploy(std::string const& name, std::string const& bytes) {
        auto file = local() / "cadro-deployment" / name;
        write_file(file, bytes);
        ::chmod(file.c_str(), 0644);
    }
    // Writes the whole file anew, so flags from an earlier call are lost. The logging flag is
    // always in it, which is why it turns up in the configuration list. Each extra flag needs its
    // own line end.
    void set_features(std::string const& extra) {
        write_file(local() / "cadro-features.cfg", "detailed_logging_enabled = true\n" + extra);
    }
    std::filesystem::path settings_file() const { return local() / "cadro" / "Settings" / "settings.json"; }

    // The updater's entry under run must exist before the agent is started, and the agent's own
    // before a client can reach it. Files written by a test take effect from here on.
    void start() {
        updater_ = std::make_unique<program>(std::vector<std::string>{CADRO_UPDATER_PROGRAM});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root() / "run" / "com.harvenix.cadro.updater"); }));
        agent_ = std::make_unique<program>(std::vector<std::string>{CADRO_AGENT_PROGRAM, "--run"});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(user() / "cadro" / "tessle15"); }));
    }
    int stop_agent() { return agent_->stop(); }
    pid_t agent_pid() const { return agent_ ? agent_->pid() : 0; }

    // Every message the client printed: the greeting, then what followed, up
    // to the count or, with a time limit, what came within it. The client ends
    // with 6 when an answer among them carries a failure.
    std::vector<json> client(std::string const& arguments, int count, int time_limit = 0) {
        // Without a time limit the client gets 10 seconds, and running out of them fails the check
        // below. With a limit, stopping early with status 3 is an accepted end.
        auto r = run_command(std::string(CADRO_API_CLIENT) + " --compact --timeout " +
                             std::to_string(time_limit ? time_limit : 10) + " --count " + std::to_string(count) + " " +
                             arguments);
        std::vector<json> messages;
        std::istringstream lines(r.output);
        // Parsing without exceptions turns a line that is not JSON into a discarded value. It
        // still counts as a message, and the failure search below passes over it.
        for (std::string line; std::getline(lines, line);) messages.push_back(json::parse(line, nullptr, false));
        bool const failed = std::any_of(messages.begin(), messages.end(), [](json const& m) {
            return m.is_object() && m.value("verb", "") != "BROADCAST" && m.contains("result") &&
                   m["result"].value("code", "") != "SUCCESS";
        });
        // The expected exit status is worked out from the messages themselves, so a test that
        // provokes a failure need not announce it.
        int const done = failed ? 6 : 0;
        EXPECT_TRUE(r.status == done || (time_limit && r.status == 3)) << arguments << "\n" << r.output;
        return messages;
    }
    // The reply to one message.
    json ask(std::string const& verb, std::string const& path, json const& payload = nullptr) {
        // Two messages are the greeting and the reply. A null payload leaves the argument out,
        // which differs from sending an empty one.
        auto messages = client(verb + " " + path + (payload.is_null() ? "" : " " + shell_quoted(payload.dump())), 2);
        return messages.size() == 2 ? messages[1] : json();
    }
    static std::string code(json const& reply) { return reply["result"]["code"].get<std::string>(); }
    static std::string what(json const& reply) { return reply["result"]["what"].get<std::string>(); }

    std::vector<std::pair<std::string, std::string>> routes() {
        std::vector<std::pair<std::string, std::string>> out;
        auto const reply = ask("GET", "/routes");
        for (auto const& route : reply["payload"]["route"]) {
            out.emplace_back(route["verb"].get<std::string>(), route["path"].get<std::string>());
        }
        return out;
    }
    static std::vector<std::string> paths(std::vector<std::pair<std::string, std::string>> const& routes) {
        std::vector<std::string> out;
        for (auto const& r : routes) out.push_back(r.second);
        return out;
    }

    static inline hvx::master_testing::test_key_pair keys_;
    std::unique_ptr<program> updater_;
    std::unique_ptr<program> agent_;
};

TEST_F(master_e2e, routes_are_listed_by_verb_then_path_without_internal_ones) {
    start();
    auto const listed = routes();
    // Each verb gets a rank, and at() throws for a verb that is not in the table, so an unexpected
    // one fails the test.
    std::map<std::string, int> const verb_order{{"GET", 1}, {"SET", 2}, {"BROADCAST", 3}, {"REMOVE", 4}};
    for (std::size_t i = 1; i < listed.size(); ++i) {
        auto const before = std::pair{verb_order.at(listed[i - 1].first), listed[i - 1].second};
        auto const after = std::pair{verb_order.at(listed[i].first), listed[i].second};
        // Pairs compare by rank, then by path: a GET of "/b" comes before a SET of "/a". The
        // comparison is strict, so a route listed twice fails as well.
        EXPECT_LT(before, after) << listed[i].second;
    }
    for (auto const& [verb, path] : listed) EXPECT_FALSE(path.starts_with("/internal/")) << path;
    using route = std::pair<std::string, std::string>;
    EXPECT_THAT(listed, IsSupersetOf({route{"GET", "/configuration"}, route{"GET", "/configuration/parameter"},
                                      route{"SET", "/configuration/parameter"}, route{"REMOVE", "/configuration/parameter"},
                                      route{"GET", "/devices"}, route{"GET", "/updates/info"},
                                      route{"BROADCAST", "/updates/status"}, route{"GET", "/app/all"},
                                      route{"REMOVE", "/app/custom"}, route{"GET", "/glarion/capabilities"},
                                      route{"GET", "/configuration/encrypt_data"}, route{"BROADCAST", "/time_zone/changed"}}));
}

TEST_F(master_e2e, parameters_change_settings_json_byte_for_byte_and_hand_edits_survive) {
    start();
    // The message is taken by value, so the caller's object stays as it was.
    auto with = [](json kv, char const* member, json value) {
        kv[member] = value;
        return kv;
    };
    // The space is dropped from the key, so "my key" is stored as "mykey". The value travels as
    // the string "5" and lands in the file as a number.
    EXPECT_EQ(code(ask("SET", "/configuration/parameter", with(key_value("my key"), "intValue", "5"))), "SUCCESS");
    EXPECT_EQ(read_file(settings_file()), "{\n  \"mykey\": 5\n}");
    // The file is changed under the running agent. The next SET has to read it again before
    // writing, or byHand would be lost.
    write_file(settings_file(), "{\"mykey\": 5, \"byHand\": [true]}");
    EXPECT_EQ(code(ask("SET", "/configuration/parameter", with(key_value("name"), "stringValue", "Büro"))), "SUCCESS");
    // Members come out sorted by name with two spaces of indent, "ü" is kept as it is, and no line
    // end follows the last brace.
    EXPECT_EQ(read_file(settings_file()),
              "{\n  \"byHand\": [\n    true\n  ],\n  \"mykey\": 5,\n  \"name\": \"Büro\"\n}");
    auto got = ask("GET", "/configuration/parameter", key_value("mykey"));
    EXPECT_EQ(got["payload"]["intValue"], "5");
    // An array fits none of the plain value members, so it comes back as its JSON text.
    EXPECT_EQ(ask("GET", "/configuration/parameter", key_value("byHand"))["payload"]["stringValue"], "[true]");
    // The trailing space is dropped as well, so this removes "mykey" and leaves the other two
    // members alone.
    EXPECT_EQ(code(ask("REMOVE", "/configuration/parameter", key_value("my key "))), "SUCCESS");
    EXPECT_EQ(read_file(settings_file()), "{\n  \"byHand\": [\n    true\n  ],\n  \"name\": \"Büro\"\n}");
}

// The route decides the payload's type: a KeyValue sent under another type's "@type" is read
// as the KeyValue it is; members that no KeyValue has leave the request without its payload,
// which the route answers with its own text.
TEST_F(master_e2e, a_parameter_is_read_as_a_key_value_whatever_type_it_names) {
    start();
    json const under_another_type = {{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"},
                                     {"key", "k"},
                                     {"stringValue", "v"}};
    EXPECT_EQ(code(ask("SET", "/configuration/parameter", under_another_type)), "SUCCESS");
    EXPECT_EQ(read_file(settings_file()), "{\n  \"k\": \"v\"\n}");
    EXPECT_EQ(ask("GET", "/configuration/parameter", key_value("k"))["payload"]["stringValue"], "v");

    // The first names another type and has a member that KeyValue lacks. The second names the
    // right type but gives the key as a number. Both must get the same answer.
    for (json const& not_a_key_value :
         {json{{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"}, {"value", true}},
          json{{"@type", "type.googleapis.com/hvx.protocol.settings.KeyValue"}, {"key", 5}, {"stringValue", "w"}}}) {
        auto const reply = ask("SET", "/configuration/parameter", not_a_key_value);
        EXPECT_EQ(code(reply), "INVALID_ARG") << not_a_key_value.dump();
        EXPECT_EQ(what(reply), "wrong format of key value request") << not_a_key_value.dump();
    }
    // Neither refused request touched the file.
    EXPECT_EQ(read_file(settings_file()), "{\n  \"k\": \"v\"\n}");
}

TEST_F(master_e2e, the_administrators_values_are_read_only) {
    write_file(local() / "cadro" / "Administration" / "admin-policy.json", R"({"autostart": false})");
    start();
    // The leading space is dropped, so the reply names the key without it.
    auto got = ask("GET", "/configuration/parameter", key_value(" autostart"));
    EXPECT_EQ(got["payload"]["key"], "autostart");
    EXPECT_EQ(got["payload"]["boolValue"], false);
    auto set = key_value("autostart");
    set["boolValue"] = true;
    for (auto const& reply : {ask("SET", "/configuration/parameter", set), ask("REMOVE", "/configuration/parameter", set)}) {
        EXPECT_EQ(code(reply), "INVALID_ARG");
        EXPECT_EQ(what(reply), "Admin data is read-only");
    }
    // The file was never created, so both requests were refused before anything was written.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(master_e2e, the_configuration_lists_flags_then_administrator_then_settings_then_defaults) {
    // Two flags are given out of order to show the sorting. alpha_flag is also in the settings
    // below, to show that a key known from the flags is listed once.
    set_features("zeta_flag = true\nalpha_flag = off\nUpdateChannel = \"beta\"\nretries = 3\n");
    write_file(local() / "cadro" / "Administration" / "admin-policy.json", R"({"ota_fw_update": true})");
    write_file(settings_file(), R"({"plain": 1, "autostart": true, "alpha_flag": true})");
    start();
    std::vector<std::string> keys;
    auto const reply = ask("GET", "/configuration");
    for (auto const& p : reply["payload"]["params"]) keys.push_back(p["key"].get<std::string>());
    // The match is exact in content and order. The three true or false flags come first by name,
    // then UpdateChannel, then the administrator's ota_fw_update, then plain from the settings.
    // retries and autostart are not listed at all.
    EXPECT_THAT(keys, ElementsAre("alpha_flag", "detailed_logging_enabled", "zeta_flag", "UpdateChannel", "ota_fw_update",
                                  "plain", "FWUpdateChannel", "FWUpdateManifestUrl", "UpdateManifestUrl"));
}

TEST_F(master_e2e, feature_flags_take_the_catalog_and_the_highlight_routes_away) {
    set_features("pointer_effects_enabled = false\napp_profiles_enabled = false\n");
    start();
    auto const listed = paths(routes());
    // paths() drops the verbs, so a path must be missing under each of them, not just under GET.
    for (auto const* path : {"/glarion/capabilities", "/glarion/screen_recording_permission", "/app/all", "/app/icon",
                             "/app/custom"}) {
        EXPECT_THAT(listed, Not(Contains(path)));
    }
    EXPECT_THAT(listed, Contains("/configuration"));
    EXPECT_EQ(code(ask("GET", "/glarion/capabilities")), "NO_SUCH_PATH");
}

TEST_F(master_e2e, the_highlight_capabilities) {
    start();
    auto const c = ask("GET", "/glarion/capabilities")["payload"];
    // The numbers are the decimal form of the colours: 2986344448 is 0xB2000000. Whole objects are
    // compared, so a secondaryColor here would fail the test.
    EXPECT_EQ(c["vignette"], json::parse(R"({"size": {"min": 10, "max": 80, "step": 1, "default": 40},
                                             "color": {"default": 2986344448}})"));
    EXPECT_EQ(c["magnifier"], json::parse(R"({"size": {"min": 10, "max": 80, "step": 1, "default": 40},
                                              "color": {"default": 4294967295}, "secondaryColor": {"default": 4278190080}})"));
    EXPECT_EQ(c["laser"], json::parse(R"({"size": {"min": 1, "max": 25, "step": 1, "default": 4},
                                          "color": {"default": 4294904064}})"));
}

TEST_F(master_e2e, encrypted_data_decrypts_with_openssl_and_input_over_the_cap_fails) {
    start();
    auto encrypt = [&](std::size_t size) {
        std::string plain(size, 's'), encoded;
        hvx::util::crypto::base64_encode(plain.data(), plain.size(), encoded);
        return ask("GET", "/configuration/encrypt_data",
                   {{"@type", "type.googleapis.com/hvx.protocol.settings.EncryptionInput"}, {"data", encoded}})["payload"];
    };
    // 125 bytes is the longest input accepted, and the 126 below is one byte more.
    auto out = encrypt(125);
    ASSERT_EQ(out["success"], true);
    auto decrypted = keys_.decrypt(out["data"].get<std::string>(), root() / "cipher.b64");
    ASSERT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.output, std::string(125, 's'));
    auto over = encrypt(126);
    // The member may be left out of the JSON when it is false, so a missing one reads as false.
    EXPECT_FALSE(over.value("success", false));
    EXPECT_EQ(over.value("data", ""), "");
}

TEST_F(master_e2e, a_subscriber_of_the_application_list_gets_the_scans_broadcast) {
    // The bundle's property list gives an identifier but no name; the expected "Notes" is the
    // folder's name without its extension.
    write_file(apps() / "Notes.app" / "Contents" / "Info.plist",
               "<plist><dict><key>CFBundleIdentifier</key><string>org.example.notes</string></dict></plist>");
    start();
    // Both messages go over one connection, since a subscription only serves the connection that
    // made it. Four messages are the greeting, two replies and a broadcast, and the limit of 2
    // seconds ends the wait if fewer arrive.
    auto messages = client(shell_quoted("--json") + " " +
                               shell_quoted("{\"verb\":\"SUBSCRIBE\",\"path\":\"/app/all/refresh\"}\n\n"
                                            "{\"verb\":\"GET\",\"path\":\"/app/all/refresh\",\"msgId\":\"r\"}\n\n"),
                           4, 2);
    // The connection's own scan may broadcast once more.
    json const list = json::array({{{"path", (apps() / "Notes.app").string()}, {"name", "Notes"}, {"custom", false}}});
    int broadcasts = 0, replies = 0;
    for (auto const& m : messages) {
        if (m["verb"] == "BROADCAST") {
            ++broadcasts;
            EXPECT_EQ(m["path"], "/app/all/refresh");
            // The reply to SUBSCRIBE carries neither this verb nor the id "r", so the loop passes
            // over it. Counting by kind keeps the test independent of the order in which broadcast
            // and reply arrive.
            EXPECT_EQ(m["payload"]["info"], list);
        } else if (m["msgId"] == "r") {
            ++replies;
            EXPECT_EQ(m["payload"]["info"], list);
        }
    }
    EXPECT_GE(broadcasts, 1);
    EXPECT_EQ(replies, 1);
}

TEST_F(master_e2e, decrypting_the_settings_exports_what_the_agent_stored) {
    start();
    auto added = ask("SET", "/app/custom",
                     {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", "/opt/Mine.app"}});
    ASSERT_EQ(code(added), "SUCCESS");
    // The agent is stopped first so that the exporter reads files nobody is still writing. Status
    // 0 shows that it ended on SIGTERM by itself.
    EXPECT_EQ(stop_agent(), 0);
    auto const out = root() / "export";
    // The same program with another argument does its work and exits, so it is waited for, not
    // stopped.
    program exporter({CADRO_AGENT_PROGRAM, "--decrypt-settings", out.string()});
    EXPECT_EQ(exporter.wait(), 0);
    auto const exported = json::parse(read_file(out / "backend-settings.json"), nullptr, false);
    EXPECT_EQ(exported["customApps"], json::array({"/opt/Mine.app"}));
    // The path must not be readable in the stored file, although the export shows it in plain
    // text.
    EXPECT_EQ(read_file(user() / "cadro" / "backend-settings").find("Mine.app"), std::string::npos);
}

TEST_F(master_e2e, release_notes_come_from_the_update_service_through_the_agents_downloader) {
    hvx::update_testing::https_server service(root() / "service");
    ASSERT_TRUE(service.started());
    service.script("/notes/4.0.html", {{200, {{"Content-Type", "text/html"}}, "<h1>4.0</h1>"}});
    // The server's certificate is deployed as the agent's trust bundle; without it the TLS
    // connection to the local server would be refused.
    deploy("ca-bundle.pem", read_file(hvx::update_testing::signing_keys::instance().certificate()));
    // The port is known only once the server runs, so the service file is written again here,
    // before start().
    deploy("service.json", json{{"update_service_host", "127.0.0.1:" + std::to_string(service.port())},
                                {"access_keys", {"X-Hvx-Key: m", "X-Hvx-Key: notes", "X-Hvx-Key: staging"}}}
                               .dump());
    start();
    json url = {{"@type", "type.googleapis.com/hvx.protocol.settings.ReleaseNotesUrl"},
                {"url", service.url("/notes/4.0.html")}};
    auto reply = ask("GET", "/configuration/release_notes", url);
    EXPECT_EQ(code(reply), "SUCCESS");
    EXPECT_EQ(reply["payload"]["success"], true);
    EXPECT_EQ(reply["payload"]["data"], "<h1>4.0</h1>");
    auto seen = service.requests("/notes/4.0.html");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // Of the three access keys, the second goes out with a request for release notes.
    EXPECT_EQ(seen[0].header("X-Hvx-Key"), "notes");

    url["url"] = service.url("/notes/missing.html");
    reply = ask("GET", "/configuration/release_notes", url);
    // A failed download is told by the payload: success is false or left out, and no data comes
    // with it.
    EXPECT_EQ(reply["payload"].value("success", false), false);
    EXPECT_EQ(reply["payload"].value("data", std::string()), "") << "the server's 404 page is not the notes";
    EXPECT_EQ(service.requests("/notes/missing.html").size(), 1u) << "a 404 is not retried";
}

class release_notes_e2e : public master_e2e {
protected:
    // The server has to be up before the service file can name its port, and the file has to be in
    // place before a test calls start().
    void SetUp() override {
        master_e2e::SetUp();
        served = std::make_unique<hvx::update_testing::https_server>(root() / "service");
        ASSERT_TRUE(service().started());
        deploy("ca-bundle.pem", read_file(hvx::update_testing::signing_keys::instance().certificate()));
        deploy("service.json", json{{"update_service_host", "127.0.0.1:" + std::to_string(service().port())},
                                    {"access_keys", {"X-Hvx-Key: m", "X-Hvx-Key: notes", "X-Hvx-Key: staging"}}}
                                   .dump());
    }
    // The base class ends the agent first, so the server is still there while the agent shuts down
    // with downloads that may be under way.
    void TearDown() override {
        master_e2e::TearDown();
        served.reset();
    }
    hvx::update_testing::https_server& service() { return *served; }
    json notes(std::string const& path) {
        return ask("GET", "/configuration/release_notes",
                   {{"@type", "type.googleapis.com/hvx.protocol.settings.ReleaseNotesUrl"}, {"url", service().url(path)}});
    }
    // Reads the running process, so it must be called before the agent is stopped.
    long agent_peak_kb() { return peak_resident_kb(agent_pid()); }
    std::filesystem::path agent_log() const { return user() / "cadro" / "CadroAgentLogs" / "CadroBackEndLogs.log"; }

    // Made once the test's folder exists.
    std::unique_ptr<hvx::update_testing::https_server> served;
};

// A page is taken up to 4 MiB: 64 MiB are refused as they arrive, with the downloader's line
// and the route's failure, and the agent stays small.
TEST_F(release_notes_e2e, a_page_past_its_bound_is_refused_and_the_agent_stays_small) {
    hvx::update_testing::response huge(200, {{"Content-Type", "text/html"}});
    // 64 MiB is sixteen times the bound of 4194304 bytes.
    huge.body_size = std::uint64_t{64} << 20;
    service().script("/notes/huge.html", {huge});
    start();
    auto const reply = notes("/notes/huge.html");
    // The request itself succeeds; the refusal is carried in the payload.
    EXPECT_EQ(code(reply), "SUCCESS");
    EXPECT_EQ(reply["payload"].value("success", false), false);
    EXPECT_EQ(reply["payload"].value("data", std::string()), "") << "nothing of the page is kept";
    auto const refusal = "Download of " + service().url("/notes/huge.html") +
                         " refused: its answer is larger than 4194304 bytes";
    auto const failure =
        "Failed to download release notes from " + service().url("/notes/huge.html") + ". HTTP code 5\n";
    // The log is polled, since its lines may reach the file after the reply has reached the
    // client.
    EXPECT_TRUE(hvx::testing::eventually_holds(agent_log(), {refusal, failure})) << read_file(agent_log());
    long const peak = agent_peak_kb();
    // Without this, a peak that could not be read would pass the comparison below as a very small
    // one.
    ASSERT_GT(peak, 0);
    // 64 * 1024 kB is 64 MiB, the size of the page, so an agent that held the whole body in memory
    // would go over it.
    EXPECT_LT(peak, 64 * 1024) << "the agent's peak resident memory in kB";
}

// The agent's threads.
int threads_of(pid_t pid) {
    // Each thread is a folder under the process's task folder. The error code keeps a vanished
    // process from throwing; it yields 0, which the caller rejects.
    std::error_code error;
    std::filesystem::directory_iterator const tasks("/proc/" + std::to_string(pid) + "/task", error);
    return error ? 0 : static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Pages that drip, asked by a client that reconnects every 100 requests: a few downloads run,
// 64 requests wait in all, every request beyond them is answered at once as too many, the agent
// keeps its threads and answers GET "/devices", and SIGTERM ends it with status 0.
TEST_F(release_notes_e2e, dripping_pages_take_a_few_downloads_and_requests_beyond_their_bound_are_answered_at_once) {
    hvx::update_testing::response drip(200, {{"Content-Type", "text/html"}});
    // The size is the bound itself, so the page is not refused for being too large, and the low
    // rate keeps its downloads under way while the requests are counted.
    drip.body_size = std::uint64_t{4} << 20;
    drip.rate = 300;
    service().script("/notes/drip.html", {drip});
    start();
    // One request is answered before the threads are counted, so the figure is that of an agent
    // already serving clients.
    EXPECT_EQ(code(ask("GET", "/devices")), "SUCCESS");
    int const at_rest = threads_of(agent_pid());
    ASSERT_GT(at_rest, 0);

    constexpr int per_connection = 100;
    constexpr int taken = 64;  // requests under way at once
    constexpr int downloads = 4;
    std::string requests;
    json const url = {{"@type", "type.googleapis.com/hvx.protocol.settings.ReleaseNotesUrl"},
                      {"url", service().url("/notes/drip.html")}};
    for (int i = 0; i < per_connection; ++i) {
        // The messages are joined with nothing between them, so the receiving side has to find
        // where each object ends.
        requests += json{{"verb", "GET"}, {"path", "/configuration/release_notes"}, {"payload", url}}.dump();
    }
    for (int connection = 0; connection < 4; ++connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        // The first connection fills the 64 places, so 100 - 64 = 36 of its requests are answered
        // at once. Its places stay taken after the client has left, so each later connection gets
        // all 100 answered.
        int const answered = connection == 0 ? per_connection - taken : per_connection;
        // The greeting, then the answers that come at once.
        auto const messages = client("--json " + shell_quoted(requests), 1 + answered);
        ASSERT_EQ(static_cast<int>(messages.size()), 1 + answered);
        for (std::size_t i = 1; i < messages.size(); ++i) {
            EXPECT_EQ(code(messages[i]), "SUCCESS");
            // The default is true here, so a reply without the member fails: the refusal has to
            // spell out false.
            EXPECT_EQ(messages[i]["payload"].value("success", true), false);
            EXPECT_EQ(messages[i]["payload"].value("data", std::string()), "Too many release notes requests under way");
        }
    }
    ASSERT_TRUE(eventually([&] { return service().requests("/notes/drip.html").size() == downloads; }));
    // The allowance is 4 downloads and 6 threads more, 10 in all. One thread for each of the 64
    // taken requests would go far beyond it.
    EXPECT_LE(threads_of(agent_pid()), at_rest + downloads + 6) << "the agent's threads at rest: " << at_rest;
    EXPECT_EQ(code(ask("GET", "/devices")), "SUCCESS");
    // Of the 64 taken requests 4 are downloading, so the other 60 must not have reached the
    // server.
    EXPECT_EQ(service().requests("/notes/drip.html").size(), static_cast<std::size_t>(downloads))
        << "the waiting pages are not asked";
    // Four downloads are still open and sixty requests still wait at this point, and the agent
    // must end by itself all the same.
    EXPECT_EQ(stop_agent(), 0);
}

// A page of the bound's size, of markup and text beyond ASCII, comes back whole.
TEST_F(release_notes_e2e, a_page_of_the_bounds_size_comes_back_whole) {
    std::string page;
    for (int i = 0; page.size() < (4u << 20); ++i) {
        // Quotes, the backslash and the tab need escaping in JSON, so the reply is longer than the
        // page. The running number makes each paragraph different, so a lost or swapped piece
        // would show.
        page += "<p class=\"note\">Änderung " + std::to_string(i) + ": \"fix\" & <b>naïve</b> \\ tab\t</p>\n";
    }
    // The loop stops at or just past 4194304 bytes, and this cuts the page to exactly that, the
    // largest size still accepted.
    page.resize(4u << 20, ' ');
    write_file(root() / "page.html", page);
    hvx::update_testing::response whole(200, {{"Content-Type", "text/html"}});
    whole.body_file = (root() / "page.html").string();
    service().script("/notes/4.2.html", {whole});
    start();
    auto const reply = notes("/notes/4.2.html");
    EXPECT_EQ(code(reply), "SUCCESS");
    EXPECT_EQ(reply["payload"].value("success", false), true);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short text below and not two strings
    // of 4 MiB.
    EXPECT_TRUE(reply["payload"].value("data", std::string()) == page) << "the page comes back as it was served";
}

}  // namespace
