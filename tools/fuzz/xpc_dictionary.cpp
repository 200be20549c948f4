// One packet on the updater's service socket, from any local process: the
// dictionary it holds, its entries read as both ends read them, and written
// back as a reply would be.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xpc/xpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > hvx::platform::xpc::max_message_size) return 0;  // refused before parsing
  auto message = hvx::platform::xpc::dictionary::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  message->get_string("");
  message->get_int64("code");
  message->get_bool("ok");
  if (auto nested = message->get_dictionary("reply")) nested->serialize();
  auto text = message->serialize();
  if (!hvx::platform::xpc::dictionary::parse(text)) __builtin_trap();  // what we write, we read
  return 0;
}
