// The effects' shader texts; see PFShaders.h.
#include "macos/Metal/PFShaders.h"

const char* const kPFVignetteShaderSource = R"(
// VertexBufferIndex: positions 0, texture coordinates 1, normals 2, camera matrix 3, uniforms 4.
// VertexAttribute: position 0, texture coordinate 1, normal 2.
#if defined(vignetteVertexShader)
layout(location = 0) in vec3 position;
layout(std140) uniform VertexMVPMatrix_3 {
    mat4 modelViewProjectionMatrix;
};
out vec4 outPosition;
void main() {
    gl_Position = modelViewProjectionMatrix * vec4(position, 1.0);
    outPosition = vec4(position, 1.0);
}
#endif
#if defined(vignetteFragmentShader)
precision highp float;
in vec4 outPosition;
layout(std140) uniform VignetteUniform_4 {
    float uRadius;
    vec2 uCenter;
    vec4 uVignetteColor;
    vec4 uBackgroundColor;
};
out vec4 fragColor;
void main() {
    float d = distance(outPosition.xy, uCenter);
    float delta = fwidth(d);
    float a = smoothstep(uRadius - delta, uRadius, d);
    fragColor = uVignetteColor * (1.0 - a) + uBackgroundColor * a;
}
#endif
)";

const char* const kPFMagnifierShaderSource = R"(
// VertexBufferIndex: positions 0, texture coordinates 1, normals 2, camera matrix 3, uniforms 4.
// VertexAttribute: position 0, texture coordinate 1, normal 2. MagnifierTextureBaseIndex 0.
#if defined(magnifierVertexShader)
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texcoord;
layout(std140) uniform VertexMVPMatrix_3 {
    mat4 modelViewProjectionMatrix;
};
out vec4 outPosition;
out vec2 outTexcoord;
void main() {
    gl_Position = modelViewProjectionMatrix * vec4(position, 1.0);
    outPosition = vec4(position, 1.0);
    outTexcoord = vec2(texcoord.x, 1.0 - texcoord.y);
}
#endif
#if defined(magnifierFragmentShader)
precision highp float;
in vec4 outPosition;
in vec2 outTexcoord;
layout(std140) uniform MagnifierUniform_4 {
    float uRadius;
    float uInnerMagnifierWidth;
    vec2 uCenter;
    vec4 uBackgroundColor;
    vec4 uOutterMagnifierColor;
    vec4 uInnerMagnifierColor;
};
uniform sampler2D diffuseTexture_0;
out vec4 fragColor;
void main() {
    float d = distance(outPosition.xy, uCenter);
    float delta = fwidth(d);
    float R = uRadius;
    float w = uInnerMagnifierWidth;
    float aInner = smoothstep(R - delta - 2.0 * w, R - 2.0 * w, d);
    float aMiddle = smoothstep(R - delta - w, R - w, d);
    float aOuter = smoothstep(R - delta, R, d);
    vec4 s = texture(diffuseTexture_0, outTexcoord);
    vec4 r0 = mix(s, uInnerMagnifierColor, aInner);
    vec4 r1 = mix(uOutterMagnifierColor, uBackgroundColor, aOuter);
    fragColor = mix(r0, r1, aMiddle);
}
#endif
)";

const char* const kPFLaserShaderSource = R"(
// VertexBufferIndex: positions 0, texture coordinates 1, normals 2, camera matrix 3, uniforms 4.
// VertexAttribute: position 0, texture coordinate 1, normal 2.
#if defined(laserVertexShader)
layout(location = 0) in vec3 position;
layout(std140) uniform VertexMVPMatrix_3 {
    mat4 modelViewProjectionMatrix;
};
out vec4 outPosition;
void main() {
    gl_Position = modelViewProjectionMatrix * vec4(position, 1.0);
    outPosition = vec4(position, 1.0);
}
#endif
#if defined(laserFragmentShader)
precision highp float;
in vec4 outPosition;
layout(std140) uniform LaserUniform_4 {
    float uRadius;
    vec2 uCenter;
    vec4 uLaserColor;
};
out vec4 fragColor;
void main() {
    vec4 background = vec4(0.0);
    vec4 core = vec4(1.0);
    vec4 c1 = uLaserColor;
    vec4 c2 = vec4(c1.rgb, 0.15);
    vec4 c3 = vec4(c1.rgb, 0.0);
    float d = distance(outPosition.xy, uCenter);
    float R = uRadius;
    float k = R / 10.0;
    float z0 = smoothstep(0.0, k, d);
    float z1 = smoothstep(k, 0.65 * R, d);
    float z2 = smoothstep(0.65 * R, 0.72 * R, d);
    float z3 = smoothstep(0.72 * R, R, d);
    if (z0 < 1.0) {
        fragColor = mix(core, c1, z0);
    } else if (z1 < 1.0) {
        fragColor = mix(c1, c2, z1);
    } else if (z2 < 1.0) {
        fragColor = mix(c2, c3, z2);
    } else if (z3 < 1.0) {
        fragColor = mix(c3, background, z3);
    } else {
        fragColor = background;
    }
}
#endif
)";
