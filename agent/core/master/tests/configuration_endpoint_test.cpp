// The configuration endpoint through the router, with real settings files,
// a real features file and a deployed update host.
#include "agent/core/master/configuration_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/master/tests/master_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/ipc/protobuf_json.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::master_testing;
using hvx::protocol::application::ConfigurationCadro;
using hvx::protocol::settings::KeyValue;
using hvx::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
namespace master = hvx::master;
constexpr auto parameter = master::paths::configuration_parameter;

// Leaves the value unset, which is the form GET and REMOVE send. With SET it provokes the refusal
// for a missing value.
KeyValue key_value(std::string key) {
    KeyValue v;
    v.set_key(std::move(key));
    return v;
}
KeyValue string_value(std::string key, std::string value) {
    auto v = key_value(std::move(key));
    v.set_string_value(std::move(value));
    return v;
}
KeyValue bool_value(std::string key, bool value) {
    auto v = key_value(std::move(key));
    v.set_bool_value(value);
    return v;
}
KeyValue int_value(std::string key, std::int64_t value) {
    auto v = key_value(std::move(key));
    v.set_int_value(value);
    return v;
}
KeyValue double_value(std::string key, double value) {
    auto v = key_value(std::move(key));
    v.set_double_value(value);
    return v;
}

class configuration_test : public master_test {
protected:
    // The endpoint exists before the test body runs. Tests that write the settings, policy or
    // features files themselves therefore mostly call reload_stores() afterwards.
    void SetUp() override {
        master_test::SetUp();
        endpoint_ = std::make_unique<master::configuration_endpoint>();
    }
    void TearDown() override {
        endpoint_.reset();
        master_test::TearDown();
    }

    // Expects SUCCESS for unknown keys too: a missing parameter is reported by an unset value, not
    // by an error code. Use call() directly where a refusal is expected.
    KeyValue get(std::string const& key) {
        auto r = call(Message::GET, parameter, key_value(key));
        EXPECT_EQ(code(r), Result::SUCCESS) << what(r);
        KeyValue out;
        EXPECT_TRUE(r->get_payload(out));
        return out;
    }
    std::shared_ptr<hvx::router::request> set(KeyValue const& value) { return call(Message::SET, parameter, value); }
    std::shared_ptr<hvx::router::request> remove(std::string const& key) {
        return call(Message::REMOVE, parameter, key_value(key));
    }
    // Keeps the order of the answer and renders each parameter as JSON, so one comparison covers
    // order, key, type and value. Protobuf's JSON form writes 64-bit integers as strings, so an
    // integer 3 shows up as "intValue":"3".
    std::vector<std::pair<std::string, std::string>> listing() {
        auto r = call(Message::GET, master::paths::configuration);
        EXPECT_EQ(code(r), Result::SUCCESS);
        ConfigurationCadro configuration;
        EXPECT_TRUE(r->get_payload(configuration));
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& p : configuration.params()) {
            out.emplace_back(p.key(), hvx::util::protobuf::to_json_text(p, false, false));
        }
        return out;
    }
    // The host is pasted into the JSON text without escaping, so it must be a plain host name.
    void deploy_update_host(std::string const& host) {
        write_file(hvx::util::paths::deployment_folder() / "service.json",
                   "{\"update_service_host\": \"" + host + "\"}");
    }

    std::unique_ptr<master::configuration_endpoint> endpoint_;
};

TEST_F(configuration_test, set_get_and_remove_change_settings_json_byte_for_byte) {
    EXPECT_EQ(code(set(bool_value("darkMode", true))), Result::SUCCESS);
    EXPECT_EQ(code(set(int_value("volume", -7))), Result::SUCCESS);
    EXPECT_EQ(code(set(double_value("scale", 1.5))), Result::SUCCESS);
    EXPECT_EQ(code(set(string_value("name", "Büro \"2\""))), Result::SUCCESS);
    // The keys are written in sorted order, not in the order they were set. The indent is two
    // spaces, there is no newline at the end, the quotes are escaped and the ü stays as UTF-8.
    EXPECT_EQ(settings_json(),
              "{\n  \"darkMode\": true,\n  \"name\": \"Büro \\\"2\\\"\",\n  \"scale\": 1.5,\n  \"volume\": -7\n}");
    // Checks the type as well as the number, as -7 has to come back as an integer and not as a
    // double.
    EXPECT_TRUE(get("volume").has_int_value());
    EXPECT_EQ(get("volume").int_value(), -7);
    EXPECT_EQ(get("scale").double_value(), 1.5);
    EXPECT_EQ(get("name").string_value(), "Büro \"2\"");
    EXPECT_EQ(code(remove("volume")), Result::SUCCESS);
    EXPECT_EQ(count_log("[Configuration] Parameter 'volume' is deleted."), 1);
    EXPECT_EQ(settings_json(), "{\n  \"darkMode\": true,\n  \"name\": \"Büro \\\"2\\\"\",\n  \"scale\": 1.5\n}");
}

TEST_F(configuration_test, hand_edits_of_settings_json_survive_the_next_save) {
    EXPECT_EQ(code(set(bool_value("a", true))), Result::SUCCESS);
    // Replaces the file behind the endpoint's back, deliberately without reload_stores(). The next
    // set has to pick up the file's current content before it saves, or byHand would be lost.
    write_file(hvx::util::paths::cleartext_settings_file(), "{\"a\": true, \"byHand\": [1, 2]}");
    EXPECT_EQ(code(set(int_value("b", 2))), Result::SUCCESS);
    EXPECT_EQ(settings_json(), "{\n  \"a\": true,\n  \"b\": 2,\n  \"byHand\": [\n    1,\n    2\n  ]\n}");
    // KeyValue has no array type, so an array is handed out as compact JSON text in the string
    // value.
    EXPECT_EQ(get("byHand").string_value(), "[1,2]");
}

TEST_F(configuration_test, administrator_keys_are_read_from_the_policy_and_read_only_even_with_blanks) {
    // The policy says false and the settings file says true for the same key, so the value read
    // below shows which source wins.
    set_admin_policy(R"({"autostart": false, "analytics": {"level": 2}})");
    write_file(hvx::util::paths::cleartext_settings_file(), R"({"autostart": true})");
    reload_stores();
    auto const before = settings_json();

    // Blanks are removed at both ends and in the middle, and the answer carries the cleaned key.
    auto value = get(" auto start ");
    EXPECT_EQ(value.key(), "autostart");
    ASSERT_TRUE(value.has_bool_value());
    EXPECT_FALSE(value.bool_value());
    EXPECT_EQ(get("analytics").string_value(), R"({"level":2})");
    // In neither the policy nor the settings file, so the request succeeds without a value.
    EXPECT_EQ(get("calendar").value_case(), KeyValue::VALUE_NOT_SET);

    // The blanks must be removed before the key is compared with the policy. Otherwise "
    // autostart" would not match and the write would go through to the settings file.
    for (auto const& r : {set(bool_value(" autostart", true)), remove("autostart ")}) {
        EXPECT_EQ(code(r), Result::INVALID_ARG);
        EXPECT_EQ(what(r), "Admin data is read-only");
    }
    EXPECT_EQ(settings_json(), before);
}

TEST_F(configuration_test, a_key_with_blanks_is_stored_read_and_removed_without_them) {
    EXPECT_EQ(code(set(string_value("my key", "v"))), Result::SUCCESS);
    EXPECT_EQ(settings_json(), "{\n  \"mykey\": \"v\"\n}");
    EXPECT_EQ(get("my key").string_value(), "v");
    EXPECT_EQ(get("mykey").string_value(), "v");
    EXPECT_EQ(code(remove(" my key")), Result::SUCCESS);
    // The log repeats the key as it was sent, with its blank, although the entry removed is
    // "mykey".
    EXPECT_EQ(count_log("[Configuration] Parameter ' my key' is deleted."), 1);
    EXPECT_EQ(settings_json(), "{}");
}

TEST_F(configuration_test, unknown_keys_and_defaults) {
    deploy_update_host("updates.example.test");
    auto nothing = get("neverStored");
    EXPECT_EQ(nothing.key(), "neverStored");
    EXPECT_EQ(nothing.value_case(), KeyValue::VALUE_NOT_SET);
    // This key has a default, an empty string that is set, unlike the unset value of neverStored
    // above.
    auto channel = get("UpdateChannel");
    ASSERT_TRUE(channel.has_string_value());
    EXPECT_EQ(channel.string_value(), "");
    // Built from the deployed host: updates.example.test becomes an https URL with the firmware
    // manifest's path.
    EXPECT_EQ(get("FWUpdateManifestUrl").string_value(), "https://updates.example.test/api/firmware/manifest/latest");
    EXPECT_EQ(code(set(string_value("UpdateChannel", "beta"))), Result::SUCCESS);
    EXPECT_EQ(get("UpdateChannel").string_value(), "beta");
}

TEST_F(configuration_test, stored_values_of_every_json_type) {
    write_file(hvx::util::paths::cleartext_settings_file(),
               R"({"object": {"b": [1, "x"], "a": null}, "big": 18446744073709551615, "f": 2.25, "n": null})");
    reload_stores();
    // Objects come back as compact text with sorted keys, so "a" precedes "b" although the file
    // has them the other way round. A null inside an object is kept.
    EXPECT_EQ(get("object").string_value(), R"({"a":null,"b":[1,"x"]})");
    // The number is 2^64 - 1, beyond the int64 range, yet it is still reported as an integer. All
    // 64 bits are set, which reads as -1 when signed.
    ASSERT_TRUE(get("big").has_int_value());
    EXPECT_EQ(get("big").int_value(), -1);  // reinterpreted as int64
    EXPECT_EQ(get("f").double_value(), 2.25);
    // A null at the top level counts as no value, unlike the nested one above.
    EXPECT_EQ(get("n").value_case(), KeyValue::VALUE_NOT_SET);
}

TEST_F(configuration_test, feature_flags_redefine_values_and_say_so_only_when_they_differ) {
    // Two of the four flags differ from the settings file below (alpha against beta, true against
    // false), and two agree with it.
    set_features("UpdateChannel = \"alpha\"\nsameText = \"same\"\nshiny = true\nsameBool = false\n");
    write_file(hvx::util::paths::cleartext_settings_file(),
               R"({"UpdateChannel": "beta", "sameText": "same", "shiny": false, "sameBool": false})");
    reload_stores();
    EXPECT_EQ(get("UpdateChannel").string_value(), "alpha");
    EXPECT_EQ(count_log("[Configuration] Value of parameter 'UpdateChannel' is redefined in features-config: type "
                        "'string', value 'alpha'"),
              1);
    EXPECT_EQ(get("shiny").bool_value(), true);
    EXPECT_EQ(count_log("[Configuration] Value of parameter 'shiny' is redefined in features-config: type 'bool', "
                        "value 'true'"),
              1);
    EXPECT_EQ(get("sameText").string_value(), "same");
    EXPECT_EQ(get("sameBool").bool_value(), false);
    // The log puts quotes around parameter names and values, so the prefix 'same matches a message
    // about sameText or sameBool and also the value 'same'. No such message may appear.
    for (auto const& m : log_messages()) {
        EXPECT_THAT(m, Not(::testing::HasSubstr("'same")));
    }
}

TEST_F(configuration_test, refusals_of_bad_requests) {
    // A valid protobuf message of another type. It has to be refused just like the request without
    // a payload that follows.
    hvx::protocol::util::StringValue not_a_key_value;
    auto wrong = call(Message::GET, parameter, not_a_key_value);
    EXPECT_EQ(code(wrong), Result::INVALID_ARG);
    EXPECT_EQ(what(wrong), "wrong format of key value request");
    auto no_payload = call(Message::SET, parameter);
    EXPECT_EQ(what(no_payload), "wrong format of key value request");
    // Three blanks leave nothing once they are removed, so the empty check must work on the
    // cleaned key.
    auto empty = call(Message::REMOVE, parameter, key_value("   "));
    EXPECT_EQ(code(empty), Result::INVALID_ARG);
    EXPECT_EQ(what(empty), "Key cannot be empty!");

    auto no_value = set(key_value("k"));
    EXPECT_EQ(code(no_value), Result::INVALID_ARG);
    EXPECT_EQ(what(no_value), "Provided value is empty or invalid or its type is not supported!");
    // The line is logged even though the request is refused. With no value set, each typed field
    // shows its default: an empty string, 0, 0.000000 and false.
    EXPECT_EQ(count_log("[Configuration] Setting parameter 'k'. New value: '' (string), '0' (int64), '0.000000' "
                        "(double), 'false' (bool)"),
              1);
    // The refused set must not create the settings file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::cleartext_settings_file()));

    // Removing a missing key leaves the state the caller wanted, so it succeeds and differs only
    // in the log.
    EXPECT_EQ(code(remove("absent")), Result::SUCCESS);
    EXPECT_EQ(count_log("[Configuration] Parameter 'absent' cannot be deleted as it doesn't exist."), 1);
}

TEST_F(configuration_test, the_listing_takes_each_name_from_the_first_source_that_has_it) {
    deploy_update_host("updates.example.test");
    // The name shared appears in the features, the policy and the settings file with three
    // different values, so the one listed shows which source comes first. UpdateChannel is set
    // here as well, which hides its default.
    set_features("zflag = true\naflag = off\nshared = yes\ncount = 5\nUpdateChannel = \"alpha\"\n");
    set_admin_policy(R"({"ota_fw_update": false, "adminOnly": 3, "shared": "admin"})");
    write_file(hvx::util::paths::cleartext_settings_file(),
               R"({"params": 1, "shared": "clear", "autostart": true, "plain": "p", "FWUpdateChannel": "c"})");
    reload_stores();
    using row = std::pair<std::string, std::string>;
    // The order is boolean flags, string flags, policy, settings file, then the URLs derived from
    // the host, each group sorted with capitals first. shared appears once, as true from the
    // features file. The integer flag count and the settings params and autostart are not listed.
    EXPECT_THAT(listing(),
                ElementsAre(row{"aflag", R"({"key":"aflag","boolValue":false})"},
                            row{"shared", R"({"key":"shared","boolValue":true})"},
                            row{"zflag", R"({"key":"zflag","boolValue":true})"},
                            row{"UpdateChannel", R"({"key":"UpdateChannel","stringValue":"alpha"})"},
                            row{"adminOnly", R"({"key":"adminOnly","intValue":"3"})"},
                            row{"ota_fw_update", R"({"key":"ota_fw_update","boolValue":false})"},
                            row{"FWUpdateChannel", R"({"key":"FWUpdateChannel","stringValue":"c"})"},
                            row{"plain", R"({"key":"plain","stringValue":"p"})"},
                            row{"FWUpdateManifestUrl",
                                R"({"key":"FWUpdateManifestUrl","stringValue":"https://updates.example.test/api/firmware/manifest/latest"})"},
                            row{"UpdateManifestUrl",
                                R"({"key":"UpdateManifestUrl","stringValue":"https://updates.example.test/api/apps/manifest/latest"})"}));
}

}  // namespace
