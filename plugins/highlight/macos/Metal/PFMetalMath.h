// Matrices, vectors, points and rectangles of the effects' drawing. 4 x 4
// matrices are 16 floats in column-major order (row r, column c at 4c + r),
// 3 x 3 ones 9 floats (3c + r); angles in degrees unless a name says radians.
// Nothing here allocates, logs or keeps state.
#pragma once

struct PFMetalPoint_ {
    float x;
    float y;
};

struct PFMetalRect {
    float x;
    float y;
    float width;
    float height;
};

PFMetalPoint_ PFMetalMakePoint(float x, float y);
PFMetalRect PFMetalMakeRect(float x, float y, float width, float height);

// result = left x right; result must be neither input.
void mtxMultiply(float* result, const float* left, const float* right);
void mtxLoadIdentity(float* m);
void mtxLoadPerspective(float* m, float fovDegrees, float aspect, float nearZ, float farZ);
void mtxLoadOrthographic(float* m, float left, float right, float bottom, float top, float nearZ, float farZ);
void mtxLoadTranslate(float* m, float x, float y, float z);
void mtxLoadScale(float* m, float x, float y, float z);
void mtxLoadRotateX(float* m, float radians);
void mtxLoadRotateY(float* m, float radians);
void mtxLoadRotateZ(float* m, float radians);
void mtxLoadRotate(float* m, float degrees, float x, float y, float z);

// M = M x (operation): the operation applied in M's own frame.
void mtxTranslateApply(float* m, float x, float y, float z);
void mtxScaleApply(float* m, float x, float y, float z);
void mtxRotateXApply(float* m, float degrees);
void mtxRotateYApply(float* m, float degrees);
void mtxRotateZApply(float* m, float degrees);
void mtxRotateApply(float* m, float degrees, float x, float y, float z);

// M = (operation) x M.
void mtxTranslateMatrix(float* m, float x, float y, float z);
void mtxScaleMatrix(float* m, float x, float y, float z);
void mtxRotateXMatrix(float* m, float radians);
void mtxRotateYMatrix(float* m, float radians);
void mtxRotateZMatrix(float* m, float radians);
// The left factor has only its last column, (0, 0, 0, 1), filled; the angle
// and the axis are not used.
void mtxRotateMatrix(float* m, float degrees, float x, float y, float z);

void mtxTranspose(float* result, const float* m);
// Gauss-Jordan with partial pivoting; the identity when a pivot is 0.
void mtxInvert(float* result, const float* m);
// The projection with its near plane replaced by the clip plane (a, b, c, d).
void mtxModifyObliqueProjection(float* result, const float* projection, const float* plane);
float sgn(float value);

void mtx3x3LoadIdentity(float* m);
void mtx3x3FromTopLeftOf4x4(float* result, const float* m);
void mtx3x3Transpose(float* result, const float* m);
// The identity when the determinant is nearly 0 (below 0.0005 in size).
void mtx3x3Invert(float* result, const float* m);
void mtx3x3Multiply(float* result, const float* left, const float* right);

void vec4Add(float* result, const float* a, const float* b);
void vec4Subtract(float* result, const float* a, const float* b);
void vec4Multiply(float* result, const float* a, const float* b);
void vec4Divide(float* result, const float* a, const float* b);
void vec3Add(float* result, const float* a, const float* b);
void vec3Subtract(float* result, const float* a, const float* b);
void vec3Multiply(float* result, const float* a, const float* b);
void vec3Divide(float* result, const float* a, const float* b);
float vec3DotProduct(const float* a, const float* b);
float vec4DotProduct(const float* a, const float* b);
void vec3CrossProduct(float* result, const float* a, const float* b);
float vec3Length(const float* a);
float vec3Distance(const float* a, const float* b);
// No check for a zero length.
void vec3Normalize(float* result, const float* a);
