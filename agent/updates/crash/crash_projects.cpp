// See crash_projects.h.
#include "agent/updates/crash/crash_projects.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/util/deployment.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/updater_versions.h"

namespace hvx::sentry {

namespace {

namespace updater_versions = hvx::util::updater_versions;

// One fixed row for each program that can report crashes. read_projects joins the rows with the
// ids and keys of the deployment text, and the lookups by type and by name search the resulting
// table.
struct row {
  project_type type;
  const char* program;
  const char* version;  // null: the suite's version
};

// The array size has to follow the number of rows. Too small a size doesn't compile, but too large
// a one would leave zeroed rows at the end, whose program is a null pointer.
constexpr std::array<row, 15> rows = {{
    {project_type::updater, "CadroUpdater", nullptr},
    {project_type::agent, "CadroAgent", nullptr},
    {project_type::integration, "CadroIntegration", nullptr},
    {project_type::glarion, "CadroGlarion", nullptr},
    {project_type::radial, "CadroRadial", nullptr},
    {project_type::vortel_updater, "VortelUpdater", updater_versions::vortel_updater},
    {project_type::quenzal_updater, "QuenzalUpdater", updater_versions::quenzal_updater},
    {project_type::mirolo_updater, "MiroloUpdater", updater_versions::mirolo_updater},
    {project_type::tarsk_updater, "TarskUpdater", updater_versions::tarsk_updater},
    {project_type::vexo_updater, "VexoUpdater", updater_versions::vexo_updater},
    {project_type::zubrik_realtek_updater, "ZubrikRealtekUpdater", updater_versions::zubrik_realtek_updater},
    {project_type::plenko_updater, "PlenkoUpdater", updater_versions::plenko_updater},
    {project_type::camera_fw_updater, "CameraFwUpdater", updater_versions::camera_fw_updater},
    {project_type::headset_cable_updater, "HeadsetCableUpdater", updater_versions::headset_cable_updater},
    {project_type::halvo_dongle_updater, "HalvoDongleUpdater", updater_versions::halvo_dongle_updater},
}};

// The length must match exactly, so an empty text fails for any length above zero. The characters
// are taken as unsigned char because std::isdigit is undefined for negative values.
bool all_of(const std::string& text, std::size_t length, int (*test)(int)) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
}
int is_lower_hex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

nlohmann::json deployment_document(const std::string& text) {
  if (text.empty()) return nlohmann::json::object();
  // With exceptions turned off, a syntax error gives a discarded value, which is not an object
  // either, so one test covers broken JSON and a wrong top-level type. Callers always get an
  // object and can look up members without checking.
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) {
    hvx::util::log_error("Deployment file %s is not a JSON object\n", deployment_file);
    return nlohmann::json::object();
  }
  return document;
}

std::string text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // A member of another type counts as missing: an id written as a bare number instead of a string
  // gives an empty text.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The integration, glarion and radial roles report to one project.
const char* configuration_name(const row& r) {
  switch (r.type) {
    // The integration role needs no case of its own, since its program name already is the shared
    // project's name.
    case project_type::glarion:
    case project_type::radial: return "CadroIntegration";
    default: return r.program;
  }
}

}  // namespace

// The result has one entry per row, in the same order, whatever the text holds. Programs without
// usable deployment data stay in it with an empty id and key, so they can still be found.
std::vector<project> read_projects(const std::string& deployment_text) {
  const auto document = deployment_document(deployment_text);
  const auto projects = document.value(deployment_members::projects, nlohmann::json::object());
  std::vector<project> table;
  for (const auto& r : rows) {
    project p;
    p.type = r.type;
    p.program_name = r.program;
    p.version = r.version != nullptr ? r.version : hvx::util::app_version();
    // The tests run from the outside in. The lookup with [] on a constant object requires the key
    // to exist, so contains has to come before it.
    if (projects.is_object() && projects.contains(configuration_name(r)) && projects[configuration_name(r)].is_object()) {
      const auto& entry = projects[configuration_name(r)];
      p.project_id = text_member(entry, deployment_members::id);
      p.key = text_member(entry, deployment_members::key);
    }
    // The id and the key stand or fall together: a good 16-digit id with a 31-character key loses
    // both. When both are empty they are cleared silently, as that is simply a program with no
    // configuration.
    if (!all_of(p.project_id, 16, [](int c) { return std::isdigit(c); }) || !all_of(p.key, 32, is_lower_hex)) {
      if (!p.project_id.empty() || !p.key.empty()) {
        hvx::util::log_error("[sentry] %s: the project id or key of %s is malformed; ignored\n", deployment_file,
                             r.program);
      }
      p.project_id.clear();
      p.key.clear();
    }
    table.push_back(std::move(p));
  }
  return table;
}

namespace {

const std::vector<project>& table() {
  // The deployment file is read once, at the first lookup, and a later change to it is not seen by
  // this process.
  static const std::vector<project> built = read_projects(hvx::util::deployment::read(deployment_file));
  return built;
}

}  // namespace

project project_by_type(project_type type) {
  for (const auto& p : table()) {
    if (p.type == type) return p;
  }
  return {};
}

// Names are compared exactly, and against program names rather than configuration names, so
// "CadroRadial" finds its own row although its id and key come from the CadroIntegration entry. An
// unlisted name gives a default project.
project find_project(const std::string& name) {
  for (const auto& p : table()) {
    if (p.program_name == name) return p;
  }
  return {};
}

std::string project_name(project_type type) { return project_by_type(type).program_name; }

service_address read_service_address(const std::string& deployment_text) {
  const auto document = deployment_document(deployment_text);
  return {text_member(document, deployment_members::ingest_host), text_member(document, deployment_members::base_url)};
}

// Unlike the project table, the address is read from the file again at each call.
service_address crash_service() { return read_service_address(hvx::util::deployment::read(deployment_file)); }

}  // namespace hvx::sentry
