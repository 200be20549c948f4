// The vignette: every screen darkened with the user's colour except for a
// clear circle around the highlight position.
#pragma once

#include "macos/FeaturesMetal/PFFeatureMetal.h"

namespace hvx::highlights {

// Declares the four layers of the effect: view, view controller, window controller and the
// controller that owns one window controller per screen. Diameter and colour enter at the top and
// are passed down to the view controller, which holds the colour and turns it into uniforms at
// each draw.
class PFVignetteViewMetal : public PFFeatureViewMetal {
public:
    PFVignetteViewMetal(PFRect frame, std::shared_ptr<gpu::device> device);
};

class PFVignetteViewMetalController : public PFFeatureViewMetalController {
public:
    // The last field is four floats at byte 32, ending at 32 + 16 = 48. A new field must change
    // this size, prepareMelatDrawViewData and the shader's struct together.
    static constexpr std::size_t kUniformSize = 48;  // VignetteUniform

    // initWithMetalDevice:
    explicit PFVignetteViewMetalController(std::shared_ptr<gpu::device> device);
    ~PFVignetteViewMetalController() override;

    static std::shared_ptr<gpu::render_pipeline_state> buildPipelineWithDevice(const std::shared_ptr<gpu::device>& device);
    // Returns null for a null device and then leaves the error string untouched.
    static std::shared_ptr<gpu::library> createLibraryWithDevice(const std::shared_ptr<gpu::device>& device,
                                                                 std::string* error);

    void setupMetal(PFFeatureViewMetal& view) override;
    void drawInMTKView(PFFeatureViewMetal& view) override;
    void prepareMelatDrawViewData(PFMetalPoint_ center, double radius);

    bool drawingOK() const { return mDrawingOK; }
    void setDrawingOK(bool ok) { mDrawingOK = ok; }
    const util::color& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const util::color& c) { backgroundColor_ = c; }

private:
    // Becomes true in setupMetal once the drawing record is filled, and stays false if there is no
    // record.
    bool mDrawingOK = false;
    // Both callers convert to the RGB colour space before setting it, because the components are
    // read directly as red, green and blue.
    util::color backgroundColor_;
};

class PFVignetteWindowControllerMetal : public PFFeatureWindowControllerMetal {
public:
    explicit PFVignetteWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window)
        : PFFeatureWindowControllerMetal(std::move(window)) {}
    // initWithWindow:diameter:position:color:
    static std::shared_ptr<PFVignetteWindowControllerMetal> initWithWindow(std::shared_ptr<PFOverlayWindow> window,
                                                                          double diameter, PFPoint position,
                                                                          const util::color& color);
};

class PFVignetteControllerMetal : public PFFeatureControllerMetal {
public:
    explicit PFVignetteControllerMetal(double diameter) : PFFeatureControllerMetal(diameter) {}
    // initWithDiameter:position:color:
    static std::shared_ptr<PFVignetteControllerMetal> initWithDiameter(double diameter, PFPoint position,
                                                                      const util::color& color);
    // Changes existing windows in place; screens are enumerated only in initWithDiameter.
    void updateAppearanceWithDiameter(double diameter, const util::color& color);
};

}  // namespace hvx::highlights
