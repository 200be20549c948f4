// What an installer image carries of the suite beside its payload, as the
// image's own list names it: the auto-framing daemon's archive and its list,
// the deployment files and the systemd units. The image script writes the
// list ("parts.sha256" in the resources, sha256sum's lines with paths below
// the resources folder); the install helper's finish installs what it names
// and nothing else, and the installer finds by it whether an installed
// suite of the image's version lacks one of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hvx::installer {

inline constexpr char kPartsList[] = "parts.sha256";
inline constexpr char kKeenframeArchive[] = "HvxKeenframe.tgz";
inline constexpr char kKeenframeList[] = "HvxKeenframe.sha256";
inline constexpr char kDeploymentParts[] = "deployment";
inline constexpr char kUnitParts[] = "systemd";

// One part: its path below the resources folder and its SHA-256 (lower-case hex).
struct image_part {
  std::string path;
  std::string sha256;
};

// The parts a list names. A line that is none of sha256sum's, or that names
// no part of the kinds above (a deployment file "deployment/<name>", a unit
// "systemd/system/<name>" or "systemd/user/<name>", the daemon's archive or
// list), is a fault, said in faults.
std::vector<image_part> parts_of(const std::string& list, std::vector<std::string>& faults);

// Where the installed suite holds what a part installs, below the places an
// installation uses: the daemon's bundle for its archive, the deployment
// folder's file, the unit in <units_root>/etc/systemd/<kind>. None for the
// daemon's list, which installs nothing of its own.
struct installed_places {
  std::filesystem::path applications;
  std::filesystem::path deployment;
  std::filesystem::path units_root;
};
installed_places machine_places();
std::optional<std::filesystem::path> installed_place(const image_part& part, const installed_places& places);

// The first part of the image's list in the resources folder that the
// installed suite lacks (a file of the daemon's list missing from its
// bundle, a deployment file, a unit), as the path that should stand; none
// when every part stands, or when the image has no list of its parts.
std::optional<std::filesystem::path> part_the_suite_lacks(const std::filesystem::path& resources,
                                                          const installed_places& places);

}  // namespace hvx::installer
