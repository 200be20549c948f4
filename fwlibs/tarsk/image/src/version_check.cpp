// Version texts, projects and chips.
#include "tarsk/version_check.hpp"

#include <cstdio>
#include <vector>

#include "tarsk/config.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

using namespace config;

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::optional<std::uint8_t> component_value(std::string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

[[noreturn]] void image_error(std::string message) { throw ZVError(ErrorKind::image_error, std::move(message)); }

bool first_two(std::string_view text, std::uint8_t major, std::uint8_t minor) {
  const auto v = VersionCheckUtil::parse_version(text);
  return v && (*v)[0] == major && (*v)[1] == minor;
}

std::string hex_id(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", id);
  return text;
}

}  // namespace

std::optional<Bytes> VersionCheckUtil::parse_version(std::string_view text) {
  const auto parts = components(text);
  if (parts.size() != 6) return std::nullopt;
  Bytes version;
  for (auto part : parts) {
    const auto value = component_value(part);
    if (!value) return std::nullopt;
    version.push_back(*value);
  }
  return version;
}

Bytes VersionCheckUtil::parse_version_strict(std::string_view text) {
  if (components(text).size() != 6) image_error("image version length error");
  auto version = parse_version(text);
  if (!version) image_error("image version format error");
  return *version;
}

bool VersionCheckUtil::version_at_most(const Bytes& a, const Bytes& b) {
  if (a.size() != 6 || b.size() != 6) image_error("version length error");
  for (std::size_t i = 0; i < 6; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return true;
}

std::uint8_t VersionCheckUtil::project_id_of(std::string_view text) {
  if (components(text).size() <= 5) return 1;
  const std::string unknown = "unknow_project_id, image_version=" + std::string(text);
  const auto v = parse_version(text);
  if (!v) image_error(unknown);
  const auto major = (*v)[0], minor = (*v)[1];
  if (major == 1 && minor == 3) return 2;
  if (major == 1 && minor == 2) return 1;
  if (major == 2 && minor == 100) return 6;
  if (major == 2 && minor == 200) return 7;
  if (major == 2 && minor == 2) return 4;
  if (major == 2) return 3;
  if (major == 3 && minor == 1) return 5;
  image_error(unknown);
}

bool VersionCheckUtil::is_chip_c_version(std::string_view text) {
  const auto v = parse_version(text);
  return v && (*v)[0] == 2 && ((*v)[1] == 2 || (*v)[1] == 100 || (*v)[1] == 200);
}

bool VersionCheckUtil::is_project_1_version(std::string_view text) { return first_two(text, 1, 2); }
bool VersionCheckUtil::is_project_2_version(std::string_view text) { return first_two(text, 1, 3); }
bool VersionCheckUtil::is_project_5_version(std::string_view text) { return first_two(text, 3, 1); }
bool VersionCheckUtil::is_project_6_version(std::string_view text) { return first_two(text, 2, 100); }
bool VersionCheckUtil::is_project_7_version(std::string_view text) { return first_two(text, 2, 200); }

bool VersionCheckUtil::is_second_generation_version(std::string_view text) {
  const auto v = parse_version(text);
  return v && (*v)[0] == 2;
}

bool VersionCheckUtil::is_project_with_chip_c(std::uint8_t project_id) {
  return project_id == 4 || project_id == 6 || project_id == 7;
}

void VersionCheckUtil::check_mcu_dsp_hwaif(std::string_view mcu_version, std::string_view dsp_version) {
  const auto mcu = parse_version_strict(mcu_version);
  const auto dsp = parse_version_strict(dsp_version);
  if (mcu[3] != dsp[3])
    image_error("'MCU and DSP HWAIF Version' must be the same, MCU_version=" + std::string(mcu_version) +
                ", DSP_version=" + std::string(dsp_version));
}

bool VersionCheckUtil::version_matches_chip(std::uint32_t chip_id, std::string_view version) {
  const auto v = parse_version_strict(version);
  const auto major = v[0], minor = v[1];
  if (chip_id == CHIP_ID_G1_A) return major == 1 && minor == 2;
  if (chip_id == CHIP_ID_G1_B) return major == 1 && minor == 3;
  if (chip_id == CHIP_ID_G2_BASE) return major == 2 && minor == 1;
  if (chip_id == CHIP_ID_G2_C) return major == 2 && (minor == 2 || minor == 100 || minor == 200);
  if (is_second_family_chip(chip_id)) return major == 2;
  if (chip_id >= CHIP_ID_G3_BASE) return major == 3;
  return false;
}

bool VersionCheckUtil::is_supported_chip(std::uint32_t chip_id) {
  if (chip_id == CHIP_ID_G1_A) return false;
  if (chip_id == CHIP_ID_G1_B || is_second_family_chip(chip_id) || is_third_family_chip(chip_id)) return true;
  image_error("unknow chip_id=0x" + hex_id(chip_id));
}

std::string VersionCheckUtil::project_template(std::uint8_t project_id) {
  if (project_id < 1 || project_id > project_templates.size())
    image_error("unknow_project_id, project_id=" + std::to_string(project_id));
  return std::string(project_templates[project_id - 1]);
}

bool VersionCheckUtil::are_main_variant_pair(std::string_view a, std::string_view b) {
  const auto x = parse_version_strict(a), y = parse_version_strict(b);
  auto main_variant = [](const Bytes& v) { return v[0] == 2 && (v[1] == 2 || v[1] == 200); };
  return main_variant(x) && main_variant(y);
}

bool VersionCheckUtil::same_project(std::string_view strict_version, std::string_view lenient_version) {
  const auto a = parse_version_strict(strict_version);
  const auto b = parse_version(lenient_version);
  return b && a[0] == (*b)[0] && a[1] == (*b)[1];
}

bool VersionCheckUtil::mcu_version_at_least_minimum(std::string_view version) {
  Bytes parsed;
  try {
    parsed = parse_version_strict(version);
  } catch (const ZVError&) {
    image_error("MCU Version format error : " + std::string(version));
  }
  return mcu_version_at_least_minimum(parsed);
}

bool VersionCheckUtil::mcu_version_at_least_minimum(const Bytes& version) {
  return version_at_most(Bytes(minimum_mcu_version.begin(), minimum_mcu_version.end()), version);
}

bool VersionCheckUtil::is_chip_g1_a(std::uint32_t chip_id) { return chip_id == CHIP_ID_G1_A; }
bool VersionCheckUtil::is_chip_g1_b(std::uint32_t chip_id) { return chip_id == CHIP_ID_G1_B; }
bool VersionCheckUtil::is_chip_g2_c(std::uint32_t chip_id) { return chip_id == CHIP_ID_G2_C; }
bool VersionCheckUtil::is_second_family_chip(std::uint32_t chip_id) {
  return chip_id >= CHIP_ID_G2_BASE && chip_id <= CHIP_ID_G2_MAX;
}
bool VersionCheckUtil::is_third_family_chip(std::uint32_t chip_id) {
  return chip_id >= CHIP_ID_G3_BASE && chip_id <= CHIP_ID_G3_MAX;
}

}  // namespace tarsk
