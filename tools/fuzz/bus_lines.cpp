// What the device bus client reads from the emulator's end of the socket:
// lines, in pieces as reads deliver them, each taken as the client takes it
// (answers, device announcements, events) and written out as its log lines do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bus/protocol.hpp"

namespace {

void take(const nlohmann::json& message) {
  if (message.contains("re")) {
    auto answer = hvx::platform::bus::parse_answer(message);
    if (!answer) message.dump();
    return;
  }
  auto devices = message.find("devices");
  if (devices != message.end() && devices->is_array()) {
    for (const auto& d : *devices) {
      auto device = hvx::platform::bus::parse_device(d);
      if (!device) d.dump();
    }
  }
  auto device = message.find("device");
  if (device != message.end()) {
    auto parsed = hvx::platform::bus::parse_device(*device);
    if (!parsed) device->dump();
  }
  hvx::platform::bus::int_member(message, "handle");
  hvx::platform::bus::bytes_member(message, "data");
  hvx::platform::bus::text_member(message, "id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 1031;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  hvx::platform::bus::line_splitter splitter;
  while (!stream.empty()) {
    const std::size_t n = stream.size() < piece ? stream.size() : piece;
    if (!splitter.feed(stream.substr(0, n))) return 0;  // the client drops the connection
    stream.remove_prefix(n);
    while (auto line = splitter.next()) {
      if (line->empty()) continue;
      std::string error;
      auto message = hvx::platform::bus::decode_line(*line, error);
      if (message) take(*message);
    }
  }
  return 0;
}
