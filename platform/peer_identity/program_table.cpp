// See program_table.h.
#include "platform/peer_identity/program_table.h"

#include <errno.h>

#include <unistd.h>

#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace hvx::platform::peer_identity {
namespace {

// Turns the JSON program table into entries that a check can use. The text is read through the
// descriptor of a checked folder, parsed down to its programs object, and each entry wanted is
// then validated; the single lookup and the full listing share these steps. A step reports through
// a program_lookup, where a status other than 0 is a refusal that callers pass on. Nothing is kept
// between calls, so a changed table counts from the next read.
program_lookup refuse(int status, std::string reason) {
  program_lookup result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// Both letter cases pass here; parse_entry lowers them afterwards.
bool is_sha256_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // The cast matters because isxdigit is undefined for a negative char, which a byte above 127
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The most of the table that is read: a table of the suite's few programs is a few hundred bytes.
constexpr std::size_t table_bound = 1 << 20;

// The table's text, when the table may be trusted; otherwise the refusal.
program_lookup read_trusted_table(const std::filesystem::path& table, std::string& text) {
  // Its folder resolved and checked once, and the table read through the descriptor of the folder
  // checked: a link or a folder swapped in on the way afterwards leads the read nowhere else.
  trust_refusal loose;
  int error = 0;
  int const folder = open_trusted_folder(table.parent_path(), &loose, &error);
  if (folder < 0) {
    // Only EPERM is taken to mean that a folder on the way failed the trust check, and only then
    // does the reason name loose.path. Other errors become ENOENT, with the cause in the text.
    if (error != EPERM) {
      return refuse(ENOENT, "program table " + table.string() + " is unreadable: " + std::strerror(error));
    }
    return refuse(EPERM, "program table " + table.string() + " is not trusted: the folder " + loose.path.string() +
                             " on its way may be changed by others");
  }
  auto const read = read_checked_file_at(folder, table.filename().string(), table_bound, not_the_machines_why, text);
  ::close(folder);
  // The folder is already closed at this point, so neither refusal leaves its descriptor open.
  if (read.error == EPERM) return refuse(EPERM, "program table " + table.string() + " is not trusted: " + read.refused);
  if (read.error != 0) {
    return refuse(ENOENT, "program table " + table.string() + " is unreadable: " + std::strerror(read.error));
  }
  // Status 0 without an entry means "go on": the text is filled and the caller still has to parse
  // it.
  return {};
}

// The table's programs object, or the refusal of a malformed table.
program_lookup parse_programs(std::string_view text, const std::string& table, nlohmann::json& programs) {
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value that
  // the next test catches.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // The order counts: contains comes before the lookup because operator[] on a document that is
  // not const would add the missing key.
  if (document.is_discarded() || !document.is_object() || !document.contains("programs") ||
      !document["programs"].is_object()) {
    return refuse(EINVAL, "program table " + table + " is malformed");
  }
  programs = std::move(document["programs"]);
  return {};
}

program_lookup parse_entry(const nlohmann::json& found, const std::string& identifier) {
  // On a const object operator[] must not be given a missing key, so contains has to be asked
  // first.
  if (!found.is_object() || !found.contains("path") || !found["path"].is_string()) {
    return refuse(EINVAL, "program " + identifier + " has no path in the program table");
  }
  program_entry entry;
  entry.path = found["path"].get<std::string>();
  // A relative path would depend on the working directory of whichever process makes the check.
  if (!entry.path.is_absolute()) return refuse(EINVAL, "program " + identifier + " has a relative path");
  // No hash leaves sha256 empty, and the check then skips the comparison. A hash that is present
  // but malformed is refused, so a typing error does not quietly turn the comparison off.
  if (found.contains("sha256")) {
    const nlohmann::json& hash = found["sha256"];
    if (!hash.is_string() || !is_sha256_text(hash.get<std::string>())) {
      return refuse(EINVAL, "program " + identifier + " has a malformed sha256");
    }
    // sha256_of writes lower-case digits and the two are compared as plain strings, so "AB" is
    // stored as "ab".
    for (char c : hash.get<std::string>()) entry.sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  program_lookup result;
  result.entry = std::move(entry);
  return result;
}

}  // namespace

program_lookup find_program(const std::filesystem::path& table, const std::string& identifier) {
  std::string text;
  if (auto refused = read_trusted_table(table, text); refused.status != 0) return refused;
  return find_program_in_text(text, identifier, table.string());
}

program_lookup find_program_in_text(std::string_view text, const std::string& identifier, const std::string& table) {
  nlohmann::json programs;
  if (auto refused = parse_programs(text, table, programs); refused.status != 0) return refused;
  // The match is exact and tells upper from lower case.
  auto found = programs.find(identifier);
  if (found == programs.end()) return refuse(ENOENT, "no program " + identifier + " in the program table");
  return parse_entry(*found, identifier);
}

program_listing list_programs(const std::filesystem::path& table) {
  program_listing listing;
  // Clears what was gathered so far, so a listing with a status other than 0 holds no entries.
  auto fail = [&listing](program_lookup const& refused) {
    listing.programs.clear();
    listing.status = refused.status;
    listing.reason = refused.reason;
    return listing;
  };
  std::string text;
  if (auto refused = read_trusted_table(table, text); refused.status != 0) return fail(refused);
  nlohmann::json programs;
  if (auto refused = parse_programs(text, table.string(), programs); refused.status != 0) return fail(refused);
  for (auto const& [identifier, found] : programs.items()) {
    auto entry = parse_entry(found, identifier);
    if (!entry.entry) return fail(entry);
    // Keys are unique in a parsed object, so emplace never meets one that is already there.
    listing.programs.emplace(identifier, std::move(*entry.entry));
  }
  return listing;
}

}  // namespace hvx::platform::peer_identity
