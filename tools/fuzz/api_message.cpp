// The API socket's reader: a client's byte stream cut into messages, in
// pieces as reads deliver them, each decoded as the server does (with routes
// that type payloads), answered or echoed back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ipc/message_framer.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/router.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using hvx::protocol::Message;

int no_answer(std::shared_ptr<hvx::router::request>) { return 0; }

void add_typed_routes(hvx::router::router& routes) {
  static int owner;
  routes.add_handler(false, &owner, Message::SET, "/devices/d/name", no_answer,
                     std::make_shared<hvx::protocol::devices::Name>());
  routes.add_handler(false, &owner, Message::SET, "/devices/d", no_answer,
                     std::make_shared<hvx::protocol::devices::Device>());
  routes.add_handler(false, &owner, Message::SET, "/devices/d/settings", no_answer,
                     std::make_shared<hvx::protocol::devices::DeviceSettingsList>());
  routes.add_handler(false, &owner, Message::GET, "/echo", no_answer,
                     std::make_shared<hvx::protocol::util::StringValue>());
}

void serve(const std::string& text) {
  hvx::router::message_protocol_json protocol;
  Message message;
  if (!protocol.decode(text, message)) {
    // The echo of undecodable text.
    Message answer;
    answer.set_verb(Message::OPTIONS);
    answer.set_path("INVALID_MESSAGE_RECEIVED");
    answer.mutable_result()->set_what(hvx::util::printable_text(text));
    if (protocol.encode(answer).empty()) __builtin_trap();
    return;
  }
  hvx::router::message_to_log_text("received", message);
  protocol.encode(message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  add_typed_routes(*hvx::router::router::create("backend", true, false));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the stream arrives in.
  const std::size_t piece = 1 + data[0] % 64 * 97;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  hvx::ipc::message_framer framer(64 * 1024);
  while (!stream.empty()) {
    const std::size_t n = stream.size() < piece ? stream.size() : piece;
    auto cut = framer.feed(stream.substr(0, n));
    stream.remove_prefix(n);
    for (const auto& message : cut.messages) serve(message);
  }
  return 0;
}
