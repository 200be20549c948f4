// What the three graphics-drawn effects share: the effect controller (one
// per running effect, one window controller per screen), the window
// controller (fading and moving), the graphics view and its view controller
// (device objects, drawing record, the triple-buffered frame cycle and the
// per-frame encoding).
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "macos/Metal/PFMetalModel.h"
#include "macos/PFDispatch.h"
#include "macos/PFPointFunctions.h"
#include "macos/PFView.h"
#include "platform/gpu/gpu.h"

namespace hvx::highlights {

namespace gpu = platform::gpu;

class PFFeatureViewMetal;

// The view controller's end of its view: set-up when the view enters its
// window, and the frames.
class PFFeatureViewMetalController : public std::enable_shared_from_this<PFFeatureViewMetalController> {
public:
    // initWithMetalDevice:
    explicit PFFeatureViewMetalController(std::shared_ptr<gpu::device> device);
    virtual ~PFFeatureViewMetalController();
    PFFeatureViewMetalController(const PFFeatureViewMetalController&) = delete;
    PFFeatureViewMetalController& operator=(const PFFeatureViewMetalController&) = delete;

    virtual void setupMetal(PFFeatureViewMetal& view) {}
    virtual void drawInMTKView(PFFeatureViewMetal& view) {}
    // The drawing record is not updated when the drawable changes size.
    virtual void mtkViewDrawableSizeWillChange(PFFeatureViewMetal&, int, int) {}

    MetalArgs_* metalDataPtr() { return mMetalDataPtr; }
    MetalArgs_ metalData() const { return metalData_; }
    void setMetalData(const MetalArgs_& data) { metalData_ = data; }
    const std::shared_ptr<gpu::device>& device() const { return device_; }
    const std::shared_ptr<gpu::command_queue>& commandQueue() const { return commandQueue_; }
    const std::shared_ptr<gpu::render_pipeline_state>& pipelineState() const { return pipelineState_; }
    const std::shared_ptr<gpu::buffer>& vertexBuffer() const { return vertexBuffer_; }
    const std::shared_ptr<gpu::buffer>& texcoordBuffer() const { return texcoordBuffer_; }
    const std::shared_ptr<gpu::buffer>& normalBuffer() const { return normalBuffer_; }
    const std::shared_ptr<gpu::buffer>& indexBuffer() const { return indexBuffer_; }
    double featureDiameter() const { return featureDiameter_; }
    void setFeatureDiameter(double diameter) { featureDiameter_ = diameter; }
    PFPoint featureCenter() const { return featureCenter_; }
    void setFeatureCenter(PFPoint center) { featureCenter_ = center; }
    void setCenter(PFPoint center) { featureCenter_ = center; }

    // The frame cycle.
    long freeFrameSlots() const { return dynamicSyncSemaphore_ ? dynamicSyncSemaphore_->count() : 0; }
    std::uint8_t currentDynamicSyncBufferIndex() const { return currentDynamicSyncBufferIndex_; }
    const float* modelViewProjectionMatrix() const { return modelViewProjectionMatrix_; }
    const std::array<std::shared_ptr<gpu::buffer>, 3>& dynamicDataBuffers() const { return dynamicDataBuffers_; }

    // The camera: perspective of 90 degrees looking at the plane from the
    // distance, the plane turned over and moved by the translation.
    void setupScene(PFMetalPoint_ translation, float zoom);

protected:
    // The render pipeline of an effect: the shader text's two functions, the
    // vertex layout of the quad model, pixel format 80; errors in error.
    static std::shared_ptr<gpu::render_pipeline_state> buildPipeline(const std::shared_ptr<gpu::device>& device,
                                                                     const std::shared_ptr<gpu::library>& library,
                                                                     const std::string& vertex,
                                                                     const std::string& fragment, bool blend,
                                                                     std::string* error);
    // The three uniform buffers of the size, and the semaphore of three.
    void initFrameCycle(std::size_t uniformSize);
    // The next uniform buffer, written by the caller.
    gpu::buffer& advanceUniformBuffer();
    // The model's arrays copied into device buffers (the last set-up step).
    void makeModelBuffers();
    // The frame all effects share; prepare writes the camera and the
    // uniforms for the centre and radius; texture is bound at fragment
    // texture 0 when given; failures are logged when log_failures is set.
    void drawFrame(PFFeatureViewMetal& view, const std::function<void(PFMetalPoint_, double)>& prepare,
                   const std::shared_ptr<gpu::texture>& texture, bool log_failures);

    MetalArgs_* mMetalDataPtr = nullptr;
    std::shared_ptr<gpu::device> device_;
    std::shared_ptr<gpu::command_queue> commandQueue_;
    std::shared_ptr<gpu::render_pipeline_state> pipelineState_;
    std::shared_ptr<gpu::buffer> vertexBuffer_;
    std::shared_ptr<gpu::buffer> texcoordBuffer_;
    std::shared_ptr<gpu::buffer> normalBuffer_;
    std::shared_ptr<gpu::buffer> indexBuffer_;
    double featureDiameter_ = 0;
    PFPoint featureCenter_;
    MetalArgs_ metalData_{};

    std::shared_ptr<PFSemaphore> dynamicSyncSemaphore_;
    std::array<std::shared_ptr<gpu::buffer>, 3> dynamicDataBuffers_;
    std::uint8_t currentDynamicSyncBufferIndex_ = 0;
    float modelViewProjectionMatrix_[16] = {};
};

// The graphics view: draws only when marked as needing display, into
// drawables that show in its window.
class PFFeatureViewMetal : public PFView, private gpu::frame_target {
public:
    // initWithFrame:device:
    PFFeatureViewMetal(PFRect frame, std::shared_ptr<gpu::device> device);
    ~PFFeatureViewMetal() override;

    const std::shared_ptr<gpu::device>& device() const { return device_; }
    gpu::pixel_format colorPixelFormat() const { return colorPixelFormat_; }
    void setColorPixelFormat(gpu::pixel_format format) { colorPixelFormat_ = format; }
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }
    bool enableSetNeedsDisplay() const { return enableSetNeedsDisplay_; }
    void setEnableSetNeedsDisplay(bool enable) { enableSetNeedsDisplay_ = enable; }

    // The object told to set up and to draw; stored weakly.
    void setFeatureViewDelegate(const std::shared_ptr<PFFeatureViewMetalController>& delegate);
    std::shared_ptr<PFFeatureViewMetalController> featureViewDelegate() const { return featureViewDelegate_.lock(); }
    std::shared_ptr<PFFeatureViewMetalController> delegate() const { return delegate_.lock(); }

    // The screen whose frame origin is the view's, in floats (doubled when
    // any screen is high-density); zero without one.
    PFMetalRect currentScreen() const;

    std::shared_ptr<gpu::drawable> currentDrawable();
    // None without a drawable.
    std::optional<gpu::render_pass_descriptor> currentRenderPassDescriptor();

    void display() override;
    void viewWillMoveToSuperview(PFOverlayWindow* window) override;
    // What the view's drawables are shown through.
    const gpu::frame_target* drawTarget() const { return this; }

private:
    gpu::frame_pixels begin_frame(int width, int height) override;
    void end_frame(bool bottom_up) override;

    std::shared_ptr<gpu::device> device_;
    gpu::pixel_format colorPixelFormat_ = gpu::pixel_format::bgra8_unorm;
    bool paused_ = false;
    bool enableSetNeedsDisplay_ = false;
    std::weak_ptr<PFFeatureViewMetalController> featureViewDelegate_;
    std::weak_ptr<PFFeatureViewMetalController> delegate_;
    std::unique_ptr<gpu::layer> layer_;
    std::shared_ptr<gpu::drawable> drawable_;
};

class PFFeatureWindowControllerMetal : public std::enable_shared_from_this<PFFeatureWindowControllerMetal> {
public:
    // initWithWindow:
    explicit PFFeatureWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window);
    virtual ~PFFeatureWindowControllerMetal();
    PFFeatureWindowControllerMetal(const PFFeatureWindowControllerMetal&) = delete;
    PFFeatureWindowControllerMetal& operator=(const PFFeatureWindowControllerMetal&) = delete;

    const std::shared_ptr<PFOverlayWindow>& window() const { return window_; }
    void setWindow(std::shared_ptr<PFOverlayWindow> window) { window_ = std::move(window); }

    virtual void fadeIn(std::function<void()> completion);
    virtual void fadeOut(std::function<void()> completion);
    virtual void interrupt(std::function<void()> completion);
    PFRect calculateFeatureUpdateRect(PFPoint position) const;
    void moveFeatureAt(PFPoint position);

    // The first device that is not headless; none without one.
    static std::shared_ptr<gpu::device> currentDefaultMetalDevice();

    const std::shared_ptr<PFFeatureViewMetal>& featureView() const { return featureView_; }
    void setFeatureView(std::shared_ptr<PFFeatureViewMetal> view) { featureView_ = std::move(view); }
    const std::shared_ptr<PFFeatureViewMetalController>& featureViewController() const { return featureViewController_; }
    void setFeatureViewController(std::shared_ptr<PFFeatureViewMetalController> c) { featureViewController_ = std::move(c); }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    PFPoint prevMousePos() const { return prevMousePos_; }
    void setPrevMousePos(PFPoint p) { prevMousePos_ = p; }

protected:
    // Steps 5 to 11 of the construction every effect shares: delegate,
    // colours (by the callback), diameter and position, content view,
    // visibility, stored view and view controller, layer, alpha.
    void installView(const std::shared_ptr<PFFeatureViewMetal>& view,
                     const std::shared_ptr<PFFeatureViewMetalController>& controller, double diameter,
                     PFPoint position, const std::function<void()>& set_colours);

    std::shared_ptr<PFOverlayWindow> window_;
    std::shared_ptr<PFFeatureViewMetal> featureView_;
    std::shared_ptr<PFFeatureViewMetalController> featureViewController_;
    double alpha_ = 1.0;
    PFPoint prevMousePos_;
};

class PFFeatureControllerMetal : public std::enable_shared_from_this<PFFeatureControllerMetal> {
public:
    // initWithDiameter:
    explicit PFFeatureControllerMetal(double diameter) : diameter_(diameter) {}
    virtual ~PFFeatureControllerMetal();
    PFFeatureControllerMetal(const PFFeatureControllerMetal&) = delete;
    PFFeatureControllerMetal& operator=(const PFFeatureControllerMetal&) = delete;

    void fadeIn();
    void fadeOut(std::function<void()> completion);
    void interrupt() { interrupt(nullptr); }
    void interrupt(std::function<void(bool)> completion);
    void moveFeatureAt(PFPoint position);

    double diameter() const { return diameter_; }
    void setDiameter(double diameter) { diameter_ = diameter; }
    const std::vector<std::shared_ptr<PFFeatureWindowControllerMetal>>& featureWindowControllers() const {
        return featureWindowControllers_;
    }
    void setFeatureWindowControllers(std::vector<std::shared_ptr<PFFeatureWindowControllerMetal>> list) {
        featureWindowControllers_ = std::move(list);
    }

protected:
    // The per-screen steps before a window controller is made: frame,
    // transparency for input, released when closed.
    static void prepareScreenWindow(PFOverlayWindow& window, const platform::screens::screen& screen);
    // The closing steps of destruction, with a call before each window
    // controller's; the list is empty afterwards.
    void closeWindows(const std::function<void(PFFeatureWindowControllerMetal&)>& before_each);

    std::vector<std::shared_ptr<PFFeatureWindowControllerMetal>> featureWindowControllers_;
    double diameter_;
};

// Floats written into a buffer from the byte offset on.
void PFWriteFloats(gpu::buffer& b, std::size_t offset, std::initializer_list<float> values);

// Set by the effects while they fade (the controller side's flag).
void PFSetAnimationInProgress(bool inProgress);

}  // namespace hvx::highlights
