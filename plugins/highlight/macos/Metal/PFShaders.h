// The effects' shader texts, compiled at run time: GLSL ES 3.00, each text
// holding the vertex and the fragment function of one effect, each function
// inside "#if defined(<its name>)". Uniform blocks name the buffer index
// they are bound to after their last underscore (3: the camera matrix, 4:
// the effect's uniform record, std140), samplers their texture index;
// attributes 0 to 2 are position, texture coordinate and normal.
#pragma once

extern const char* const kPFVignetteShaderSource;
extern const char* const kPFMagnifierShaderSource;
extern const char* const kPFLaserShaderSource;
