// The effects' data initialisers (the drawing record at set-up) and clean-up
// functions (the record's quad model freed).
#pragma once

#include <cstdint>

#include "macos/Metal/PFMetalModel.h"

int vignetteDataInitialize(MetalArgs_* args, uint64_t bgColor, PFMetalRect screen);
void vignetteMetalCleanup(MetalArgs_* args);
// The width is not used.
int magnifierDataInitialize(MetalArgs_* args, PFMetalRect screen, uint64_t width, uint64_t innerColor,
                            uint64_t outerColor);
void magnifierCleanup(MetalArgs_* args);
void laserDataInitialize(MetalArgs_* args, PFMetalRect screen, uint64_t color, float dotDiameter);
void laserMetalCleanup(MetalArgs_* args);

// A colour's red, green and blue packed as 0xRRGGBB, each component x 255
// truncated.
uint64_t PFPackColor(double red, double green, double blue);
