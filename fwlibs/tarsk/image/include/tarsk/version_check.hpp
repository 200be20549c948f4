// The rules between firmware version texts, projects and chips: parsing, comparing, the
// project id of an MCU version, and the consistency checks of MCU, DSP and chip versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarsk/bytes.hpp"

namespace tarsk {

struct VersionCheckUtil {
  // Six decimal components 0 to 255 joined with "."; anything else gives none.
  static std::optional<Bytes> parse_version(std::string_view text);
  // The same, throwing image_error "image version length error" for another component count
  // and "image version format error" for a component that is no number from 0 to 255.
  static Bytes parse_version_strict(std::string_view text);
  // a <= b, component by component; arrays other than six bytes throw "version length error".
  static bool version_at_most(const Bytes& a, const Bytes& b);

  // 1 for five components or fewer; else by the first two components; throws image_error
  // "unknow_project_id, image_version=<text>" for an unknown or invalid text.
  static std::uint8_t project_id_of(std::string_view text);
  static bool is_chip_c_version(std::string_view text);
  static bool is_project_1_version(std::string_view text);
  static bool is_project_2_version(std::string_view text);
  static bool is_project_5_version(std::string_view text);
  static bool is_project_6_version(std::string_view text);
  static bool is_project_7_version(std::string_view text);
  static bool is_second_generation_version(std::string_view text);
  static bool is_project_with_chip_c(std::uint8_t project_id);

  static void check_mcu_dsp_hwaif(std::string_view mcu_version, std::string_view dsp_version);
  static bool version_matches_chip(std::uint32_t chip_id, std::string_view version);
  static bool is_supported_chip(std::uint32_t chip_id);
  static std::string project_template(std::uint8_t project_id);
  static bool are_main_variant_pair(std::string_view a, std::string_view b);
  static bool same_project(std::string_view strict_version, std::string_view lenient_version);
  static bool mcu_version_at_least_minimum(std::string_view version);
  static bool mcu_version_at_least_minimum(const Bytes& version);

  static bool is_chip_g1_a(std::uint32_t chip_id);
  static bool is_chip_g1_b(std::uint32_t chip_id);
  static bool is_chip_g2_c(std::uint32_t chip_id);
  static bool is_second_family_chip(std::uint32_t chip_id);
  static bool is_third_family_chip(std::uint32_t chip_id);
};

}  // namespace tarsk
