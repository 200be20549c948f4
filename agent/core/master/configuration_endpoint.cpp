// The configuration endpoint; see configuration_endpoint.h.
#include "agent/core/master/configuration_endpoint.h"

#include <array>
#include <map>
#include <set>

#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "common/util/update_source.h"
#include "proto/hvx/protocol/application.pb.h"

namespace hvx::master {
namespace {

using hvx::protocol::Result;
using hvx::protocol::application::ConfigurationCadro;
using hvx::protocol::settings::KeyValue;
using hvx::router::request;

namespace texts {
constexpr char wrong_format[] = "wrong format of key value request";
constexpr char empty_key[] = "Key cannot be empty!";
constexpr char admin_read_only[] = "Admin data is read-only";
constexpr char no_value[] = "Provided value is empty or invalid or its type is not supported!";
constexpr char no_store[] = "Settings are not available";
}  // namespace texts

// Always answered from the administrator's store; never set or removed here.
constexpr std::array<char const*, 6> admin_keys{"analytics",     "autostart",     "calendar",
                                                "ota_app_update", "ota_fw_update", "silent_fw_update"};

// Exact, case-sensitive comparison. on_parameter removes blanks first, so a request for "auto
// start" is matched here as "autostart".
bool is_admin_key(std::string const& key) {
    for (auto const* admin : admin_keys) {
        if (key == admin) return true;
    }
    return false;
}

// Read afresh on every use: the firmware and application defaults come from
// the deployed update host.
std::map<std::string, std::string> default_values() {
    // Both channel keys have an entry, so a GET for a channel that is neither flagged nor stored
    // still answers with a string value instead of an unset one.
    return {{hvx::util::firmware_channel_key, ""},
            {hvx::util::firmware_url_key, hvx::util::default_firmware_manifest_url()},
            {hvx::util::application_channel_key, ""},
            {hvx::util::application_url_key, hvx::util::default_application_manifest_url()}};
}

// get_parameter calls this when the flag differs from the stored value in type or content, and
// also when nothing is stored. It can therefore appear again on each GET of such a parameter.
void log_redefined(std::string const& key, char const* type, std::string const& value) {
    hvx::util::log_info(
        "[Configuration] Value of parameter '%s' is redefined in features-config: type '%s', value '%s'\n",
        key.c_str(), type, value.c_str());
}

// One line prints all four forms, and those not set show as '', 0, 0.0 or false. An integer 5 is
// logged as '', '5', '0.000000', 'false', so a "false" here doesn't prove that a boolean was
// received.
void log_setting(std::string const& received_key, KeyValue const& value) {
    hvx::util::log_info(
        "[Configuration] Setting parameter '%s'. New value: '%s' (string), '%lld' (int64), '%f' (double), '%s' "
        "(bool)\n",
        received_key.c_str(), value.has_string_value() ? value.string_value().c_str() : "",
        static_cast<long long>(value.has_int_value() ? value.int_value() : 0),
        value.has_double_value() ? value.double_value() : 0.0,
        value.has_bool_value() && value.bool_value() ? "true" : "false");
}

}  // namespace

// The key is set before the type is examined, so even a result without a value names its
// parameter.
KeyValue to_key_value(std::string const& key, nlohmann::json const& value) {
    KeyValue out;
    out.set_key(key);
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        out.set_bool_value(value.get<bool>());
        break;
    case nlohmann::json::value_t::number_float:
        out.set_double_value(value.get<double>());
        break;
    case nlohmann::json::value_t::number_integer:
        out.set_int_value(value.get<std::int64_t>());
        break;
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 250 read from a
    // file arrives here, while -250 takes the signed case above. Both end up in the same integer
    // field.
    case nlohmann::json::value_t::number_unsigned:
        out.set_int_value(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        break;
    case nlohmann::json::value_t::string:
        out.set_string_value(value.get<std::string>());
        break;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        // An indent of -1 keeps the text on one line: {"a": [1, 2]} becomes {"a":[1,2]}. The
        // replace handler substitutes invalid UTF-8, where the default handler would throw out of
        // the request handler.
        out.set_string_value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        break;
    // Leaves the value unset, which get_parameter recognises as VALUE_NOT_SET when it decides
    // whether to use a built-in default.
    default:
        break;
    }
    return out;
}

// GET, SET and REMOVE of a parameter share one handler, so the checks on format, blanks and
// administrator keys are written once in on_parameter, which then branches on the verb.
configuration_endpoint::configuration_endpoint() {
    auto const parameter = member_handler(&configuration_endpoint::on_parameter);
    add_get_set(paths::configuration_parameter, parameter, std::make_shared<KeyValue>());
    add_remove(paths::configuration_parameter, parameter, std::make_shared<KeyValue>());
    add_get(paths::configuration, member_handler(&configuration_endpoint::on_configuration), nullptr);
}

request::status configuration_endpoint::on_parameter(std::shared_ptr<request> r) {
    KeyValue received;
    if (!r->get_payload(received)) return r->complete(Result::INVALID_ARG, texts::wrong_format);
    // Blanks anywhere in a key are typing slips of the user interface.
    std::string const key = hvx::util::replace_all(received.key(), " ", "");
    // Tested after the blanks are removed, so a key made up only of spaces is refused too.
    if (key.empty()) return r->complete(Result::INVALID_ARG, texts::empty_key);

    // Decided before the verbs are told apart, so neither a feature flag nor an entry in
    // settings.json can take the place of the administrator's value.
    if (is_admin_key(key)) {
        if (!r->is_get()) return r->complete(Result::INVALID_ARG, texts::admin_read_only);
        auto* admin = hvx::admin_settings::instance();
        // Without a store, or with a null value in it, the answer is still a success: a KeyValue
        // with the key and no value.
        return r->complete_success(to_key_value(key, admin ? admin->get(key) : nlohmann::json()));
    }
    if (r->is_get()) return get_parameter(r, key);
    if (r->is_set()) return set_parameter(r, key, received);
    // Reached by whatever is neither GET nor SET. The key as received goes along for the log; the
    // lookup uses the one without blanks.
    return remove_parameter(r, key, received.key());
}

// Picks the value by precedence: a string flag, then a boolean flag, then the stored setting, then
// the built-in default. The stored value is read first so that an override can be noticed and
// logged. With 5 stored and a boolean flag true, the answer is true: the value is a oneof, so
// setting the boolean drops the integer.
request::status configuration_endpoint::get_parameter(std::shared_ptr<request> const& r, std::string const& key) {
    auto* store = hvx::cleartext_settings::instance();
    KeyValue value = to_key_value(key, store ? store->get(key) : nlohmann::json());
    auto const* flags = hvx::features::instance();
    if (flags && flags->has_string(key)) {
        std::string const flag = flags->get_string(key, "");
        if (!value.has_string_value() || value.string_value() != flag) {
            value.set_string_value(flag);
            log_redefined(key, "string", flag);
        }
    } else if (flags && flags->has_bool(key)) {
        bool const flag = flags->get_bool(key, false);
        if (!value.has_bool_value() || value.bool_value() != flag) {
            value.set_bool_value(flag);
            log_redefined(key, "bool", flag ? "true" : "false");
        }
    } else if (value.value_case() == KeyValue::VALUE_NOT_SET) {
        auto const defaults = default_values();
        if (auto it = defaults.find(key); it != defaults.end()) value.set_string_value(it->second);
    }
    return r->complete_success(value);
}

// Writes to settings.json only. If a feature flag has the same key, the write succeeds, yet GET
// goes on answering with the flag.
request::status configuration_endpoint::set_parameter(std::shared_ptr<request> const& r, std::string const& key,
                                                      KeyValue const& value) {
    // Logged before the checks, so refused requests leave a trace as well. It shows the key as
    // received, blanks included.
    log_setting(value.key(), value);
    auto* store = hvx::cleartext_settings::instance();
    if (value.value_case() == KeyValue::VALUE_NOT_SET) return r->complete(Result::INVALID_ARG, texts::no_value);
    if (!store) return r->complete(Result::FAULTED, texts::no_store);
    // Stored under the key without blanks, the one GET and REMOVE look up.
    switch (value.value_case()) {
    case KeyValue::kBoolValue:
        store->set_bool(key, value.bool_value());
        break;
    case KeyValue::kDoubleValue:
        store->set_double(key, value.double_value());
        break;
    case KeyValue::kIntValue:
        store->set_int(key, value.int_value());
        break;
    // VALUE_NOT_SET was turned away above; otherwise it would land here and store an empty string.
    default:
        store->set_string(key, value.string_value());
        break;
    }
    return r->complete_success();
}

// Removing a missing key, or having no store, is only a warning in the log; the caller gets
// success either way, so a repeated REMOVE does no harm. Afterwards GET falls back to a flag or a
// default.
request::status configuration_endpoint::remove_parameter(std::shared_ptr<request> const& r, std::string const& key,
                                                         std::string const& received_key) {
    auto* store = hvx::cleartext_settings::instance();
    if (store && store->remove(key)) {
        hvx::util::log_info("[Configuration] Parameter '%s' is deleted.\n", received_key.c_str());
    } else {
        hvx::util::log_warn("[Configuration] Parameter '%s' cannot be deleted as it doesn't exist.\n",
                            received_key.c_str());
    }
    return r->complete_success();
}

// Merges the sources in the order of their precedence, the first to bring a name winning. Moving
// one of the blocks below changes which value is listed.
request::status configuration_endpoint::on_configuration(std::shared_ptr<request> r) {
    ConfigurationCadro listing;
    std::set<std::string> listed;
    auto const* own = ConfigurationCadro::descriptor();
    // The message's own field names count as listed from the start, so a parameter with such a
    // name is left out of params.
    for (int i = 0; i < own->field_count(); ++i) listed.insert(own->field(i)->name());
    // insert reports false for a name already seen, and the value is then dropped. With a flag "x"
    // true and "x" false in settings.json, only the flag's true is listed. The set copies the key
    // before the value is moved away.
    auto add = [&](KeyValue value) {
        if (listed.insert(value.key()).second) *listing.add_params() = std::move(value);
    };
    auto add_document = [&](hvx::settings* store) {
        if (!store) return;
        auto const document = store->get_all();
        // Anything but an object has no named entries to list and contributes nothing.
        if (!document.is_object()) return;
        for (auto const& [key, value] : document.items()) add(to_key_value(key, value));
    };

    if (auto const* flags = hvx::features::instance()) {
        for (auto const& name : flags->bool_keys()) {
            KeyValue value;
            value.set_key(name);
            value.set_bool_value(flags->get_bool(name, false));
            add(std::move(value));
        }
        for (auto const& [name, text] : flags->strings()) {
            KeyValue value;
            value.set_key(name);
            value.set_string_value(text);
            add(std::move(value));
        }
    }
    add_document(hvx::admin_settings::instance());
    // Must stay between the two documents. Earlier, it would hide the administrator's own values;
    // later, settings.json could supply an administrator key that the administrator's store lacks,
    // which on_parameter would not return.
    for (auto const* admin : admin_keys) listed.insert(admin);
    add_document(hvx::cleartext_settings::instance());
    // Last, so a default fills in only for a name that no other source has listed.
    for (auto const& [name, text] : default_values()) {
        KeyValue value;
        value.set_key(name);
        value.set_string_value(text);
        add(std::move(value));
    }
    return r->complete_success(listing);
}

}  // namespace hvx::master
