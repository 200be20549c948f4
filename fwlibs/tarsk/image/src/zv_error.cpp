// The error type's kind texts and the log renderings of a caught error.
#include "tarsk/zv_error.hpp"

#include <array>

namespace tarsk {
namespace {

constexpr std::array<std::string_view, ZVError::kind_count> kind_texts = {
    "read_int16_fail",
    "read_int24_fail",
    "read_int32_fail",
    "read_int64_fail",
    "len_not_enough",
    "read_timeout",
    "not_code_image",
    "crc_error",
    "crc32_error",
    "image_offset_error",
    "image_version_not_match",
    "not_support_mcu_version",
    "initial_fs_code_image_header_t_error",
    "initial_optionalInformation_error",
    "initial_img_header_data_t_error",
    "get_filesystemtable_error",
    "get_cust_image_error",
    "get_code_image_error",
    "get_data_image_error",
    "get_imageInfo_error",
    "part_no_not_match",
    "optional_information_len_exceed",
    "no_cust_data_image",
    "unknown_path",
    "image_not_found",
    "more_frame_ack_not_enough",
    "enter_ota_mode_error",
    "earse_error",
    "set_load_info_error",
    "send_packet_error",
    "update_error",
    "Success",
    "HFP",
    "connect_error",
    "sent_data_error",
    "response_error",
    "image_error",
};
static_assert(static_cast<int>(ZVError::ErrorKind::image_error) == ZVError::kind_count - 1);

std::string render(std::string_view prefix, const std::exception& error) {
  if (auto* zv = dynamic_cast<const ZVError*>(&error)) {
    std::string text(prefix);
    text += ZVError::kind_text(zv->kind);
    text += ' ';
    text += zv->message;
    return text;
  }
  return std::string("Unknown Error ") + error.what();
}

}  // namespace

ZVError::ZVError(ErrorKind kind, std::string message) : kind(kind), message(std::move(message)) {
  what_ = std::string(kind_text(kind)) + " " + this->message;
}

std::string_view ZVError::kind_text(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kind_texts.size() ? kind_texts[index] : std::string_view("unknown");
}

const char* ZVError::what() const noexcept { return what_.c_str(); }

std::string read_bytes_error_text(const std::exception& error) { return render("ReadBytes error :", error); }

std::string error_text(const std::exception& error) { return render("error: ", error); }

}  // namespace tarsk
