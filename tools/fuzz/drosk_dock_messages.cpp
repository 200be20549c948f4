// The dock's messages as the dock device takes them before it broadcasts them: UTF-8 JSON
// objects, read into the notification's payload (`read_dock_message`, the heart of
// `drosk_device::on_receive`).
#include <google/protobuf/struct.pb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/devices/receivers/dock/drosk_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  google::protobuf::Struct message;
  hvx::devices::read_dock_message(std::vector<std::uint8_t>(data, data + size), "fuzz", message);
  return 0;
}
