// Data initialisers and clean-up functions of the effects; see PFEffectData.h.
#include "macos/Metal/PFEffectData.h"

namespace {

// Fills the shared drawing record for one effect at set-up and frees its quad model at the end.
// Each initialiser sets the feature type and that effect's own fields, then has initMetalModel
// build the quad for the screen; the three clean-up functions share one helper.
void free_model(MetalArgs_* args) {
    if (args == nullptr) return;
    metalDestroyModel(args->model);
    // Keeps the record from holding a pointer to the destroyed model.
    args->model = nullptr;
}

}  // namespace

int vignetteDataInitialize(MetalArgs_* args, uint64_t bgColor, PFMetalRect screen) {
    args->featureType = kFeatureTypeVignette;
    args->vignette.bgColor = bgColor;
    initMetalModel(args, screen);
    return 0;
}

void vignetteMetalCleanup(MetalArgs_* args) { free_model(args); }

int magnifierDataInitialize(MetalArgs_* args, PFMetalRect screen, uint64_t, uint64_t innerColor, uint64_t outerColor) {
    args->featureType = kFeatureTypeMagnifier;
    args->magnifier.innerColor = innerColor;
    args->magnifier.outerColor = outerColor;
    initMetalModel(args, screen);
    return 0;
}

void magnifierCleanup(MetalArgs_* args) { free_model(args); }

void laserDataInitialize(MetalArgs_* args, PFMetalRect screen, uint64_t color, float dotDiameter) {
    args->featureType = kFeatureTypeLaser;
    args->laser.color = color;
    args->laser.dotDiameter = dotDiameter;
    initMetalModel(args, screen);
}

void laserMetalCleanup(MetalArgs_* args) { free_model(args); }

uint64_t PFPackColor(double red, double green, double blue) {
    // Components must lie in 0 to 1. For example (1.0, 0.5, 0.0) gives 255, 127 and 0, packed as
    // 0xFF7F00.
    auto byte = [](double c) { return static_cast<uint64_t>(static_cast<unsigned>(c * 255.0) & 0xFF); };
    return (byte(red) << 16) | (byte(green) << 8) | byte(blue);
}
