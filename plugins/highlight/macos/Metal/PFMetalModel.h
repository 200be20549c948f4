// The quad model every effect draws, and the drawing record that a view
// controller fills at set-up (size of the view, its screen rectangle, the
// effect kind and colours).
#pragma once

#include <cstdint>

#include "macos/Metal/PFMetalMath.h"

struct ModelMetal_ {
    uint32_t numVertices;
    float* positions;
    uint32_t positionType;
    uint32_t positionSize;
    uint32_t positionArraySize;
    float* texcoords;
    uint32_t texcoordType;
    uint32_t texcoordSize;
    uint32_t texcoordArraySize;
    float* normals;
    uint32_t normalType;
    uint32_t normalSize;
    uint32_t normalArraySize;
    uint16_t* elements;
    uint32_t elementType;
    uint32_t numElements;
    uint32_t elementArraySize;
    uint32_t primType;
};

struct MetalVignetteArgs_ {
    uint64_t bgColor;  // 0xRRGGBB
    int32_t vignetteColorUniform;
    int32_t backgroundColorUniform;
};

struct MetalMagnifierArgs_ {
    uint64_t innerColor;  // 0xRRGGBB
    uint64_t outerColor;
    int32_t innerMagnifierColorUniform;
    int32_t innerMagnifierWidthUniform;
    int32_t outterMagnifierColorUniform;
    int32_t outterMagnifierWidthUniform;
    int32_t backgroundColorUniform;
};

struct MetalLaserArgs_ {
    uint64_t color;  // 0xRRGGBB
    float dotDiameter;
    int32_t laserColorUniform;
};

// Effect kinds of the drawing record.
enum : int32_t { kFeatureTypeVignette = 0, kFeatureTypeMagnifier = 2, kFeatureTypeLaser = 3 };

struct MetalArgs_ {
    ModelMetal_* model;
    uint32_t elementType;
    uint32_t numElements;
    int32_t radiusUniform;
    int32_t centerUniform;
    uint32_t viewWidth;
    uint32_t viewHeight;
    PFMetalRect screen;
    int32_t retina;
    int32_t featureType;
    union {
        MetalVignetteArgs_ vignette;
        MetalMagnifierArgs_ magnifier;
        MetalLaserArgs_ laser;
    };
};

// A new quad of 200 x aspect x scale by 200 x scale half-sizes; null when it
// cannot be allocated.
ModelMetal_* metalLoadQuadModel(float aspect, float scale);
// Frees the model and its arrays; null does nothing.
void metalDestroyModel(ModelMetal_* model);
// Sizes the record for the rectangle and gives it a new quad model; the
// effect kind and the effect part are left as the caller set them.
void initMetalModel(MetalArgs_* args, PFMetalRect rect);
