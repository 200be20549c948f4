// Test support: a control whose transport answers class requests from a table and records every
// request it was given, as a camera's video-control interface would see them.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hvx/uvc/control.hpp"

namespace hvx::uvc::testing {

// Replaces the transport beneath a control by overriding its two transfer methods, so the control
// classes above it run unchanged. A test fills the answers through Define or directly, runs a
// control, then reads back the recorded requests. Each transfer is recorded first, then checked
// against the planned failures, and only then carried out, so a refused request still shows in the
// record. A successful write becomes the current value that later reads return.
class FakeTransport : public details::ControlImpl {
 public:
  struct Request {
    std::uint8_t unit;
    std::uint8_t selector;
    std::uint8_t request;
    std::uint16_t length;
    // Empty for reads. For writes it is a copy, since the caller's buffer need not outlive the
    // call.
    ByteString sent;
  };
  using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

  void SetTerminal(std::uint8_t id, std::uint32_t controls = 0) {
    mutable_uvc_info().terminal_id = id;
    mutable_uvc_info().terminal_controls = controls;
  }
  void AddXU(const Uuid& guid, std::uint8_t id) { mutable_uvc_info().extension_units.push_back({guid, id}); }

  // A control of the given length: GET_LEN answers it (except on the camera terminal's fixed
  // selectors, which never ask), the four parameters and the current value answer these bytes.
  void Define(std::uint8_t unit, std::uint8_t selector, const ByteString& min, const ByteString& max,
              const ByteString& res, const ByteString& def, const ByteString& cur = {}) {
    // The length is taken from the minimum alone, so the other values should have the same size.
    // It is stored low byte first: an 8-byte control answers 8, 0.
    const auto n = static_cast<std::uint16_t>(min.size());
    answers[{unit, selector, requests::GET_LEN}] = {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    answers[{unit, selector, requests::GET_MIN}] = min;
    answers[{unit, selector, requests::GET_MAX}] = max;
    answers[{unit, selector, requests::GET_RES}] = res;
    answers[{unit, selector, requests::GET_DEF}] = def;
    // An empty current value means the default is used, so a zero-length current value has to be
    // put into answers directly.
    answers[{unit, selector, requests::GET_CUR}] = cur.empty() ? def : cur;
  }

  // Keeps the order of the calls, which lets a test check that one write came before another.
  std::vector<Request> Sent(std::uint8_t request) const {
    std::vector<Request> out;
    for (const Request& r : requests)
      if (r.request == request) out.push_back(r);
    return out;
  }

  std::uint16_t GetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                        std::uint16_t length) const override {
    requests.push_back({unit, selector, request, length, {}});
    // A planned failure wins over an answer stored under the same key.
    if (auto f = failures.find({unit, selector, request}); f != failures.end()) throw UVCRuntimeError(f->second);
    auto it = answers.find({unit, selector, request});
    // A read that no test defined throws, so an unexpected request doesn't pass unnoticed as
    // zeros.
    if (it == answers.end()) throw UVCRuntimeError("ControlDarwin: Failed to perform a control request: -32");
    // Copies the shorter of the two lengths: a 2-byte read of an 8-byte answer gets its first 2
    // bytes, and the returned count says so.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(length, it->second.size()));
    std::copy_n(it->second.begin(), n, buffer);
    return n;
  }

  std::uint16_t SetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, const std::uint8_t* buffer,
                        std::uint16_t length) override {
    ByteString sent(buffer, buffer + length);
    requests.push_back({unit, selector, request, length, sent});
    if (auto f = failures.find({unit, selector, request}); f != failures.end()) throw UVCRuntimeError(f->second);
    // Neither the range nor the length is checked, and the control need not have been defined, so
    // a test sees exactly what the control class chose to send.
    answers[{unit, selector, requests::GET_CUR}] = sent;
    return length;
  }

  // Mutable because GetData is const but still has to record its request.
  mutable std::vector<Request> requests;
  std::map<Key, ByteString> answers;
  std::map<Key, std::string> failures;
};

// Little-endian bytes of a value.
template <typename T>
ByteString LE(T value) {
  ByteString out(sizeof(T));
  // Widening to 64 bits first keeps the shift valid for every byte and extends the sign: a 32-bit
  // -36000 becomes 60 73 ff ff.
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  return out;
}

inline ByteString Concat(const ByteString& a, const ByteString& b) {
  ByteString out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace hvx::uvc::testing
