// What a Tarsk headset sends back over its links, as libtarsk's reply parser takes it: a first
// byte of settings (the answers awaited, the tracer and OTA-count modes), then chunks of bytes
// as the link delivers them, each followed by a parse of the frames that are complete. Bytes
// that are no frame are skipped; a frame that is too short is kept as text.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "tarsk/ota.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  const std::uint8_t settings = in.byte();
  tarsk::ResBinParser parser;
  parser._isTracerCmd = (settings & 1) != 0;
  parser._isCountResponseOTA = (settings & 2) != 0;
  for (int i = 0; i < ((settings >> 2) & 3); ++i) parser.register_response(in.byte());
  if (settings & 0x10) {
    auto expectation = std::make_shared<tarsk::ResReadInfo>();
    const std::uint8_t count = in.byte() % 8;
    for (std::uint8_t k = 0; k < count; ++k) {
      expectation->match_seq.push_back(static_cast<std::int8_t>(in.byte()));
      expectation->match_data.push_back(in.byte());
    }
    parser.append_expectation(expectation);
  }
  while (!in.empty()) {
    const auto chunk = in.long_chunk();
    parser.append_bytes(tarsk::ByteView(chunk.data(), chunk.size()));
    const auto [messages, matched] = parser.parse_messages();
    for (const auto& message : messages) {
      message.payload_bytes();
      message.header_bytes();
      message.raw_word_text();
      message.clone_message();
    }
    (void)matched;
  }
  if (const auto last = parser.last_expectation()) last->result_size();
  return 0;
}
