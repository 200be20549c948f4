// The vignette effect; see PFVignetteMetal.h.
#include "macos/FeaturesMetal/PFVignetteMetal.h"

#include "macos/Metal/PFEffectData.h"
#include "macos/Metal/PFShaders.h"
#include "macos/PFDesktop.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

using util::presentation_helper_osx;

// Puts one overlay window on each screen and draws the vignette there through a Metal view that
// redraws on request. Control runs from initWithDiameter through initWithWindow to installView,
// which ties view, view controller, diameter, position and colour together. For a frame,
// drawInMTKView gives drawFrame a callback that writes the current centre, radius and colour into
// a uniform buffer. A later change of appearance therefore needs only new values in the view
// controller and a setNeedsDisplay call.
PFVignetteViewMetal::PFVignetteViewMetal(PFRect frame, std::shared_ptr<gpu::device> device)
    : PFFeatureViewMetal(frame, std::move(device)) {
    setColorPixelFormat(gpu::pixel_format::bgra8_unorm);
}

PFVignetteViewMetalController::PFVignetteViewMetalController(std::shared_ptr<gpu::device> device)
    : PFFeatureViewMetalController(std::move(device)) {
    initFrameCycle(kUniformSize);
    pipelineState_ = buildPipelineWithDevice(device_);
}

PFVignetteViewMetalController::~PFVignetteViewMetalController() {
    // Runs before the base class is destroyed, so the drawing record can still be reached to free
    // its model.
    mDrawingOK = false;
    if (mMetalDataPtr != nullptr) vignetteMetalCleanup(mMetalDataPtr);
}

std::shared_ptr<gpu::library> PFVignetteViewMetalController::createLibraryWithDevice(
    const std::shared_ptr<gpu::device>& device, std::string* error) {
    if (!device) return nullptr;
    return device->new_library(kPFVignetteShaderSource, error);
}

std::shared_ptr<gpu::render_pipeline_state> PFVignetteViewMetalController::buildPipelineWithDevice(
    const std::shared_ptr<gpu::device>& device) {
    std::string error;
    // The shader functions are named by string, so renaming one in the shader source means
    // changing it here too.
    return buildPipeline(device, createLibraryWithDevice(device, &error), "vignetteVertexShader",
                         "vignetteFragmentShader", false, &error);
}

void PFVignetteViewMetalController::setupMetal(PFFeatureViewMetal& view) {
    if (mMetalDataPtr == nullptr) return;
    PFMetalRect const r = view.currentScreen();
    // The packed value has no alpha; opacity reaches the shader through the uniforms instead.
    uint64_t const packed = PFPackColor(backgroundColor_.red, backgroundColor_.green, backgroundColor_.blue);
    vignetteDataInitialize(mMetalDataPtr, packed, r);
    mDrawingOK = true;
    auto window = view.window();
    metalData_.retina = window && window->backingScaleFactor() > 1.0 ? 1 : 0;
    // One high-density screen sets the flag for every window: with scales 1.0 and 2.0, the window
    // on the 1.0 screen also gets 1.
    for (auto const& s : PFScreens()) {
        if (s.scale > 1.0) metalData_.retina = 1;
    }
    // Comes after vignetteDataInitialize, which sets up the quad model in the record.
    makeModelBuffers();
}

void PFVignetteViewMetalController::prepareMelatDrawViewData(PFMetalPoint_ center, double radius) {
    setupScene(PFMetalPoint_{0, 0}, -200.0f);
    gpu::buffer& b = advanceUniformBuffer();
    // Offsets are in bytes. The value is twice the radius, so 30 gives 60. Bytes 4 to 7 stay
    // unwritten because the two-float centre starts on an 8-byte boundary.
    PFWriteFloats(b, 0, {static_cast<float>(radius / 100.0 * 200.0)});
    // Only x changes sign: a centre of (120, 40) is written as (-120, 40).
    PFWriteFloats(b, 8, {-center.x, center.y});
    PFWriteFloats(b, 16, {0, 0, 0, 0});
    PFWriteFloats(b, 32,
                  {static_cast<float>(backgroundColor_.red), static_cast<float>(backgroundColor_.green),
                   static_cast<float>(backgroundColor_.blue), static_cast<float>(backgroundColor_.alpha)});
}

void PFVignetteViewMetalController::drawInMTKView(PFFeatureViewMetal& view) {
    drawFrame(
        view, [this](PFMetalPoint_ c, double r) { prepareMelatDrawViewData(c, r); }, nullptr, false);
}

std::shared_ptr<PFVignetteWindowControllerMetal> PFVignetteWindowControllerMetal::initWithWindow(
    std::shared_ptr<PFOverlayWindow> window, double diameter, PFPoint position, const util::color& color) {
    auto wc = std::make_shared<PFVignetteWindowControllerMetal>(std::move(window));
    auto device = currentDefaultMetalDevice();
    // Without a Metal device the window controller is returned with no view installed, which is
    // why updateAppearanceWithDiameter tests for null.
    if (!device) return wc;
    auto view = std::make_shared<PFVignetteViewMetal>(wc->window()->frame(), device);
    view->setAlphaValue(0);
    view->setEnableSetNeedsDisplay(true);
    // Paused together with enableSetNeedsDisplay means no timer drives the view; a state change
    // shows only after setNeedsDisplay.
    view->setPaused(true);
    auto controller = std::make_shared<PFVignetteViewMetalController>(device);
    // The lambda captures locals by reference, so installView has to run it before this function
    // returns.
    wc->installView(view, controller, diameter, position,
                    [&] { controller->setBackgroundColor(presentation_helper_osx::rgb_space_color(color)); });
    view->setNeedsDisplay(true);
    return wc;
}

std::shared_ptr<PFVignetteControllerMetal> PFVignetteControllerMetal::initWithDiameter(double diameter,
                                                                                      PFPoint position,
                                                                                      const util::color& color) {
    auto controller = std::make_shared<PFVignetteControllerMetal>(diameter);
    for (auto const& s : PFScreens()) {
        auto window = PFOverlayWindow::init();
        // The window must be prepared first, since initWithWindow sizes the view from the window's
        // frame.
        prepareScreenWindow(*window, s);
        controller->featureWindowControllers_.push_back(
            PFVignetteWindowControllerMetal::initWithWindow(window, controller->diameter(), position, color));
    }
    return controller;
}

void PFVignetteControllerMetal::updateAppearanceWithDiameter(double diameter, const util::color& color) {
    for (auto const& wc : featureWindowControllers_) {
        auto vc = std::dynamic_pointer_cast<PFVignetteViewMetalController>(wc->featureViewController());
        if (vc) {
            vc->setFeatureDiameter(diameter);
            vc->setBackgroundColor(presentation_helper_osx::rgb_space_color(color));
        }
        if (wc->featureView()) wc->featureView()->setNeedsDisplay(true);
    }
}

}  // namespace hvx::highlights
