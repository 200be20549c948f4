// The target id and the image checks of each component.
#include "fwupdaters/zubrik/fw_validation.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <vector>

#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/zubrik/zubrik_ids.h"

namespace hvx::zubrik::fw_validation {

namespace {

// Decides whether a target string names a known dock and component, and whether an image file fits
// a component. validate_target_id splits the string at '_', compares the ids as upper-case hex
// text and hands the component back through its reference. validate_fw reads the file and passes
// the bytes to the check for the component; the fixed-offset reads there rely on a length test
// made first. No call changes any shared state, and each refusal prints its reason to standard
// output.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps leading zeros, as the comparison with the target's text needs: 0x0A20 gives "0A20", from
// shifts 12, 8, 4 and 0.
std::string hex4(std::uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
  return out;
}

// The sign field passes when its first byte is 0x55 or its second 0xAA.
bool signed_at(const std::vector<std::uint8_t>& image, std::size_t at) {
  return image.size() >= at + 2 && (image[at] == 0x55 || image[at + 1] == 0xAA);
}

// Does no bounds check, so the caller must know that at + 1 lies inside the image; validate_hub
// tests the length first. Bytes 0x2B 0x9A give 0x2B9A.
std::uint16_t big_endian_at(const std::vector<std::uint8_t>& image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] << 8 | image[at + 1]);
}

std::uint16_t image_product_id(target_component component) {
  switch (component) {
    case target_component::MB: return hvx::zubrik::main_board_image_product_id;
    case target_component::HUB: return hvx::zubrik::hub_board_image_product_id;
    default: return hvx::zubrik::audio_board_image_product_id;
  }
}

bool validate_pd(const std::vector<std::uint8_t>& image) {
  std::cout << "FW length " << image.size() << " bytes" << std::endl;
  if (image.size() != 0x20000) {
    std::cout << "FW size mismatch " << std::endl;
    return false;
  }
  if (!signed_at(image, 0x7F00)) {
    std::cout << "FW Sign mismatch " << std::endl;
    return false;
  }
  // A zero byte does not match, because the string's length leaves out its terminator.
  static const std::string second_letters = "ACEJMNORT_";
  const bool project_ok =
      image[0x7F04] == 'P' || second_letters.find(static_cast<char>(image[0x7F05])) != std::string::npos;
  if (!project_ok) {
    std::cout << "FW Project ID mismatch " << std::endl;
    return false;
  }
  return true;
}

bool validate_hub(const std::vector<std::uint8_t>& image, target_component component) {
  if (image.size() != 0x10000) {
    std::cout << "FW size mismatch " << std::endl;
    return false;
  }
  if (!signed_at(image, 0x7F10)) {
    std::cout << "FW Sign mismatch " << std::endl;
    return false;
  }
  if (big_endian_at(image, 0x7F12) != hvx::zubrik::maker_vendor_id) {
    std::cout << "FW VID missmatch" << std::endl;
    return false;
  }
  if (big_endian_at(image, 0x7F14) != image_product_id(component)) {
    std::cout << "FW PID missmatch" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

const char* component_name(target_component component) {
  switch (component) {
    case target_component::PD: return "Component PD";
    case target_component::MST: return "Component MST";
    case target_component::MB: return "Component Main board";
    case target_component::HUB: return "Component HUB";
    case target_component::AUDB: return "Component AUD board";
  }
  return "";
}

bool validate_target_id(const std::string& target, target_component& component) {
  // Starting with one empty field keeps back() valid for a leading '_' and for an empty target,
  // which then fails the count below.
  std::vector<std::string> fields(1);
  for (char c : target) {
    if (c == '_') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  // The count is tested first, since fields[1] may be read only when it exists. The third of four
  // fields is not compared, so it can even be empty, as in "2B9A_0A20__MB".
  const bool ids_match =
      (fields.size() == 3 || fields.size() == 4) && upper(fields[0]) == hex4(hvx::zubrik::maker_vendor_id) &&
      std::any_of(std::begin(hvx::zubrik::target_product_ids), std::end(hvx::zubrik::target_product_ids),
                  [&](std::uint16_t pid) { return upper(fields[1]) == hex4(pid); });
  if (!ids_match) {
    std::cout << "Target ID is not correct" << std::endl;
    return false;
  }
  static const std::pair<const char*, target_component> names[] = {{"PD", target_component::PD},
                                                                   {"MST", target_component::MST},
                                                                   {"MB", target_component::MB},
                                                                   {"HUB", target_component::HUB},
                                                                   {"AUDB", target_component::AUDB}};
  const std::string wanted = upper(fields.back());
  for (const auto& [name, value] : names) {
    if (wanted == name) {
      // Written only on a match; a refused target leaves the caller's value as it was.
      component = value;
      return true;
    }
  }
  std::cout << "Component selected is not correct" << std::endl;
  return false;
}

bool validate_fw(const std::string& path, target_component component) {
  std::vector<std::uint8_t> image;
  if (!::util::read_firmware_file(path, image)) {
    std::cout << "File open fail errno_t: " << 1 << std::endl;
    return false;
  }
  switch (component) {
    case target_component::PD: return validate_pd(image);
    case target_component::MST:
      // There is no length test for this component; signed_at itself refuses an image shorter than
      // 0x7002 bytes.
      if (!signed_at(image, 0x7000)) {
        std::cout << "FW Sign mismatch " << std::endl;
        return false;
      }
      return true;
    // MB, HUB and AUDB share one layout and differ in the product id expected at 0x7F14.
    default: return validate_hub(image, component);
  }
}

}  // namespace hvx::zubrik::fw_validation
