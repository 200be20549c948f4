// The crash-report projects of the suite's programs: one row per program, with the
// service's project id and public key, and the crash-report service's ingest host and base
// address. Ids, keys and addresses are deployment configuration ("crash-reports.json" in
// the deployment folder) and are never logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hvx::sentry {

enum class project_type : std::int32_t {
  updater = 0,
  agent = 1,
  integration = 2,
  glarion = 3,
  radial = 4,
  vortel_updater = 5,
  quenzal_updater = 6,
  mirolo_updater = 7,
  tarsk_updater = 8,
  vexo_updater = 9,
  zubrik_realtek_updater = 10,
  plenko_updater = 11,
  camera_fw_updater = 12,
  headset_cable_updater = 13,
  halvo_dongle_updater = 14,
  unknown = 15,
};

struct project {
  project_type type = project_type::unknown;
  std::string program_name;
  std::string project_id;  // 16 decimal digits
  std::string key;         // 32 lower-case hexadecimal digits
  std::string version;     // the "release" of each event
};

// The deployment file and its members.
inline constexpr char deployment_file[] = "crash-reports.json";
namespace deployment_members {
inline constexpr char ingest_host[] = "ingest_host";
inline constexpr char base_url[] = "base_url";
inline constexpr char projects[] = "projects";  // program name -> {"id", "key"}
inline constexpr char id[] = "id";
inline constexpr char key[] = "key";
}  // namespace deployment_members

// A copy of the row of that type; type 15 with empty texts when there is none.
project project_by_type(project_type type);
// The first row whose program name equals the name byte for byte; type 15 when none does.
project find_project(const std::string& name);
std::string project_name(project_type type);

// Where the crash reports go, read from the deployment each time it is asked.
struct service_address {
  std::string ingest_host;  // the DSN's host
  std::string base_url;     // the envelope requests' base
};
service_address crash_service();

// What crash_service and the project table make of a deployment file's text (the table is
// read once per process; these read any text, for its tests).
service_address read_service_address(const std::string& deployment_text);
std::vector<project> read_projects(const std::string& deployment_text);

}  // namespace hvx::sentry
