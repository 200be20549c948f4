// The Tarsk library's one error type: a kind and a message, thrown by the readers and writers
// and caught by the code that logs it or turns it into a result code.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tarsk {

struct ZVError : std::exception {
  // Declaration order is part of the interface: callers compare kinds and the facade maps them
  // to result codes. Kinds that nothing raises still exist for those comparisons.
  enum class ErrorKind : std::uint8_t {
    read_int16_fail,
    read_int24_fail,
    read_int32_fail,
    read_int64_fail,
    len_not_enough,
    read_timeout,
    not_code_image,
    crc_error,
    crc32_error,
    image_offset_error,
    image_version_not_match,
    not_support_mcu_version,
    initial_fs_code_image_header_t_error,
    initial_optionalInformation_error,
    initial_img_header_data_t_error,
    get_filesystemtable_error,
    get_cust_image_error,
    get_code_image_error,
    get_data_image_error,
    get_imageInfo_error,
    part_no_not_match,
    optional_information_len_exceed,
    no_cust_data_image,
    unknown_path,
    image_not_found,
    more_frame_ack_not_enough,
    enter_ota_mode_error,
    earse_error,
    set_load_info_error,
    send_packet_error,
    update_error,
    Success,
    HFP,
    connect_error,
    sent_data_error,
    response_error,
    image_error,
  };
  static constexpr int kind_count = 37;

  ZVError(ErrorKind kind, std::string message = {});

  // The member name of a kind ("crc_error"): how a kind is written wherever it is logged.
  static std::string_view kind_text(ErrorKind kind);

  // "<kind> <message>".
  const char* what() const noexcept override;

  ErrorKind kind;
  std::string message;

 private:
  std::string what_;
};

using ErrorKind = ZVError::ErrorKind;

// The log renderings of a caught error. For a ZVError: "ReadBytes error :" or "error: ", then
// the kind text, one blank and the message; for any other error "Unknown Error " and its text.
std::string read_bytes_error_text(const std::exception& error);
std::string error_text(const std::exception& error);

}  // namespace tarsk
