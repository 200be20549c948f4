// The laser dot effect; see PFLaserMetal.h.
#include "macos/FeaturesMetal/PFLaserMetal.h"

#include "macos/Metal/PFEffectData.h"
#include "macos/Metal/PFShaders.h"
#include "macos/PFDesktop.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

using util::presentation_helper_osx;

PFLaserViewMetal::PFLaserViewMetal(PFRect frame, std::shared_ptr<gpu::device> device)
    : PFFeatureViewMetal(frame, std::move(device)) {
    setColorPixelFormat(gpu::pixel_format::bgra8_unorm);
}

PFLaserViewMetalController::PFLaserViewMetalController(std::shared_ptr<gpu::device> device)
    : PFFeatureViewMetalController(std::move(device)) {
    // The frame cycle comes first so that the three uniform buffers, each the size of one
    // LaserUniform record, exist before a draw can ask for the next one.
    initFrameCycle(kUniformSize);
    pipelineState_ = buildPipelineWithDevice(device_);
}

PFLaserViewMetalController::~PFLaserViewMetalController() {
    if (mMetalDataPtr != nullptr) laserMetalCleanup(mMetalDataPtr);
}

std::shared_ptr<gpu::library> PFLaserViewMetalController::createLibraryWithDevice(
    const std::shared_ptr<gpu::device>& device, std::string* error) {
    if (!device) return nullptr;
    return device->new_library(kPFLaserShaderSource, error);
}

std::shared_ptr<gpu::render_pipeline_state> PFLaserViewMetalController::buildPipelineWithDevice(
    const std::shared_ptr<gpu::device>& device) {
    std::string error;
    // The library is built as an argument, so a shader compile error is already in the string when
    // buildPipeline gets a null library. The true asks for blending, which the soft edge of the
    // dot needs.
    return buildPipeline(device, createLibraryWithDevice(device, &error), "laserVertexShader", "laserFragmentShader",
                         true, &error);
}

// Colour and dot diameter must already be set, since both go into the model here. makeModelBuffers
// has to stay last because it copies the arrays that laserDataInitialize fills.
void PFLaserViewMetalController::setupMetal(PFFeatureViewMetal& view) {
    if (mMetalDataPtr == nullptr) return;
    PFMetalRect const r = view.currentScreen();
    uint64_t const packed = PFPackColor(laserColor_.red, laserColor_.green, laserColor_.blue);
    laserDataInitialize(mMetalDataPtr, r, packed, static_cast<float>(dotDiameter_));
    auto window = view.window();
    metalData_.retina = window && window->backingScaleFactor() > 1.0 ? 1 : 0;
    // The loop can only raise the flag: one high-density screen sets it for the views on all
    // screens, in step with currentScreen(), which doubles its rectangle under the same condition.
    for (auto const& s : PFScreens()) {
        if (s.scale > 1.0) metalData_.retina = 1;
    }
    makeModelBuffers();
}

void PFLaserViewMetalController::updateVertexBuffer(MetalArgs_*, PFMetalPoint_ c, float s) {
    // Four corners as x, y, z around the centre with x mirrored. Centre (10, 20) and s = 5 give
    // (-15, 15), (-5, 15), (-5, 25), (-15, 25).
    float const corners[12] = {-c.x - s, c.y - s, 0, s - c.x, c.y - s, 0, s - c.x, c.y + s, 0, -c.x - s, c.y + s, 0};
    // A fresh buffer instead of a rewrite leaves the vertices of a frame still in flight
    // untouched.
    if (device_) vertexBuffer_ = device_->new_buffer(corners, sizeof corners);
}

void PFLaserViewMetalController::prepareMelatDrawViewData(PFMetalPoint_ center, double radius) {
    // The square has a half-size of 200 times the radius, while uRadius below is twice the radius.
    // A radius of 0.5 gives a half-size of 100 and a uRadius of 1, leaving room for the rings.
    updateVertexBuffer(mMetalDataPtr, center, static_cast<float>(200.0 * radius));
    setupScene(PFMetalPoint_{0, 0}, -200.0f);
    gpu::buffer& b = advanceUniformBuffer();
    PFWriteFloats(b, 0, {static_cast<float>(radius / 100.0 * 200.0)});
    // Mirrored in x like the corners above, so that shader and square agree on the centre. Bytes 4
    // to 7 are padding and are skipped.
    PFWriteFloats(b, 8, {-center.x, center.y});
    PFWriteFloats(b, 16,
                  {static_cast<float>(laserColor_.red), static_cast<float>(laserColor_.green),
                   static_cast<float>(laserColor_.blue), 1.0f});
}

void PFLaserViewMetalController::drawInMTKView(PFFeatureViewMetal& view) {
    drawFrame(
        view, [this](PFMetalPoint_ c, double r) { prepareMelatDrawViewData(c, r); }, nullptr, false);
}

std::shared_ptr<PFLaserWindowControllerMetal> PFLaserWindowControllerMetal::initWithWindow(
    std::shared_ptr<PFOverlayWindow> window, double diameter, PFPoint position, double dotDiameter,
    const util::color& color) {
    auto wc = std::make_shared<PFLaserWindowControllerMetal>(std::move(window));
    auto device = currentDefaultMetalDevice();
    // Without a usable device the window controller comes back with its window but no view or view
    // controller, so code that uses those two must check for null.
    if (!device) return wc;
    auto view = std::make_shared<PFLaserViewMetal>(wc->window()->frame(), device);
    view->setAlphaValue(0);
    view->setEnableSetNeedsDisplay(true);
    view->setPaused(true);
    auto controller = std::make_shared<PFLaserViewMetalController>(device);
    // The callback captures locals by reference and so must run inside installView. It runs before
    // the view enters its window, which is when setupMetal reads these values.
    wc->installView(view, controller, diameter, position, [&] {
        controller->setLaserColor(presentation_helper_osx::rgb_space_color(color));
        controller->setDotDiameter(dotDiameter);
    });
    view->setNeedsDisplay(true);
    return wc;
}

std::shared_ptr<PFLaserControllerMetal> PFLaserControllerMetal::initWithDiameter(double diameter, PFPoint position,
                                                                                double dotDiameter,
                                                                                const util::color& color) {
    auto controller = std::make_shared<PFLaserControllerMetal>(diameter);
    for (auto const& s : PFScreens()) {
        auto window = PFOverlayWindow::init();
        prepareScreenWindow(*window, s);
        controller->featureWindowControllers_.push_back(PFLaserWindowControllerMetal::initWithWindow(
            window, controller->diameter(), position, dotDiameter, color));
    }
    return controller;
}

void PFLaserControllerMetal::updateAppearanceWithDiameter(double diameter, const util::color& color,
                                                          double dotDiameter) {
    for (auto const& wc : featureWindowControllers_) {
        auto vc = std::dynamic_pointer_cast<PFLaserViewMetalController>(wc->featureViewController());
        // The cast gives null for a window controller that was made without a device.
        if (vc) {
            vc->setFeatureDiameter(diameter);
            vc->setLaserColor(presentation_helper_osx::rgb_space_color(color));
            vc->setDotDiameter(dotDiameter);
        }
        // The views are paused and draw on demand, so new values show only after this mark.
        if (wc->featureView()) wc->featureView()->setNeedsDisplay(true);
    }
}

}  // namespace hvx::highlights
