// The Vexo codec behind the special-keys interface.
#include "agent/actions/vexo_special_keys.h"

#include "agent/devices/vexo/protocol/special_keys_feature.h"

namespace hvx::devices::special_keys {
namespace {

vexo::CidReportingFlags to_codec(reporting_flags const& f) {
    vexo::CidReportingFlags c;
    c.divert = f.divert;
    c.flag1 = f.flag1;
    c.rawXY = f.raw_xy;
    c.flag3 = f.flag3;
    c.flag4 = f.flag4;
    c.rawWheel = f.raw_wheel;
    return c;
}

reporting_flags from_codec(vexo::CidReportingFlags const& c) {
    reporting_flags f;
    f.divert = c.divert;
    f.flag1 = c.flag1;
    f.raw_xy = c.rawXY;
    f.flag3 = c.flag3;
    f.flag4 = c.flag4;
    f.raw_wheel = c.rawWheel;
    return f;
}

class codec_feature : public feature {
public:
    explicit codec_feature(std::shared_ptr<vexo::Feature1B04SpecialKeysMouseButtons> codec) : codec_(std::move(codec)) {}

    bool getCount(std::uint8_t& count, std::uint32_t timeout_ms) override {
        return codec_->getCount(count, static_cast<int>(timeout_ms));
    }
    bool getCidInfo(std::uint8_t index, std::uint16_t& cid, cid_info& info, std::uint32_t timeout_ms) override {
        vexo::CidInfo c;
        if (!codec_->getCidInfo(index, cid, c, static_cast<int>(timeout_ms))) return false;
        info.aux_word = c.auxWord;
        info.flags = c.flags;
        info.remap_mask = c.remapMask;
        info.extra_flags = c.extraFlags;
        info.aux_byte5 = c.auxByte5;
        info.aux_byte6 = c.auxByte6;
        return true;
    }
    bool getCidReporting(std::uint16_t cid, std::uint16_t& remap_target, reporting_flags& values,
                         std::uint32_t timeout_ms) override {
        vexo::CidReportingFlags c;
        if (!codec_->getCidReporting(cid, remap_target, c, static_cast<int>(timeout_ms))) return false;
        values = from_codec(c);
        return true;
    }
    bool setCidReporting(std::uint16_t cid, std::uint16_t remap_target, reporting_flags const& values,
                         reporting_flags const& change_marks, std::uint32_t timeout_ms) override {
        return codec_->setCidReporting(cid, remap_target, to_codec(values), to_codec(change_marks),
                                       static_cast<int>(timeout_ms));
    }
    bool getCapabilities(bool& reset_supported, std::uint32_t timeout_ms) override {
        return codec_->getCapabilities(reset_supported, static_cast<int>(timeout_ms));
    }
    bool resetAllCidReportSettings(std::uint32_t timeout_ms) override {
        return codec_->resetAllCidReportSettings(static_cast<int>(timeout_ms));
    }
    void subscribe(event_callbacks callbacks) override {
        auto pressed = std::move(callbacks.pressed);
        auto raw_xy = std::move(callbacks.raw_xy);
        auto analytics = std::move(callbacks.analytics);
        auto raw_wheel = std::move(callbacks.raw_wheel);
        codec_->subscribe(
            pressed ? vexo::Feature1B04SpecialKeysMouseButtons::PressedCallback(
                          [pressed](vexo::PressedButtons e) { pressed(pressed_buttons{e.cids}); })
                    : nullptr,
            raw_xy ? vexo::Feature1B04SpecialKeysMouseButtons::RawMovementCallback(
                         [raw_xy](vexo::RawMouseMovement e) { raw_xy(raw_mouse_movement{e.x, e.y}); })
                   : nullptr,
            analytics ? vexo::Feature1B04SpecialKeysMouseButtons::AnalyticsCallback([analytics](vexo::AnalyticsKeyEvent e) {
                analytics_key_event a;
                for (std::size_t i = 0; i < a.entries.size(); ++i) a.entries[i] = {e.entries[i].cid, e.entries[i].value};
                analytics(a);
            })
                      : nullptr,
            raw_wheel ? vexo::Feature1B04SpecialKeysMouseButtons::RawWheelCallback([raw_wheel](vexo::RawWheelMovement e) {
                raw_wheel(raw_wheel_movement{e.highResolution, e.count, e.delta});
            })
                      : nullptr,
            std::move(callbacks.external_change));
    }
    void unsubscribe() override { codec_->unsubscribe(); }

private:
    std::shared_ptr<vexo::Feature1B04SpecialKeysMouseButtons> codec_;
};

}  // namespace

std::shared_ptr<feature> over_codec(std::shared_ptr<vexo::Feature1B04SpecialKeysMouseButtons> codec) {
    if (!codec) return nullptr;
    return std::make_shared<codec_feature>(std::move(codec));
}

feature_finder finder_for(std::shared_ptr<vexo::IHidDevice> device) {
    return [device](std::uint32_t timeout_ms) -> std::shared_ptr<feature> {
        if (!device) return nullptr;
        return over_codec(vexo::getOrCreateFeature<vexo::Feature1B04SpecialKeysMouseButtons>(
            *device, static_cast<int>(timeout_ms)));
    };
}

}  // namespace hvx::devices::special_keys
