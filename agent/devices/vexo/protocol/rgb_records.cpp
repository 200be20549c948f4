// The RGB parameter records.
#include "agent/devices/vexo/protocol/rgb_records.h"

namespace vexo {

bool ParamRecord::setParams(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < m_params.size()) return false;
  m_params = bytes;
  return true;
}

std::uint16_t ParamRecord::wordAt(std::size_t at) const {
  return static_cast<std::uint16_t>(m_params[at] << 8 | m_params[at + 1]);
}

void ParamRecord::setWordAt(std::size_t at, std::uint16_t value) {
  m_params[at] = static_cast<std::uint8_t>(value >> 8);
  m_params[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void ParamRecord::setColorAt(std::size_t at, RgbColor color) {
  m_params[at] = color.red;
  m_params[at + 1] = color.green;
  m_params[at + 2] = color.blue;
}

std::vector<bool> RgbEffect::capabilityBits(std::initializer_list<int> bits) const {
  std::vector<bool> flags;
  for (int bit : bits) flags.push_back(((m_capabilities >> bit) & 1) != 0);
  return flags;
}

namespace {
template <class Kind>
std::unique_ptr<RgbEffect> make() {
  return std::make_unique<Kind>();
}
}  // namespace

std::unique_ptr<RgbEffect> makeRgbEffect(std::uint16_t effect_id) {
  switch (effect_id) {
    case 0: return make<RgbEffectDisabled>();
    case 1: return make<RgbEffectFixed>();
    case 2: return make<RgbEffectBreathing>();
    case 3: return make<RgbEffectCycling>();
    case 4: return make<RgbEffectColorWave>();
    case 5: return make<RgbEffectStarlight>();
    case 6: return make<RgbEffectLightOnPress>();
    case 7: return make<RgbEffectAudioVisualizer>();
    case 8: return make<RgbEffectBootUp>();
    case 9: return make<RgbEffectDemoMode>();
    case 10: return make<RgbEffectWaveform>();
    case 11: return make<RgbEffectRipple>();
    case 12: return make<RgbEffectCustomOnboard>();
    case 13: return make<RgbEffectKittLighting>();
    case 14: return make<RgbEffectColorDecomposition>();
    case 15: return make<RgbEffectFrameBasedActive>();
    case 16: return make<RgbEffectFrameBasedPassive>();
    case 19: return make<RgbEffectHostStreaming>();
    case 20: return make<RgbEffectBreathingHSV>();
    case 21: return make<RgbEffectColorCyclingS>();
    case 22: return make<RgbEffectColorWaveS>();
    case 23: return make<RgbEffectRippleS>();
    case 24: return make<RgbEffectFormulaBasedActive>();
    case 25: return make<RgbEffectFormulaBasedPassive>();
    default: return nullptr;
  }
}

}  // namespace vexo
