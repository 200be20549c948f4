// The crash-report envelope: the records its lines are made of, the envelope of one event
// folder (header, event, text attachments, the minidump last) and the upload request that
// carries it to the crash-report service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/updates/crash/crash_projects.h"
#include "agent/updates/networking/uploader.h"

namespace hvx::sentry::api {

// One JSON object, written compactly with its keys in byte order and UTF-8 as it is.
class api_base {
 public:
  virtual ~api_base() = default;
  std::string serialize() const;
  const nlohmann::json& value() const { return value_; }

 protected:
  nlohmann::json value_ = nlohmann::json::object();
};

class envelope_header : public api_base {
 public:
  envelope_header(const std::string& event_id, const std::string& dsn);
};

class payload : public api_base {
 public:
  payload(const std::string& event_id, std::uint64_t timestamp, const std::string& message);
  void set_environment(const std::string& environment);
  void set_release(const std::string& release);
};

class item_header : public api_base {
 public:
  item_header(const std::string& type, std::uint64_t length);
};

class event_item_header : public item_header {
 public:
  event_item_header(std::uint64_t length, const std::string& content_type);
};

class event_item_header_json : public event_item_header {
 public:
  explicit event_item_header_json(std::uint64_t length);
};

class attachment_header : public item_header {
 public:
  attachment_header(std::uint64_t length, const std::string& filename);
};

class attachment_header_plain : public attachment_header {
 public:
  attachment_header_plain(std::uint64_t length, const std::string& filename);
};

class attachment_header_minidump : public attachment_header {
 public:
  attachment_header_minidump(std::uint64_t length, const std::string& filename);
};

// A response body read as JSON; not valid when it is no JSON object.
class response : public api_base {
 public:
  explicit response(const std::string& body);
  bool valid() const { return valid_; }
  // The "id" member when it is text; empty otherwise.
  std::string id() const;

 private:
  bool valid_ = false;
};

}  // namespace hvx::sentry

namespace hvx::sentry {

inline constexpr char envelope_path[] = "/api/%s/envelope/";
inline constexpr char content_type_line[] = "Content-Type: application/x-sentry-envelope";
inline constexpr char auth_line[] = "X-Sentry-Auth: Sentry sentry_version=7,sentry_client=sentry-curl/1.0,sentry_key=%s";

// https://<key>@<ingest host>/<project id>
std::string make_dsn(const project& p, const std::string& ingest_host);

// The files of one event folder as the envelope carries them.
struct event_files {
  std::filesystem::path minidump;
  std::vector<std::filesystem::path> attachments;  // in the order of the folder listing
};

// The envelope text of the event; files that read as empty are left out.
std::string make_envelope(const std::string& event_id, const project& p, const std::string& ingest_host,
                          const event_files& files, std::uint64_t timestamp);
hvx::uploader::request make_envelope_request(const project& p, const std::string& base_url, std::string body);

}  // namespace hvx::sentry
