// See program_table.h.
#include "platform/peer_identity/program_table.h"

#include <errno.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace hvx::platform::peer_identity {
namespace {

program_lookup refuse(int status, std::string reason) {
  program_lookup result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

bool is_sha256_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

program_lookup find_program(const std::filesystem::path& table, const std::string& identifier) {
  if (int trust = check_trusted_file(table); trust != 0) {
    return refuse(trust == EPERM ? EPERM : ENOENT,
                  "program table " + table.string() + " is " +
                      (trust == EPERM ? "not trusted" : std::string("unreadable: ") + std::strerror(trust)));
  }
  std::ifstream in(table, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) return refuse(ENOENT, "program table " + table.string() + " cannot be read");

  nlohmann::json document = nlohmann::json::parse(bytes.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("programs") ||
      !document["programs"].is_object()) {
    return refuse(EINVAL, "program table " + table.string() + " is malformed");
  }
  const nlohmann::json& programs = document["programs"];
  auto found = programs.find(identifier);
  if (found == programs.end()) return refuse(ENOENT, "no program " + identifier + " in the program table");
  if (!found->is_object() || !found->contains("path") || !(*found)["path"].is_string()) {
    return refuse(EINVAL, "program " + identifier + " has no path in the program table");
  }
  program_entry entry;
  entry.path = (*found)["path"].get<std::string>();
  if (!entry.path.is_absolute()) return refuse(EINVAL, "program " + identifier + " has a relative path");
  if (found->contains("sha256")) {
    const nlohmann::json& hash = (*found)["sha256"];
    if (!hash.is_string() || !is_sha256_text(hash.get<std::string>())) {
      return refuse(EINVAL, "program " + identifier + " has a malformed sha256");
    }
    for (char c : hash.get<std::string>()) entry.sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  program_lookup result;
  result.entry = std::move(entry);
  return result;
}

}  // namespace hvx::platform::peer_identity
