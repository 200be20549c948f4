// What the dock's transport delivers to the session layer: session packets (ACKs and data
// chunks, `session_packet::parse`), each fetched when the dock signals data and joined into
// whole messages with the host's session ACKs as the layer's handler does on a notice
// (`session_layer::on_transport_notification`, run on the fuzz thread).
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "session_layer.hpp"

namespace {

// The transport below the session layer: every fetch is the next chunk of the input.
class fetched_transport final : public hvx::drosk::packet_transport {
 public:
  explicit fetched_transport(hvx::fuzz::input& in) : m_in(in) {}
  bool init(notification) override { return true; }
  void stop() override {}
  int transfer(const hvx::drosk::bytes& session_bytes) override {
    return m_in.flag() ? 0 : static_cast<int>(session_bytes.size());
  }
  std::uint16_t receive(hvx::drosk::bytes& out) override {
    out = m_in.long_chunk();
    return static_cast<std::uint16_t>(out.size());
  }

 private:
  hvx::fuzz::input& m_in;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  fetched_transport transport(in);
  hvx::drosk::timings t;
  t.mailbox_push = std::chrono::milliseconds(0);
  hvx::drosk::session_layer layer(&transport, t);
  while (!in.empty()) {
    if (in.flag()) {
      hvx::drosk::session_packet::parse(in.long_chunk());
    } else {
      layer.on_message(hvx::drosk::message(hvx::drosk::session_layer::notice_message, 0, 0, std::chrono::milliseconds(0),
                                           in.chunk()));
    }
  }
  return 0;
}
