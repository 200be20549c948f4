// The laser dot: a white core turning into the user's colour and fading out
// in soft rings at the highlight position; the one blended effect.
#pragma once

#include "macos/FeaturesMetal/PFFeatureMetal.h"

namespace hvx::highlights {

class PFLaserViewMetal : public PFFeatureViewMetal {
public:
    PFLaserViewMetal(PFRect frame, std::shared_ptr<gpu::device> device);
};

// The laser's uniform record.
struct LaserUniform {
    float uRadius;
    // Keeps uCenter at byte 8, as the shader's two-float vector needs 8-byte alignment.
    float padding;
    float uCenter[2];
    float uLaserColor[4];
};
// 4 + 4 + 8 + 16 bytes. prepareMelatDrawViewData writes at the literal offsets 0, 8 and 16, so a
// change to a field has to be made there and in the shader too.
static_assert(sizeof(LaserUniform) == 32);

// Holds the dot's look and turns it into vertices and uniforms. The geometry of the square is
// rebuilt for each frame, while the model data is filled once the view is set up.
class PFLaserViewMetalController : public PFFeatureViewMetalController {
public:
    static constexpr std::size_t kUniformSize = sizeof(LaserUniform);

    explicit PFLaserViewMetalController(std::shared_ptr<gpu::device> device);
    ~PFLaserViewMetalController() override;

    static std::shared_ptr<gpu::render_pipeline_state> buildPipelineWithDevice(const std::shared_ptr<gpu::device>& device);
    static std::shared_ptr<gpu::library> createLibraryWithDevice(const std::shared_ptr<gpu::device>& device,
                                                                 std::string* error);

    void setupMetal(PFFeatureViewMetal& view) override;
    void drawInMTKView(PFFeatureViewMetal& view) override;
    // A new vertex buffer: the square of the half-size around the centre.
    void updateVertexBuffer(MetalArgs_* args, PFMetalPoint_ center, float halfSize);
    // Called back by drawFrame with the centre and radius of the frame. It replaces the vertex
    // buffer, sets the camera and fills the next uniform buffer.
    void prepareMelatDrawViewData(PFMetalPoint_ center, double radius);

    double dotDiameter() const { return dotDiameter_; }
    void setDotDiameter(double d) { dotDiameter_ = d; }
    const util::color& laserColor() const { return laserColor_; }
    // Only stores the value: the caller converts it to RGB first and marks the view for display
    // afterwards.
    void setLaserColor(const util::color& c) { laserColor_ = c; }

private:
    LaserUniform uniforms_{};
    double dotDiameter_ = 0;
    util::color laserColor_;
};

class PFLaserWindowControllerMetal : public PFFeatureWindowControllerMetal {
public:
    // Stores the window only. The static initWithWindow adds the view and its controller, once a
    // shared pointer owns the object.
    explicit PFLaserWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window)
        : PFFeatureWindowControllerMetal(std::move(window)) {}
    // initWithWindow:diameter:position:dotDiameter:color:
    static std::shared_ptr<PFLaserWindowControllerMetal> initWithWindow(std::shared_ptr<PFOverlayWindow> window,
                                                                       double diameter, PFPoint position,
                                                                       double dotDiameter, const util::color& color);
};

class PFLaserControllerMetal : public PFFeatureControllerMetal {
public:
    explicit PFLaserControllerMetal(double diameter) : PFFeatureControllerMetal(diameter) {}
    // initWithDiameter:position:dotDiameter:color:
    static std::shared_ptr<PFLaserControllerMetal> initWithDiameter(double diameter, PFPoint position,
                                                                   double dotDiameter, const util::color& color);
    // Passes the values to the view controllers already running, without making windows or
    // pipelines anew.
    void updateAppearanceWithDiameter(double diameter, const util::color& color, double dotDiameter);
};

}  // namespace hvx::highlights
