// One-byte settings of a headset that it reports when they change: anti-startle (0x060C), the
// noise-exposure limit (0x060D), AI noise reduction with its level (0x060E), automatic call
// answer (0x060F) and mute on call (0x0610), and in-ear detection of earbuds (0x0613).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

// The shape the six share: a getter (function 0), a setter (function 1) and a change event 0.
#define VORTELPP_BYTE_SETTING_FEATURE(Class, Id, Name)                                                 \
  class Class final : public Feature {                                                                 \
   public:                                                                                            \
    static constexpr std::uint16_t feature_id = Id;                                                   \
    using Feature::Feature;                                                                           \
    bool get##Name(std::uint8_t& value) { return getByte(0, value); }                                 \
    bool set##Name(std::uint8_t value) { return setByte(1, value); }                                  \
    void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); } \
    void unsubscribe() { m_callback.unsubscribe(); }                                                  \
    void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;                  \
                                                                                                      \
   private:                                                                                           \
    GuardedCallback<std::uint8_t> m_callback;                                                         \
  };

VORTELPP_BYTE_SETTING_FEATURE(Feature060CiAntiStartle, 0x060C, AntiStartle)
VORTELPP_BYTE_SETTING_FEATURE(Feature060DiNoiseExposure, 0x060D, NoiseExposure)
VORTELPP_BYTE_SETTING_FEATURE(Feature060FiAutoCallAnswer, 0x060F, AutoCallAnswer)
VORTELPP_BYTE_SETTING_FEATURE(Feature0610iAutoMuteOnCall, 0x0610, AutoMuteOnCall)
VORTELPP_BYTE_SETTING_FEATURE(Feature0613iTWBudsInEarDetection, 0x0613, InEarDetection)

#undef VORTELPP_BYTE_SETTING_FEATURE

class Feature060EiAINoiseReduction final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x060E;
  using Feature::Feature;

  bool getAINoiseReduction(std::uint8_t& value) { return getByte(0, value); }
  bool setAINoiseReduction(std::uint8_t value) { return setByte(1, value); }
  bool getAINoiseReductionLevel(std::uint8_t& value) { return getByte(2, value); }
  bool setAINoiseReductionLevel(std::uint8_t value) { return setByte(3, value); }
  void subscribe(std::function<void(std::uint8_t)> state, std::function<void(std::uint8_t)> level) {
    m_callbacks.subscribe(std::move(state), std::move(level));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallbacks<std::function<void(std::uint8_t)>, std::function<void(std::uint8_t)>> m_callbacks;  // state, level
};

}  // namespace vortelpp
