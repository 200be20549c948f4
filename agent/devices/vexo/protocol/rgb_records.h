// The parameter records that the RGB effects feature exchanges with a device: the effects a
// cluster of LEDs can run (one kind per effect id), the non-volatile lighting settings (one
// kind per capability id) and the LED calibration records of a cluster (one kind per LED bin
// index). Each record owns its parameter bytes in the device's own layout; the kinds fix the
// default bytes and give typed access to the fields inside them (big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexo {

struct RgbColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const RgbColor&) const = default;
};

// The bytes of one record and the rule by which a device's answer replaces them: only with at
// least as many bytes as the record holds (the record may grow).
class ParamRecord {
 public:
  virtual ~ParamRecord() = default;
  virtual std::vector<std::uint8_t> params() const { return m_params; }
  virtual bool setParams(const std::vector<std::uint8_t>& bytes);

 protected:
  explicit ParamRecord(std::vector<std::uint8_t> defaults) : m_params(std::move(defaults)) {}
  std::uint8_t byteAt(std::size_t at) const { return m_params[at]; }
  void setByteAt(std::size_t at, std::uint8_t value) { m_params[at] = value; }
  // Intensities and percentages stop at 100.
  void setPercentAt(std::size_t at, std::uint8_t value) { m_params[at] = value > 100 ? 100 : value; }
  std::uint16_t wordAt(std::size_t at) const;
  void setWordAt(std::size_t at, std::uint16_t value);
  RgbColor colorAt(std::size_t at) const { return {m_params[at], m_params[at + 1], m_params[at + 2]}; }
  void setColorAt(std::size_t at, RgbColor color);

  std::vector<std::uint8_t> m_params;
};

class RgbEffect : public ParamRecord {
 public:
  virtual std::uint16_t effectId() const = 0;
  virtual std::uint16_t getPeriodUnit() const { return m_period_unit; }
  virtual void setPeriodUnit(std::uint16_t unit) { m_period_unit = unit; }
  virtual void setCapabilities(std::uint16_t capabilities) { m_capabilities = capabilities; }
  std::uint16_t capabilities() const { return m_capabilities; }

 protected:
  using ParamRecord::ParamRecord;
  // The older kinds keep their period in units of periodUnit.
  std::uint16_t scaledPeriod(std::uint16_t stored) const { return static_cast<std::uint16_t>(stored * m_period_unit); }
  std::uint16_t unscaledPeriod(std::uint16_t period) const {
    return m_period_unit == 0 ? 0 : static_cast<std::uint16_t>(period / m_period_unit);
  }
  std::vector<bool> capabilityBits(std::initializer_list<int> bits) const;

 private:
  std::uint16_t m_period_unit = 0;
  std::uint16_t m_capabilities = 0;
};

template <std::uint16_t Id>
class RgbEffectKind : public RgbEffect {
 public:
  static constexpr std::uint16_t id = Id;
  std::uint16_t effectId() const override { return Id; }

 protected:
  explicit RgbEffectKind(std::vector<std::uint8_t> defaults) : RgbEffect(std::move(defaults)) {}
};

#define VEXO_OPAQUE_EFFECT(Name, Id, Size) \
  class Name : public RgbEffectKind<Id> {  \
   public:                                 \
    Name() : RgbEffectKind(std::vector<std::uint8_t>(Size, 0)) {} \
  }

VEXO_OPAQUE_EFFECT(RgbEffectDisabled, 0, 0);

class RgbEffectFixed : public RgbEffectKind<1> {
 public:
  RgbEffectFixed() : RgbEffectKind({0x00, 0xC8, 0xFF, 0x00}) {}
  RgbColor color() const { return colorAt(0); }
  void setColor(RgbColor c) { setColorAt(0, c); }
  std::uint8_t control() const { return byteAt(3); }
  void setControl(std::uint8_t v) { setByteAt(3, v); }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2}); }
};

VEXO_OPAQUE_EFFECT(RgbEffectBreathing, 2, 4);

class RgbEffectCycling : public RgbEffectKind<3> {
 public:
  RgbEffectCycling() : RgbEffectKind(std::vector<std::uint8_t>(8, 0)) {}
  std::uint16_t period() const { return scaledPeriod(wordAt(5)); }
  void setPeriod(std::uint16_t v) { setWordAt(5, unscaledPeriod(v)); }
  std::uint8_t intensity() const { return byteAt(7); }
  void setIntensity(std::uint8_t v) { setPercentAt(7, v); }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2, 14, 15}); }
};

class RgbEffectColorWave : public RgbEffectKind<4> {
 public:
  RgbEffectColorWave() : RgbEffectKind(std::vector<std::uint8_t>(10, 0)) {}
  RgbColor color() const { return colorAt(3); }
  void setColor(RgbColor c) { setColorAt(3, c); }
  std::uint8_t byte7() const { return byteAt(7); }
  void setByte7(std::uint8_t v) { setByteAt(7, v); }
  std::uint8_t intensity() const { return byteAt(8); }
  void setIntensity(std::uint8_t v) { setPercentAt(8, v); }
  // The period's low byte sits at 6, its high byte at 9.
  std::uint16_t period() const { return scaledPeriod(static_cast<std::uint16_t>(byteAt(9) << 8 | byteAt(6))); }
  void setPeriod(std::uint16_t v) {
    const std::uint16_t stored = unscaledPeriod(v);
    setByteAt(6, static_cast<std::uint8_t>(stored & 0xFF));
    setByteAt(9, static_cast<std::uint8_t>(stored >> 8));
  }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15}); }
};

VEXO_OPAQUE_EFFECT(RgbEffectStarlight, 5, 6);

class RgbEffectLightOnPress : public RgbEffectKind<6> {
 public:
  RgbEffectLightOnPress() : RgbEffectKind(std::vector<std::uint8_t>(8, 0)) {}
  std::uint16_t word6() const { return wordAt(6); }
  void setWord6(std::uint16_t v) { setWordAt(6, v); }
};

VEXO_OPAQUE_EFFECT(RgbEffectAudioVisualizer, 7, 0);
VEXO_OPAQUE_EFFECT(RgbEffectBootUp, 8, 0);
VEXO_OPAQUE_EFFECT(RgbEffectDemoMode, 9, 0);

class RgbEffectWaveform : public RgbEffectKind<10> {
 public:
  RgbEffectWaveform() : RgbEffectKind({0x00, 0xC8, 0xFF, 0x13, 0x88, 0x00, 0x64}) {}
  RgbColor color() const { return colorAt(0); }
  void setColor(RgbColor c) { setColorAt(0, c); }
  std::uint16_t period() const { return wordAt(3); }
  void setPeriod(std::uint16_t v) { setWordAt(3, v); }
  std::uint8_t waveform() const { return byteAt(5); }
  void setWaveform(std::uint8_t v) { setByteAt(5, v); }
  std::uint8_t intensity() const { return byteAt(6); }
  void setIntensity(std::uint8_t v) { setPercentAt(6, v); }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15}); }
};

class RgbEffectRipple : public RgbEffectKind<11> {
 public:
  RgbEffectRipple() : RgbEffectKind(std::vector<std::uint8_t>(6, 0)) {}
  std::uint16_t word4() const { return wordAt(4); }
  void setWord4(std::uint16_t v) { setWordAt(4, v); }
};

class RgbEffectCustomOnboard : public RgbEffectKind<12> {
 public:
  RgbEffectCustomOnboard() : RgbEffectKind(std::vector<std::uint8_t>(8, 0)) {}
  std::uint8_t byte0() const { return byteAt(0); }
  void setByte0(std::uint8_t v) { setByteAt(0, v); }
  std::uint16_t word1() const { return wordAt(1); }
  void setWord1(std::uint16_t v) { setWordAt(1, v); }
  std::uint16_t word5() const { return wordAt(5); }
  void setWord5(std::uint16_t v) { setWordAt(5, v); }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2, 3, 4, 5, 6, 14}); }
};

class RgbEffectKittLighting : public RgbEffectKind<13> {
 public:
  RgbEffectKittLighting() : RgbEffectKind(std::vector<std::uint8_t>(10, 0)) {}
  RgbColor color() const { return colorAt(6); }
  void setColor(RgbColor c) { setColorAt(6, c); }
  std::uint8_t byte9() const { return byteAt(9); }
  void setByte9(std::uint8_t v) { setByteAt(9, v); }
};

class RgbEffectColorDecomposition : public RgbEffectKind<14> {
 public:
  RgbEffectColorDecomposition() : RgbEffectKind(std::vector<std::uint8_t>(9, 0)) {}
  std::uint8_t byte8() const { return byteAt(8); }
  void setByte8(std::uint8_t v) { setByteAt(8, v); }
};

VEXO_OPAQUE_EFFECT(RgbEffectFrameBasedActive, 15, 8);
VEXO_OPAQUE_EFFECT(RgbEffectFrameBasedPassive, 16, 8);
VEXO_OPAQUE_EFFECT(RgbEffectHostStreaming, 19, 0);
VEXO_OPAQUE_EFFECT(RgbEffectBreathingHSV, 20, 8);

class RgbEffectColorCyclingS : public RgbEffectKind<21> {
 public:
  RgbEffectColorCyclingS() : RgbEffectKind({0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88, 0x64}) {}
  std::uint8_t saturation() const { return byteAt(1); }
  void setSaturation(std::uint8_t v) { setByteAt(1, v); }
  std::uint16_t period() const { return wordAt(6); }
  void setPeriod(std::uint16_t v) { setWordAt(6, v); }
  std::uint8_t intensity() const { return byteAt(8); }
  void setIntensity(std::uint8_t v) { setPercentAt(8, v); }
};

class RgbEffectColorWaveS : public RgbEffectKind<22> {
 public:
  RgbEffectColorWaveS() : RgbEffectKind({0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88, 0x64, 0x00}) {}
  std::uint8_t saturation() const { return byteAt(1); }
  void setSaturation(std::uint8_t v) { setByteAt(1, v); }
  std::uint16_t period() const { return wordAt(6); }
  void setPeriod(std::uint16_t v) { setWordAt(6, v); }
  std::uint8_t intensity() const { return byteAt(8); }
  void setIntensity(std::uint8_t v) { setPercentAt(8, v); }
  std::uint8_t direction() const { return byteAt(9); }
  void setDirection(std::uint8_t v) { setByteAt(9, v); }
};

class RgbEffectRippleS : public RgbEffectKind<23> {
 public:
  RgbEffectRippleS() : RgbEffectKind(std::vector<std::uint8_t>(8, 0)) {}
  std::uint8_t byte4() const { return byteAt(4); }
  void setByte4(std::uint8_t v) { setByteAt(4, v); }
};

class RgbEffectFormulaBasedActive : public RgbEffectKind<24> {
 public:
  RgbEffectFormulaBasedActive() : RgbEffectKind({0x00, 0xB8, 0xFC, 0x00, 0x00, 0x00, 0x0B, 0xB8, 0x64}) {}
  RgbColor color() const { return colorAt(0); }
  void setColor(RgbColor c) { setColorAt(0, c); }
  RgbColor secondColor() const { return colorAt(3); }
  void setSecondColor(RgbColor c) { setColorAt(3, c); }
  std::uint16_t period() const { return wordAt(6); }
  void setPeriod(std::uint16_t v) { setWordAt(6, v); }
  std::uint8_t intensity() const { return byteAt(8); }
  void setIntensity(std::uint8_t v) { setPercentAt(8, v); }
  std::vector<bool> capabilityFlags() const { return capabilityBits({0, 1, 2, 3, 4}); }
};

VEXO_OPAQUE_EFFECT(RgbEffectFormulaBasedPassive, 25, 9);

#undef VEXO_OPAQUE_EFFECT

// A new record of the effect id's kind; empty for ids without one (17, 18, above 25).
std::unique_ptr<RgbEffect> makeRgbEffect(std::uint16_t effect_id);

class NvCapability : public ParamRecord {
 public:
  virtual std::uint16_t capabilityId() const = 0;

 protected:
  using ParamRecord::ParamRecord;
};

template <std::uint16_t Id, std::size_t Size>
class NvCapabilityKind : public NvCapability {
 public:
  static constexpr std::uint16_t id = Id;
  NvCapabilityKind() : NvCapability(std::vector<std::uint8_t>(Size, 0)) {}
  std::uint16_t capabilityId() const override { return Id; }
  std::uint8_t stateByte() const { return byteAt(0); }
  void setStateByte(std::uint8_t v) { setByteAt(0, v); }
};

// State byte and two colours.
template <std::uint16_t Id>
class NvCapabilityColors : public NvCapabilityKind<Id, 7> {
 public:
  RgbColor color() const { return this->colorAt(1); }
  void setColor(RgbColor c) { this->setColorAt(1, c); }
  RgbColor secondColor() const { return this->colorAt(4); }
  void setSecondColor(RgbColor c) { this->setColorAt(4, c); }
};

// State byte and one value.
template <std::uint16_t Id, bool Percent = false>
class NvCapabilityValue : public NvCapabilityKind<Id, 2> {
 public:
  std::uint8_t value1() const { return this->byteAt(1); }
  void setValue1(std::uint8_t v) {
    if (Percent)
      this->setPercentAt(1, v);
    else
      this->setByteAt(1, v);
  }
};

class NvCapabilityBootUpEffect : public NvCapabilityColors<0x0001> {};
class NvCapabilityDemo : public NvCapabilityKind<0x0002, 1> {};
class NvCapabilityUserDemoMode : public NvCapabilityKind<0x0004, 1> {};
class NvCapabilityEventsDisplay : public NvCapabilityValue<0x0008> {};
class NvCapabilityActiveDimming : public NvCapabilityValue<0x0010, true> {};
class NvCapabilityRampDownToOFF : public NvCapabilityValue<0x0020> {};
class NvCapabilityShutdownEffect : public NvCapabilityColors<0x0040> {};

class LedBin : public ParamRecord {
 public:
  virtual std::uint8_t ledBinIndex() const = 0;

 protected:
  using ParamRecord::ParamRecord;
};

template <std::uint8_t Index, std::size_t Size>
class LedBinKind : public LedBin {
 public:
  static constexpr std::uint8_t index = Index;
  LedBinKind() : LedBin(std::vector<std::uint8_t>(Size, 0)) {}
  std::uint8_t ledBinIndex() const override { return Index; }
};

// Its bytes as one big-endian value.
template <std::uint8_t Index, std::size_t Size>
class LedBinRaw : public LedBinKind<Index, Size> {
 public:
  std::uint64_t rawBytes() const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < Size; ++i) value = value << 8 | this->byteAt(i);
    return value;
  }
  void setRawBytes(std::uint64_t value) {
    for (std::size_t i = Size; i-- > 0; value >>= 8) this->setByteAt(i, static_cast<std::uint8_t>(value & 0xFF));
  }
};

// Count 16-bit values.
template <std::uint8_t Index, std::size_t Count>
class LedBinWords : public LedBinKind<Index, 2 * Count> {
 public:
  std::uint16_t value(std::size_t n) const { return this->wordAt(2 * n); }
  void setValue(std::size_t n, std::uint16_t v) { this->setWordAt(2 * n, v); }
};

class LedBinValueBrightness : public LedBinRaw<0, 5> {};
class LedBinValueColor : public LedBinRaw<1, 2> {};
class LedBinCalibrationFactors : public LedBinRaw<2, 3> {};
class LedBinBrightness : public LedBinWords<3, 3> {};
class LedBinColorimetricX : public LedBinWords<4, 4> {};
class LedBinColorimetricY : public LedBinWords<5, 4> {};

}  // namespace vexo
