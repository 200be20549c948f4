// JSON encoding and decoding of a typical device message (an envelope carrying
// one device description) with the wire form's options, in messages per second.
#include <string>

#include <benchmark/benchmark.h>

#include "proto/hvx/protocol/devices.pb.h"
#include "proto/tests/json_form.h"
#include "proto/tests/sample_messages.h"

namespace {

using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;
using hvx::protocol::testing::wire_parse_options;
using hvx::protocol::testing::wire_print_options;

// Times the same device envelope in four ways: printing JSON, parsing JSON, both with the payload
// unpacked, and the binary round trip. Inputs and options are built before each timed loop, so
// their cost stays out of the figures, while the message objects being filled are made inside it.
// The decoding run takes its text from here, printed once with the options the encoding run uses.
std::string device_envelope_text() {
  std::string text;
  (void)MessageToJsonString(hvx::protocol::testing::device_envelope(), &text, wire_print_options());
  return text;
}

void json_encode(benchmark::State& state) {
  const auto message = hvx::protocol::testing::device_envelope();
  const auto options = wire_print_options();
  std::string text;
  for (auto _ : state) {
    // Each pass starts from an empty string, so after the loop text.size() is the length of one
    // message, which the byte count below multiplies by the passes: 1000 passes over 2000 bytes
    // report 2000000.
    text.clear();
    if (!MessageToJsonString(message, &text, options).ok()) state.SkipWithError("encode failed");
    // Tells the compiler the result is used, so it cannot drop the work being timed.
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void json_decode(benchmark::State& state) {
  const std::string text = device_envelope_text();
  const auto options = wire_parse_options();
  for (auto _ : state) {
    // A fresh message per pass keeps fields of the last parse from piling up; building and
    // destroying it is part of the measured time.
    hvx::protocol::Message message;
    if (!JsonStringToMessage(text, &message, options).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// What one hop costs: encode on one side, decode and unpack the device on the other.
void json_encode_decode(benchmark::State& state) {
  const auto message = hvx::protocol::testing::device_envelope();
  const auto print = wire_print_options();
  const auto parse = wire_parse_options();
  std::string text;
  for (auto _ : state) {
    text.clear();
    hvx::protocol::Message decoded;
    hvx::protocol::devices::Device device;
    if (!MessageToJsonString(message, &text, print).ok() ||
        !JsonStringToMessage(text, &decoded, parse).ok() || !decoded.payload().UnpackTo(&device)) {
      state.SkipWithError("round trip failed");
    }
    // The device is the last thing produced, so keeping it alive keeps the whole chain of steps
    // before it.
    benchmark::DoNotOptimize(device);
  }
  state.SetItemsProcessed(state.iterations());
}

// The binary form of the same message, for comparison.
void binary_encode_decode(benchmark::State& state) {
  const auto message = hvx::protocol::testing::device_envelope();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    hvx::protocol::Message decoded;
    hvx::protocol::devices::Device device;
    // The same three steps in the same order as the JSON round trip, so the two rates can be set
    // side by side. UnpackTo fails if the payload's type is not Device.
    if (!message.SerializeToString(&bytes) || !decoded.ParseFromString(bytes) ||
        !decoded.payload().UnpackTo(&device)) {
      state.SkipWithError("round trip failed");
    }
    benchmark::DoNotOptimize(device);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(json_encode);
BENCHMARK(json_decode);
BENCHMARK(json_encode_decode);
BENCHMARK(binary_encode_decode);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
