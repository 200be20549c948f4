// See envelope.h.
#include "agent/updates/crash/envelope.h"

#include "common/util/files.h"
#include "common/util/strings.h"

namespace hvx::sentry::api {

// Builds the text posted for one crash event and reads the service's reply. make_envelope joins
// one-line JSON headers with the bytes they announce: envelope header, event payload, attachments,
// then the minidump. The outgoing records fill the inherited value_ object through their chain of
// constructors, and serialize turns it into a line. make_envelope_request then wraps the finished
// text with the project's path and key.
std::string api_base::serialize() const {
  // Indent -1 keeps the object on one line, which matters because newlines separate the envelope's
  // parts. With replace, bytes that are not UTF-8, as a file name may hold, become U+FFFD instead
  // of making dump throw.
  return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

envelope_header::envelope_header(const std::string& event_id, const std::string& dsn) {
  value_["event_id"] = event_id;
  value_["dsn"] = dsn;
}

payload::payload(const std::string& event_id, std::uint64_t timestamp, const std::string& message) {
  value_["platform"] = "c";
  value_["event_id"] = event_id;
  value_["timestamp"] = timestamp;
  value_["message"] = message;
  value_["level"] = "error";
}

void payload::set_environment(const std::string& environment) { value_["environment"] = environment; }
void payload::set_release(const std::string& release) { value_["release"] = release; }

item_header::item_header(const std::string& type, std::uint64_t length) {
  value_["type"] = type;
  value_["length"] = length;
}

event_item_header::event_item_header(std::uint64_t length, const std::string& content_type)
    : item_header("event", length) {
  value_["content_type"] = content_type;
}

// The base constructors add their members first; a length of 20 ends up as
// {"content_type":"application/json","length":20,"type":"event"}.
event_item_header_json::event_item_header_json(std::uint64_t length)
    : event_item_header(length, "application/json") {}

attachment_header::attachment_header(std::uint64_t length, const std::string& filename)
    : item_header("attachment", length) {
  value_["filename"] = filename;
}

attachment_header_plain::attachment_header_plain(std::uint64_t length, const std::string& filename)
    : attachment_header(length, filename) {
  value_["content_type"] = "text/plain";
}

attachment_header_minidump::attachment_header_minidump(std::uint64_t length, const std::string& filename)
    : attachment_header(length, filename) {
  value_["attachment_type"] = "event.minidump";
}

response::response(const std::string& body) {
  // With exceptions off, a body that is not JSON parses to a discarded value, for which is_object
  // is false. Then, as for an array such as [1], value_ stays the empty object, so id() can still
  // search it.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  valid_ = parsed.is_object();
  if (valid_) value_ = std::move(parsed);
}

std::string response::id() const {
  auto it = value_.find("id");
  return it != value_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace hvx::sentry::api

namespace hvx::sentry {

std::string make_dsn(const project& p, const std::string& ingest_host) {
  return "https://" + p.key + "@" + ingest_host + "/" + p.project_id;
}

std::string make_envelope(const std::string& event_id, const project& p, const std::string& ingest_host,
                          const event_files& files, std::uint64_t timestamp) {
  std::string body = api::envelope_header(event_id, make_dsn(p, ingest_host)).serialize() + "\n";
  api::payload event(event_id, timestamp, p.program_name);
  event.set_environment("production");
  event.set_release(p.program_name + "@" + p.version);
  const std::string event_text = event.serialize();
  body += api::event_item_header_json(event_text.size()).serialize() + "\n" + event_text + "\n";
  for (const auto& file : files.attachments) {
    const std::string content = hvx::util::bin_read(file);
    if (content.empty()) continue;
    // The length covers the content alone: a log of "last words" and a newline gives 11, and the
    // newline appended here is not counted.
    body += api::attachment_header_plain(content.size(), file.filename().string()).serialize() + "\n" + content + "\n";
  }
  if (!files.minidump.empty()) {
    const std::string dump = hvx::util::bin_read(files.minidump);
    if (!dump.empty()) {
      body += api::attachment_header_minidump(dump.size(), files.minidump.filename().string()).serialize() + "\n" +
              dump + "\n";
    }
  }
  return body;
}

hvx::uploader::request make_envelope_request(const project& p, const std::string& base_url, std::string body) {
  hvx::uploader::request r;
  // The path brings its own leading slash, so base_url is expected without one at its end; project
  // id 42 adds /api/42/envelope/.
  r.url = base_url + hvx::util::format_with_string(envelope_path, p.project_id);
  r.headers = {content_type_line, hvx::util::format_with_string(auth_line, p.key)};
  r.body = std::move(body);
  return r;
}

}  // namespace hvx::sentry
