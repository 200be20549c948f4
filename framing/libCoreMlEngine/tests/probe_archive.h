// Probe model archives, as the engine's tests and kfctl's take them: the probe script's model of
// a variant and size (KF4_PROBE_SCRIPT names the script), its top folder renamed when asked and
// the members of its metadata.json named by JSON pointers set to other values, packed by tar.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"

namespace hvx::testing {

using probe_members = std::vector<std::pair<std::string, nlohmann::json>>;

// Made in the folder work, which must not exist yet; the archive's path.
inline std::filesystem::path make_probe_archive(const std::filesystem::path& work, const std::string& variant,
                                                const std::string& folder, int width, int height,
                                                const probe_members& members) {
  std::filesystem::create_directories(work);
  const auto made = run_command("/usr/bin/python3 " KF4_PROBE_SCRIPT " '" + work.string() + "' " +
                                std::to_string(height) + " " + std::to_string(width) + " " + variant + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  if (!members.empty()) {
    const auto file = work / "Probe.mlmodelc" / "metadata.json";
    nlohmann::json metadata = nlohmann::json::parse(read_file(file));
    for (const auto& [pointer, value] : members) metadata[nlohmann::json::json_pointer(pointer)] = value;
    write_file(file, metadata.dump());
  }
  if (folder != "Probe.mlmodelc") std::filesystem::rename(work / "Probe.mlmodelc", work / folder);
  const auto archive = work / "model.tar";
  EXPECT_EQ(run_command("tar --format=ustar -C '" + work.string() + "' -cf '" + archive.string() + "' " + folder).status,
            0);
  return archive;
}

}  // namespace hvx::testing
