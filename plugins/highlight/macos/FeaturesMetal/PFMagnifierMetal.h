// The magnifier: a lens at the highlight position that shows the screen
// beneath enlarged twofold inside two coloured rings. Its picture is the
// screen itself: a still image taken when the lens is made, then the frames
// of a live capture of the display without the lens window.
#pragma once

#include <mutex>

#include "macos/FeaturesMetal/PFFeatureMetal.h"
#include "macos/PFMainQueue.h"
#include "platform/screen_capture/screen_capture.h"

namespace hvx::highlights {

// A still image of a display: rows of width x 4 bytes, no gaps.
struct PFStillImage {
    std::vector<std::uint8_t> bytes;
    std::size_t width = 0;
    std::size_t height = 0;
};

class PFMagnifierViewMetal : public PFFeatureViewMetal {
public:
    PFMagnifierViewMetal(PFRect frame, std::shared_ptr<gpu::device> device);
};

class PFMagnifierViewMetalController : public PFFeatureViewMetalController {
public:
    static constexpr std::size_t kUniformSize = 64;  // MagnifierUniform

    // initWithMetalDevice:currentScreen:magnifierData:bufferWidth:
    PFMagnifierViewMetalController(std::shared_ptr<gpu::device> device, PFMetalRect currentScreen,
                                   const PFStillImage* still, std::uint64_t bufferWidth);
    ~PFMagnifierViewMetalController() override;

    static std::shared_ptr<gpu::render_pipeline_state> buildPipelineWithDevice(const std::shared_ptr<gpu::device>& device);
    static std::shared_ptr<gpu::library> createLibraryWithDevice(const std::shared_ptr<gpu::device>& device,
                                                                 std::string* error);

    // The first lens picture: the still image in a texture of the screen's
    // size (halved for the normal screen of a system with a high-density
    // one); the copy never reaches past the image.
    std::shared_ptr<gpu::texture> setupModelImage(PFMetalRect screen, const PFStillImage* still,
                                                  std::uint64_t bufferWidth);
    void updateMagnifierImage(std::shared_ptr<gpu::texture> texture) { magnifierTexture_ = std::move(texture); }

    void setupMetal(PFFeatureViewMetal& view) override;
    void drawInMTKView(PFFeatureViewMetal& view) override;
    void prepareMelatDrawViewData(PFMetalPoint_ center, double radius);

    const util::color& innerColor() const { return innerColor_; }
    void setInnerColor(const util::color& c) { innerColor_ = c; }
    const util::color& outerColor() const { return outerColor_; }
    void setOuterColor(const util::color& c) { outerColor_ = c; }
    double zoom() const { return zoom_; }
    void setZoom(double zoom) { zoom_ = zoom; }
    std::uint64_t bufferWidth() const { return bufferWidth_; }
    void setBufferWidth(std::uint64_t width) { bufferWidth_ = width; }
    const std::shared_ptr<gpu::texture>& magnifierTexture() const { return magnifierTexture_; }

private:
    util::color innerColor_;
    util::color outerColor_;
    double zoom_ = 0;
    std::uint64_t bufferWidth_ = 0;
    std::shared_ptr<gpu::texture> magnifierTexture_;
};

class PFMagnifierWindowControllerMetal : public PFFeatureWindowControllerMetal,
                                         public platform::screen_capture::stream_output {
public:
    explicit PFMagnifierWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window);
    ~PFMagnifierWindowControllerMetal() override;

    // initWithWindow:diameter:position:innerColor:outerColor:
    static std::shared_ptr<PFMagnifierWindowControllerMetal> initWithWindow(std::shared_ptr<PFOverlayWindow> window,
                                                                           double diameter, PFPoint position,
                                                                           const util::color& innerColor,
                                                                           const util::color& outerColor);

    void fadeOut(std::function<void()> completion) override;
    void interrupt(std::function<void()> completion) override;

    void startScreenCapture();
    void stopScreenCapture();
    void cancelPendingMagnifierUpdate();
    void did_output_sample_buffer(const platform::screen_capture::sample_buffer& sample,
                                  platform::screen_capture::output_type type) override;
    // The display's still image; none when it cannot be had.
    std::optional<PFStillImage> grabScreen(std::uint32_t displayId);

    std::uint64_t bufferWidth() const { return bufferWidth_; }
    void setBufferWidth(std::uint64_t width) { bufferWidth_ = width; }
    std::shared_ptr<platform::screen_capture::stream> stream();
    std::uint32_t screenID() const { return _screenID; }
    bool stopRequested();

private:
    std::shared_ptr<PFMagnifierWindowControllerMetal> self();

    std::uint32_t _screenID = 0;
    std::shared_ptr<PFSerialQueue> _screenCaptureQueue;
    std::shared_ptr<PFCancellableBlock> _pendingMagnifierUpdateBlock;
    std::shared_ptr<gpu::texture_cache> _textureCache;
    std::recursive_mutex _captureStateMutex;
    bool _stopRequested = false;
    std::uint64_t bufferWidth_ = 0;
    std::shared_ptr<platform::screen_capture::stream> stream_;
};

class PFMagnifierControllerMetal : public PFFeatureControllerMetal {
public:
    explicit PFMagnifierControllerMetal(double diameter) : PFFeatureControllerMetal(diameter) {}
    ~PFMagnifierControllerMetal() override;
    // initWithDiameter:position:innerColor:outerColor:
    static std::shared_ptr<PFMagnifierControllerMetal> initWithDiameter(double diameter, PFPoint position,
                                                                       const util::color& innerColor,
                                                                       const util::color& outerColor);
    void updateAppearanceWithDiameter(double diameter, const util::color& innerColor, const util::color& outerColor);
};

}  // namespace hvx::highlights
