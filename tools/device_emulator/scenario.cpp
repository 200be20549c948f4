// Reading and checking scenario files.
#include "scenario.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// Turns scenario JSON into device_entry records and stops at the first fault it finds.
// load_scenario reads the file and hands the document to parse_scenario, which passes each element
// of "devices" to parse_device; that checks the members common to all kinds and then calls
// check_kind for the rest. The need_ helpers return nothing: a member passes or fail throws, so
// the code after them can rely on the type they checked. A `where` text grows with the depth of
// the member and opens the message. The two sets are constant, so calls share no changing state.
const std::set<std::string> kinds{"usb", "hid", "bluetooth", "ble", "audio", "video"};
const std::set<std::string> faults{"fail_next_open", "stall_next_control", "error_next_control", "fail_next_write",
                                   "fail_next_read", "fail_next_feature_read", "video_enodev", "video_deny_open",
                                   "video_short_frame"};

// Being noreturn, it ends the check at once: callers go on to use an iterator or a value right
// after the test without an else branch.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// Both bounds are inclusive: with 0 and 0xffff, 65535 passes and 65536 fails. An absent member
// fails only when it is required. The bounds are long long because an audio object_id may reach
// 0xffffffff, which a 32-bit int can't hold.
void need_int(const nlohmann::json& e, const std::string& key, const std::string& where, long long lo, long long hi,
              bool required) {
  auto it = e.find(key);
  if (it == e.end()) {
    if (required) fail(where, "missing \"" + key + "\"");
    return;
  }
  // Must precede the get below: get would turn 3.7 into 3 without a word, and for a text it would
  // throw the JSON library's own exception instead of the std::runtime_error that callers are
  // promised.
  if (!it->is_number_integer()) fail(where, "\"" + key + "\" must be an integer");
  long long v = it->get<long long>();
  if (v < lo || v > hi) fail(where, "\"" + key + "\" out of range");
}

// Checks the type only, so an empty text passes; where emptiness matters the caller tests for it,
// as parse_device does for "id".
void need_string(const nlohmann::json& e, const std::string& key, const std::string& where, bool required) {
  auto it = e.find(key);
  if (it == e.end()) {
    if (required) fail(where, "missing \"" + key + "\"");
    return;
  }
  if (!it->is_string()) fail(where, "\"" + key + "\" must be a text");
}

void need_bool(const nlohmann::json& e, const std::string& key, const std::string& where) {
  auto it = e.find(key);
  if (it != e.end() && !it->is_boolean()) fail(where, "\"" + key + "\" must be true or false");
}

void need_strings(const nlohmann::json& e, std::initializer_list<const char*> keys, const std::string& where) {
  for (const char* key : keys) need_string(e, key, where, false);
}

// The decoded bytes are dropped here; only whether from_hex yields a result counts. The entry
// keeps the text, so whoever uses it has to decode it again.
void need_hex(const nlohmann::json& e, const std::string& key, const std::string& where) {
  auto it = e.find(key);
  if (it == e.end()) return;
  if (!it->is_string() || !hvx::platform::from_hex(it->get<std::string>()))
    fail(where, "\"" + key + "\" must be hexadecimal bytes");
}

// `required` governs "ports" alone; "bus" may be left out in either case. An empty list passes,
// [1, 4] passes, and [0] or [16] fails.
void need_ports(const nlohmann::json& e, const std::string& where, bool required) {
  need_int(e, "bus", where, 0, 255, false);
  auto it = e.find("ports");
  if (it == e.end()) {
    if (required) fail(where, "missing \"ports\"");
    return;
  }
  if (!it->is_array()) fail(where, "\"ports\" must be a list of port numbers");
  for (const auto& p : *it)
    if (!p.is_number_integer() || p.get<int>() < 1 || p.get<int>() > 15)
      fail(where, "\"ports\" must hold port numbers from 1 to 15");
}

// Expects a kind that parse_device has already found in `kinds`; another one would match no branch
// and pass unchecked. Members that no branch names are not reported either, they just stay in the
// entry. A new kind needs both a name in the set and a branch here.
void check_kind(const nlohmann::json& e, const std::string& kind, const std::string& where) {
  if (kind == "usb") {
    need_int(e, "vendor_id", where, 0, 0xffff, true);
    need_int(e, "product_id", where, 0, 0xffff, true);
    need_int(e, "bcd_device", where, 0, 0xffff, false);
    need_int(e, "device_class", where, 0, 255, false);
    need_int(e, "speed", where, 0, 5, false);
    need_strings(e, {"serial", "product", "manufacturer"}, where);
    need_ports(e, where, true);
    need_hex(e, "configuration_descriptor", where);
    if (auto it = e.find("interfaces"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"interfaces\" must be a list");
      // Each interface needs only its "class"; the other members are checked when they are there.
      // The index of the interface is not part of the message, only ".interfaces".
      for (const auto& i : *it) {
        if (!i.is_object()) fail(where, "every interface must be an object");
        need_int(i, "class", where + ".interfaces", 0, 255, true);
        need_int(i, "subclass", where + ".interfaces", 0, 255, false);
        need_int(i, "protocol", where + ".interfaces", 0, 255, false);
        need_int(i, "number", where + ".interfaces", 0, 255, false);
        need_hex(i, "extra", where + ".interfaces");
        // Endpoint addresses are plain JSON integers, so the IN endpoint 0x81 is written as 129. 0
        // is refused: endpoint 0 is the control endpoint that each USB device has and no interface
        // lists.
        if (auto ep = i.find("endpoints"); ep != i.end()) {
          if (!ep->is_array()) fail(where + ".interfaces", "\"endpoints\" must be a list of endpoint addresses");
          for (const auto& a : *ep)
            if (!a.is_number_integer() || a.get<long long>() < 1 || a.get<long long>() > 255)
              fail(where + ".interfaces", "\"endpoints\" must be a list of endpoint addresses");
        }
      }
    }
    if (auto it = e.find("control_responses"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"control_responses\" must be a list");
      // "request_type" and "request" are what a response must have; value, index, data and stall
      // may be left out, and whoever reads the entry has to cope with that.
      for (const auto& r : *it) {
        std::string w = where + ".control_responses";
        if (!r.is_object()) fail(w, "every response must be an object");
        need_int(r, "request_type", w, 0, 255, true);
        need_int(r, "request", w, 0, 255, true);
        need_int(r, "value", w, 0, 0xffff, false);
        need_int(r, "index", w, 0, 0xffff, false);
        need_hex(r, "data", w);
        need_bool(r, "stall", w);
      }
    }
  } else if (kind == "hid") {
    need_int(e, "vendor_id", where, 0, 0xffff, true);
    need_int(e, "product_id", where, 0, 0xffff, true);
    need_ports(e, where, false);
    need_hex(e, "report_descriptor", where);
    need_strings(e, {"transport", "serial", "product", "physical_device_unique_id"}, where);
    // Both members have the same shape, report id to bytes, so one loop checks them and puts the
    // member's name into the message.
    for (std::string member : {"feature_reports", "input_reports"}) {
      auto it = e.find(member);
      if (it == e.end()) continue;
      if (!it->is_object()) fail(where, "\"" + member + "\" must be an object of report id to hexadecimal bytes");
      for (const auto& [id, value] : it->items()) {
        // JSON object keys are texts, so the id is checked by its digits. The limit of three
        // characters is tested before std::stoi runs and keeps it from throwing on a huge number.
        // "12" passes, "256" has three digits but fails the test against 255, and "-1" or "0x1"
        // fails on its characters.
        bool number = !id.empty() && id.size() <= 3 && id.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoi(id) > 255) fail(where + "." + member, "report id \"" + id + "\" must be 0 to 255");
        // Looks the value up again by its id so that need_hex can name the report in its message.
        need_hex(*it, id, where + "." + member);
      }
    }
    if (auto it = e.find("usages"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"usages\" must be a list of [usage page, usage]");
      // The order of the tests matters: u[0] and u[1] may be read only once u is known to be an
      // array of exactly two.
      for (const auto& u : *it)
        if (!u.is_array() || u.size() != 2 || !u[0].is_number_integer() || !u[1].is_number_integer())
          fail(where, "\"usages\" must be a list of [usage page, usage]");
    }
    need_int(e, "report_size", where, 1, 4096, false);
  } else if (kind == "bluetooth") {
    need_string(e, "address", where, true);
    need_string(e, "name", where, false);
    need_bool(e, "connected", where);
    if (auto it = e.find("pnp"); it != e.end()) {
      if (!it->is_object()) fail(where, "\"pnp\" must be an object");
      need_int(*it, "vendor_id", where + ".pnp", 0, 0xffff, true);
      need_int(*it, "product_id", where + ".pnp", 0, 0xffff, true);
      // The lower bound is -1, not 0, so code that reads this count must be ready for a negative
      // value; the same holds for the serial port's count and for "query_delay_ms".
      need_int(*it, "missing_reads", where + ".pnp", -1, 1000000, false);
    }
    if (auto it = e.find("serial_port"); it != e.end()) {
      if (!it->is_object()) fail(where, "\"serial_port\" must be an object");
      // RFCOMM numbers its server channels from 1 to 30, hence the same range here and in
      // "rfcomm_channels".
      need_int(*it, "channel", where + ".serial_port", 1, 30, true);
      need_int(*it, "missing_reads", where + ".serial_port", -1, 1000000, false);
      need_bool(*it, "needs_query", where + ".serial_port");
    }
    if (auto it = e.find("rfcomm_channels"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"rfcomm_channels\" must be a list");
      for (const auto& c : *it)
        if (!c.is_number_integer() || c.get<long long>() < 1 || c.get<long long>() > 30)
          fail(where, "\"rfcomm_channels\" must hold channel numbers from 1 to 30");
    }
    need_int(e, "rfcomm_mtu", where, 1, 65535, false);
    need_int(e, "query_delay_ms", where, -1, 600000, false);
  } else if (kind == "ble") {
    need_string(e, "identifier", where, true);
    need_string(e, "name", where, false);
    if (e.contains("advertising")) need_bool(e, "advertising", where);
    if (auto it = e.find("services"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"services\" must be a list");
      for (const auto& s : *it) {
        if (!s.is_object()) fail(where, "every service must be an object");
        need_string(s, "uuid", where + ".services", true);
        // A service without "characteristics" is accepted; when the member is there, each element
        // must be a text, though its form as a uuid is not checked.
        auto c = s.find("characteristics");
        if (c == s.end()) continue;
        if (!c->is_array() || !std::all_of(c->begin(), c->end(), [](const nlohmann::json& u) { return u.is_string(); }))
          fail(where, "\"characteristics\" must be a list of uuids");
      }
    }
  } else if (kind == "video") {
    need_ports(e, where, false);
    need_strings(e, {"card", "bus_info", "driver", "node"}, where);
    // 86400000 ms is 24 * 60 * 60 * 1000, so the offset may be up to one day in either direction.
    need_int(e, "timestamp_offset_ms", where, -86400000, 86400000, false);
    if (auto it = e.find("formats"); it != e.end()) {
      if (!it->is_array()) fail(where, "\"formats\" must be a list");
      for (const auto& f : *it) {
        std::string w = where + ".formats";
        if (!f.is_object()) fail(w, "every format must be an object");
        need_string(f, "fourcc", w, true);
        // Reading f["fourcc"] relies on the required check just before it: on a const object,
        // operator[] must not be given a missing key. The size counts bytes, so a non-ASCII
        // character counts more than once.
        if (f["fourcc"].get<std::string>().size() != 4) fail(w, "\"fourcc\" must be four characters");
        need_int(f, "width", w, 1, 16384, true);
        need_int(f, "height", w, 1, 16384, true);
        // Unlike "formats" itself, this list must exist and hold at least one element.
        auto intervals = f.find("intervals");
        if (intervals == f.end() || !intervals->is_array() || intervals->empty())
          fail(w, "\"intervals\" must be a list of [numerator, denominator]");
        // is_number_unsigned turns away negative numbers and fractions, and the tests against 1
        // turn away zero, so the denominator can't be 0: [1, 30] passes, [0, 30] and [1, 0] fail.
        for (const auto& i : *intervals)
          if (!i.is_array() || i.size() != 2 || !i[0].is_number_unsigned() || !i[1].is_number_unsigned() ||
              i[0].get<long long>() < 1 || i[1].get<long long>() < 1)
            fail(w, "\"intervals\" must be a list of [numerator, denominator]");
      }
    }
    if (auto it = e.find("frames"); it != e.end()) {
      if (!it->is_object()) fail(where, "\"frames\" must be an object of fourcc to a list of files");
      // Checks only that each list holds texts. Whether the files exist, or whether a fourcc also
      // appears in "formats", is not looked at.
      for (const auto& [fourcc, files] : it->items())
        if (!files.is_array() || !std::all_of(files.begin(), files.end(), [](const nlohmann::json& f) { return f.is_string(); }))
          fail(where + ".frames", "\"" + fourcc + "\" must be a list of files");
    }
  } else if (kind == "audio") {
    need_int(e, "object_id", where, 0, 0xffffffffLL, true);
    need_string(e, "uid", where, true);
    need_string(e, "transport", where, true);
    need_int(e, "input_streams", where, 0, 64, false);
    need_int(e, "output_streams", where, 0, 64, false);
  }
}

}  // namespace

// An exact, case-sensitive match against the same set that parse_device uses for "faults".
bool is_known_fault(const std::string& name) { return faults.count(name) > 0; }

// Checks "id" and "kind" first, because the later messages carry the id and check_kind depends on
// the kind. It sees one entry only, so whoever adds a device outside parse_scenario has to look
// for duplicate ids itself.
device_entry parse_device(const nlohmann::json& entry, const std::string& where) {
  if (!entry.is_object()) fail(where, "a device must be an object");
  need_string(entry, "id", where, true);
  need_string(entry, "kind", where, true);
  device_entry d;
  d.id = entry["id"].get<std::string>();
  d.kind = entry["kind"].get<std::string>();
  if (d.id.empty()) fail(where, "\"id\" must not be empty");
  if (!kinds.count(d.kind)) fail(where, "unknown kind \"" + d.kind + "\"");
  // From here on messages name the device too, such as "devices[2] (pad): ...".
  std::string at = where + " (" + d.id + ")";
  if (auto it = entry.find("present"); it != entry.end()) {
    if (!it->is_boolean()) fail(at, "\"present\" must be true or false");
    d.present = it->get<bool>();
  }
  // The bound of 3600000 ms, one hour, also makes sure that the get<int> calls below can't
  // overflow. "reboot_ms" and "answer_delay_ms" are only checked here and reach their users
  // through `fields`.
  need_int(entry, "plug_after_ms", at, 0, 3600000, false);
  need_int(entry, "unplug_after_ms", at, 0, 3600000, false);
  need_int(entry, "reboot_ms", at, 0, 3600000, false);
  need_int(entry, "answer_delay_ms", at, 0, 600000, false);
  // The optional stays empty when the member is absent, which keeps "not given" apart from a delay
  // of 0.
  if (entry.contains("plug_after_ms")) d.plug_after_ms = entry["plug_after_ms"].get<int>();
  if (entry.contains("unplug_after_ms")) d.unplug_after_ms = entry["unplug_after_ms"].get<int>();
  if (auto it = entry.find("faults"); it != entry.end()) {
    if (!it->is_array()) fail(at, "\"faults\" must be a list");
    for (const auto& f : *it) {
      // The type is tested first so that get runs only on a text; dump prints a faulty element
      // whatever its type is.
      if (!f.is_string() || !is_known_fault(f.get<std::string>())) fail(at, "unknown fault " + f.dump());
      d.faults.push_back(f.get<std::string>());
    }
  }
  need_string(entry, "personality", at, false);
  // Needs the type check before it, since value throws the library's type error on a member that
  // is not a text. The default applies only to an absent member; an empty text stays empty.
  d.personality = entry.value("personality", std::string("generic"));
  if (auto it = entry.find("properties"); it != entry.end() && !it->is_object())
    fail(at, "\"properties\" must be an object");
  check_kind(entry, d.kind, at);
  // Copies the whole entry, including the members already taken out above, so the result doesn't
  // depend on the caller's document.
  d.fields = entry;
  return d;
}

scenario parse_scenario(const nlohmann::json& document) {
  if (!document.is_object()) fail("scenario", "the document must be an object");
  auto devices = document.find("devices");
  if (devices == document.end() || !devices->is_array()) fail("scenario", "\"devices\" must be a list");
  scenario s;
  if (auto bt = document.find("bluetooth"); bt != document.end()) {
    if (!bt->is_object()) fail("scenario", "\"bluetooth\" must be an object");
    // Checked before the copy, so a `bluetooth` member in the result has passed; when the document
    // has none, it stays the empty object.
    need_int(*bt, "state", "bluetooth", 0, 5, false);
    need_int(*bt, "authorization", "bluetooth", 0, 3, false);
    s.bluetooth = *bt;
  }
  std::set<std::string> ids;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    device_entry d = parse_device((*devices)[i], "devices[" + std::to_string(i) + "]");
    // Has to come before the move below, which leaves d.id unspecified. The second of two equal
    // ids is the one reported.
    if (!ids.insert(d.id).second) fail("devices[" + std::to_string(i) + "]", "duplicate id \"" + d.id + "\"");
    s.devices.push_back(std::move(d));
  }
  return s;
}

scenario load_scenario(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario file " + path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value, which becomes an error that
  // names the path. An empty file ends the same way.
  nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  if (document.is_discarded()) throw std::runtime_error(path + ": not valid JSON");
  return parse_scenario(document);
}

}  // namespace hvx::emulator
