// The matrix and vector functions under the effects; see PFMetalMath.h.
#include "macos/Metal/PFMetalMath.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Implements 4 x 4 and 3 x 3 matrix and small vector arithmetic on plain float arrays. Matrices
// are stored column by column and act on column vectors, so a translation sits in elements 12 to
// 14. Functions ending in Apply multiply the new transform on the right, so it acts on a point
// before the existing matrix; the translate, scale and single-axis rotate functions ending in
// Matrix multiply on the left, so it acts after. Angle units differ: the Apply rotations take
// degrees, while the single-axis Load and Matrix rotations take radians.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Row 1 of column 3, the y translation, is m[4 * 3 + 1] = m[13].
float& at(float* m, int row, int column) { return m[4 * column + row]; }
float at(const float* m, int row, int column) { return m[4 * column + row]; }

void load_zero(float* m) { std::memset(m, 0, 16 * sizeof(float)); }

// The 3 x 3 rotation by the angle about the normalised axis, R[row][column].
void rotation3(float r[3][3], float degrees, float x, float y, float z) {
    // The axis may have any length except zero, which would make the divisions below yield NaN.
    float const length = std::sqrt(x * x + y * y + z * z);
    float const a[3] = {x / length, y / length, z / length};
    float const radians = static_cast<float>(degrees * kRadiansPerDegree);
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    // c I + (1 - c) a a^T + s [a]x
    float const cross[3][3] = {{0, -a[2], a[1]}, {a[2], 0, -a[0]}, {-a[1], a[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = (i == j ? c : 0.0f) + (1.0f - c) * a[i] * a[j] + s * cross[i][j];
        }
    }
}

// New column j (all four rows) = sum over k of R[k][j] x old column k.
void apply_rotation3(float* m, const float r[3][3]) {
    float old[12];
    // Each new column mixes all three old ones, so they are saved first. Twelve floats suffice
    // because column 3 takes no part.
    std::memcpy(old, m, sizeof old);
    for (int j = 0; j < 3; ++j) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += r[k][j] * old[4 * k + row];
            at(m, row, j) = sum;
        }
    }
}

// Columns p and q turned in their plane: new p = c p + s q, new q = c q - s p.
void turn_columns(float* m, int p, int q, float degrees) {
    float const radians = static_cast<float>(degrees * kRadiansPerDegree);
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    for (int row = 0; row < 4; ++row) {
        // Both old values are read before either is written, as each result needs both. At 90
        // degrees, new p is old q and new q is minus old p.
        float const cp = at(m, row, p);
        float const cq = at(m, row, q);
        at(m, row, p) = c * cp + s * cq;
        at(m, row, q) = c * cq - s * cp;
    }
}

// Rows p and q turned in every column: (p, q) -> (c p - s q, s p + c q).
void turn_rows(float* m, int p, int q, float radians) {
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    for (int column = 0; column < 4; ++column) {
        // Saved for the same reason as in turn_columns, here along rows.
        float const rp = at(m, p, column);
        float const rq = at(m, q, column);
        at(m, p, column) = c * rp - s * rq;
        at(m, q, column) = s * rp + c * rq;
    }
}

}  // namespace

PFMetalPoint_ PFMetalMakePoint(float x, float y) { return PFMetalPoint_{x, y}; }

PFMetalRect PFMetalMakeRect(float x, float y, float width, float height) {
    return PFMetalRect{x, y, width, height};
}

// Computes left x right, so right acts first on a point. The result is written while the operands
// are still being read, so it must not overlap either of them.
void mtxMultiply(float* result, const float* left, const float* right) {
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(left, row, k) * at(right, k, column);
            at(result, row, column) = sum;
        }
    }
}

void mtxLoadIdentity(float* m) {
    load_zero(m);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void mtxLoadPerspective(float* m, float fovDegrees, float aspect, float nearZ, float farZ) {
    // This is the tangent of half the field of view: 90 degrees gives 1, so m[5] is 1 and m[0] is
    // 1 / aspect.
    float const f = std::tan(fovDegrees * 0.017453292f / 2.0f);
    load_zero(m);
    m[0] = 1.0f / f / aspect;
    m[5] = 1.0f / f;
    // Depth maps to -1 at the near plane and 1 at the far one. With near 1 and far 3, m[10] is -2
    // and m[14] is -3: z = -1 gives -1 / 1, and z = -3 gives 3 / 3. The two distances must differ.
    m[10] = (nearZ + farZ) / (nearZ - farZ);
    // Makes w equal to -z, so the later division by w shrinks distant points.
    m[11] = -1.0f;
    m[14] = 2.0f * farZ * nearZ / (nearZ - farZ);
}

void mtxLoadOrthographic(float* m, float left, float right, float bottom, float top, float nearZ, float farZ) {
    load_zero(m);
    // Each pair of bounds must differ. With left 0 and right 800, the scale is 0.0025 and the
    // offset m[12] is -1, so x = 800 lands on 1.
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = -2.0f / (farZ - nearZ);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(farZ + nearZ) / (farZ - nearZ);
    m[15] = 1.0f;
}

void mtxLoadTranslate(float* m, float x, float y, float z) {
    mtxLoadIdentity(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

void mtxLoadScale(float* m, float x, float y, float z) {
    load_zero(m);
    m[0] = x;
    m[5] = y;
    m[10] = z;
    m[15] = 1.0f;
}

void mtxLoadRotateX(float* m, float radians) {
    mtxLoadIdentity(m);
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    // Elements 4 to 7 are column 1, so a quarter turn takes +y to +z.
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
}

void mtxLoadRotateY(float* m, float radians) {
    mtxLoadIdentity(m);
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    m[0] = c;
    m[2] = s;
    m[8] = -s;
    m[10] = c;
}

void mtxLoadRotateZ(float* m, float radians) {
    mtxLoadIdentity(m);
    float const c = std::cos(radians);
    float const s = std::sin(radians);
    m[0] = c;
    // A quarter turn takes +x to +y.
    m[1] = s;
    m[4] = -s;
    m[5] = c;
}

void mtxLoadRotate(float* m, float degrees, float x, float y, float z) {
    float r[3][3];
    rotation3(r, degrees, x, y, z);
    apply_rotation3(m, r);
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void mtxTranslateApply(float* m, float x, float y, float z) {
    for (int row = 0; row < 3; ++row) {
        // The offset passes through the existing matrix: after a scale by 2, translating by 3
        // moves points by 6. Row 3 is left alone, which equals the full product only while its
        // first three entries are zero.
        at(m, row, 3) += x * at(m, row, 0) + y * at(m, row, 1) + z * at(m, row, 2);
    }
}

void mtxScaleApply(float* m, float x, float y, float z) {
    // Column 3 is not scaled, so an existing translation of 5 remains 5 after scaling by 2;
    // mtxScaleMatrix would make it 10.
    for (int row = 0; row < 4; ++row) {
        at(m, row, 0) *= x;
        at(m, row, 1) *= y;
        at(m, row, 2) *= z;
    }
}

void mtxRotateXApply(float* m, float degrees) { turn_columns(m, 1, 2, degrees); }

void mtxRotateYApply(float* m, float degrees) { turn_columns(m, 0, 2, degrees); }

void mtxRotateZApply(float* m, float degrees) { turn_columns(m, 0, 1, degrees); }

void mtxRotateApply(float* m, float degrees, float x, float y, float z) {
    // A zero axis also passes this test, so it never reaches the division by length in rotation3.
    if (y == 0.0f && z == 0.0f) {
        mtxRotateXApply(m, degrees);
    } else if (x == 0.0f && z == 0.0f) {
        mtxRotateYApply(m, degrees);
    } else if (x == 0.0f && y == 0.0f) {
        mtxRotateZApply(m, degrees);
    } else {
        float r[3][3];
        rotation3(r, degrees, x, y, z);
        apply_rotation3(m, r);
    }
}

void mtxTranslateMatrix(float* m, float x, float y, float z) {
    for (int column = 0; column < 4; ++column) {
        // With a bottom row of (0, 0, 0, 1) only column 3 changes, and the offset is added as
        // given, unaffected by any scale already in the matrix.
        float const w = at(m, 3, column);
        at(m, 0, column) += w * x;
        at(m, 1, column) += w * y;
        at(m, 2, column) += w * z;
    }
}

void mtxScaleMatrix(float* m, float x, float y, float z) {
    for (int column = 0; column < 4; ++column) {
        at(m, 0, column) *= x;
        at(m, 1, column) *= y;
        at(m, 2, column) *= z;
    }
}

void mtxRotateXMatrix(float* m, float radians) { turn_rows(m, 1, 2, radians); }

void mtxRotateYMatrix(float* m, float radians) { turn_rows(m, 0, 2, radians); }

void mtxRotateZMatrix(float* m, float radians) { turn_rows(m, 0, 1, radians); }

void mtxRotateMatrix(float* m, float, float, float, float) {
    // (zero columns | (0, 0, 0, 1)) x M keeps row 3 of M and clears the rest.
    for (int column = 0; column < 4; ++column) {
        at(m, 0, column) = 0.0f;
        at(m, 1, column) = 0.0f;
        at(m, 2, column) = 0.0f;
    }
}

void mtxTranspose(float* result, const float* m) {
    float copy[16];
    // The copy allows transposing a matrix in place.
    std::memcpy(copy, m, sizeof copy);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) at(result, row, column) = at(copy, column, row);
    }
}

void mtxInvert(float* result, const float* m) {
    // Rows of [A | I], reduced to [I | A^-1].
    float a[4][8];
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            a[row][column] = at(m, row, column);
            a[row][column + 4] = row == column ? 1.0f : 0.0f;
        }
    }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row) {
            // Taking the largest remaining entry limits rounding error and handles a zero on the
            // diagonal of an invertible matrix by swapping rows.
            if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) pivot = row;
        }
        // No usable pivot means the matrix is singular. The caller gets the identity and no other
        // signal.
        if (a[pivot][column] == 0.0f) {
            mtxLoadIdentity(result);
            return;
        }
        if (pivot != column) std::swap(a[pivot], a[column]);
        // Copied first because the loop overwrites this very element; dividing by it directly
        // would use 1 for the rest of the row.
        float const scale = a[column][column];
        for (float& value : a[column]) value /= scale;
        for (int row = 0; row < 4; ++row) {
            if (row == column) continue;
            // Held in a variable because the subtraction sets this element to zero partway through
            // the row.
            float const factor = a[row][column];
            for (int k = 0; k < 8; ++k) a[row][k] -= factor * a[column][k];
        }
    }
    // The result is written only now, from the working array, so it may be the same matrix as the
    // input.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) at(result, row, column) = a[row][column + 4];
    }
}

float sgn(float value) {
    if (value < 0.0f) return -1.0f;
    if (value > 0.0f) return 1.0f;
    // Reached for zero and also for NaN, since both comparisons are then false.
    return 0.0f;
}

void mtxModifyObliqueProjection(float* result, const float* projection, const float* plane) {
    float p[16];
    // Lets result and projection be the same matrix. Apart from row 2, elements 2, 6, 10 and 14,
    // the projection is passed on unchanged.
    std::memcpy(p, projection, sizeof p);
    float const q[4] = {(sgn(plane[0]) + p[8]) / p[0], (sgn(plane[1]) + p[9]) / p[5], -1.0f,
                        (1.0f + p[10]) / p[14]};
    float const k = 2.0f / vec4DotProduct(plane, q);
    std::memcpy(result, p, sizeof p);
    result[2] = plane[0] * k;
    result[6] = plane[1] * k;
    result[10] = plane[2] * k;
    result[14] = plane[3] * k;
}

void mtx3x3LoadIdentity(float* m) {
    std::memset(m, 0, 9 * sizeof(float));
    m[0] = m[4] = m[8] = 1.0f;
}

void mtx3x3FromTopLeftOf4x4(float* result, const float* m) {
    for (int column = 0; column < 3; ++column) {
        // The stride drops from 4 to 3: m[4] to m[6] become result[3] to result[5], and the
        // translation is left out.
        for (int row = 0; row < 3; ++row) result[3 * column + row] = m[4 * column + row];
    }
}

void mtx3x3Transpose(float* result, const float* m) {
    float copy[9];
    std::memcpy(copy, m, sizeof copy);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) result[3 * column + row] = copy[3 * row + column];
    }
}

void mtx3x3Invert(float* result, const float* m) {
    // e(r, c): element of row r, column c.
    auto e = [m](int r, int c) { return m[3 * c + r]; };
    float cof[3][3];  // cofactor of row r, column c
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Wrapping the indices builds the cofactor's sign in. For row 0, column 1 they are
            // rows 1, 2 and columns 2, 0, giving the already negated minor.
            int const r1 = (r + 1) % 3, r2 = (r + 2) % 3;
            int const c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1);
        }
    }
    float const determinant = e(0, 0) * cof[0][0] + e(0, 1) * cof[0][1] + e(0, 2) * cof[0][2];
    // The limit is absolute, not relative to the size of the entries: a uniform scale of 0.05 has
    // determinant 0.000125 and yields the identity.
    if (std::fabs(determinant) < 0.0005f) {
        mtx3x3LoadIdentity(result);
        return;
    }
    // inverse(r, c) = cofactor(c, r) / determinant
    for (int r = 0; r < 3; ++r) {
        // All cofactors are complete before the first write, so the matrix can be inverted in
        // place.
        for (int c = 0; c < 3; ++c) result[3 * c + r] = cof[c][r] / determinant;
    }
}

// As with mtxMultiply, the result must not overlap an operand.
void mtx3x3Multiply(float* result, const float* left, const float* right) {
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += left[3 * k + row] * right[3 * column + k];
            result[3 * column + row] = sum;
        }
    }
}

// In this and the following component-wise functions, element i is read before it is written and
// not needed again, so the result may be one of the operands.
void vec4Add(float* result, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i) result[i] = a[i] + b[i];
}
void vec4Subtract(float* result, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i) result[i] = a[i] - b[i];
}
void vec4Multiply(float* result, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i) result[i] = a[i] * b[i];
}
// A zero component in b gives infinity or NaN in that component alone.
void vec4Divide(float* result, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i) result[i] = a[i] / b[i];
}
// The vec3 functions touch three floats only; a fourth element in the caller's array keeps its
// value.
void vec3Add(float* result, const float* a, const float* b) {
    for (int i = 0; i < 3; ++i) result[i] = a[i] + b[i];
}
void vec3Subtract(float* result, const float* a, const float* b) {
    for (int i = 0; i < 3; ++i) result[i] = a[i] - b[i];
}
void vec3Multiply(float* result, const float* a, const float* b) {
    for (int i = 0; i < 3; ++i) result[i] = a[i] * b[i];
}
void vec3Divide(float* result, const float* a, const float* b) {
    for (int i = 0; i < 3; ++i) result[i] = a[i] / b[i];
}

float vec3DotProduct(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float vec4DotProduct(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void vec3CrossProduct(float* result, const float* a, const float* b) {
    // Each component needs elements of the others, so all are computed before storing and the
    // result may be a or b. Example: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
    float const x = a[1] * b[2] - a[2] * b[1];
    float const y = a[2] * b[0] - a[0] * b[2];
    float const z = a[0] * b[1] - a[1] * b[0];
    result[0] = x;
    result[1] = y;
    result[2] = z;
}

float vec3Length(const float* a) { return std::sqrt(vec3DotProduct(a, a)); }

float vec3Distance(const float* a, const float* b) {
    float d[3];
    vec3Subtract(d, a, b);
    return vec3Length(d);
}

void vec3Normalize(float* result, const float* a) {
    // Taken before the loop, so normalising in place works: (3, 0, 4) has length 5 and becomes
    // (0.6, 0, 0.8). A zero vector gives 0 / 0, which is NaN, so callers must exclude it.
    float const length = vec3Length(a);
    for (int i = 0; i < 3; ++i) result[i] = a[i] / length;
}
