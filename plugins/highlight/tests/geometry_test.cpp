// The matrix, vector and model functions under the effects, against values
// worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "macos/Metal/PFMetalMath.h"
#include "macos/Metal/PFMetalModel.h"

namespace {

using matrix = std::array<float, 16>;

// 1e-6, relative for values beyond 1.
void expect_near(const float* actual, const std::vector<float>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double const tolerance = 1e-6 * std::max(1.0, std::fabs(static_cast<double>(expected[i])));
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
    }
}

matrix identity() {
    matrix m;
    mtxLoadIdentity(m.data());
    return m;
}

matrix translation(float x, float y, float z) {
    matrix m;
    mtxLoadTranslate(m.data(), x, y, z);
    return m;
}

matrix scale(float x, float y, float z) {
    matrix m;
    mtxLoadScale(m.data(), x, y, z);
    return m;
}

TEST(MatrixLoads, PerspectiveOfTheEffectsCamera) {
    matrix m;
    mtxLoadPerspective(m.data(), 90, 1, 5, 10000);
    expect_near(m.data(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.00100050025f, -1, 0, 0, -10.0050025013f, 0});
}

TEST(MatrixLoads, EachLoadGivesItsMatrix) {
    float const half_pi = 1.5707963267948966f;
    struct row {
        const char* name;
        matrix actual;
        std::vector<float> expected;
    };
    matrix ortho, rx, ry, rz, rotate, rotate_axis;
    mtxLoadOrthographic(ortho.data(), -2, 2, -1, 1, 1, 3);
    mtxLoadRotateX(rx.data(), half_pi);
    mtxLoadRotateY(ry.data(), half_pi);
    mtxLoadRotateZ(rz.data(), half_pi);
    rotate = identity();
    mtxLoadRotate(rotate.data(), 90, 0, 0, 1);
    rotate_axis = translation(1, 2, 3);
    mtxLoadRotate(rotate_axis.data(), 180, 1, 1, 0);
    row const rows[] = {
        {"identity", identity(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"translate", translation(1, 2, 3), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {"scale", scale(2, 3, 4), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"orthographic", ortho, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, -2, 1}},
        {"rotate x", rx, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {"rotate y", ry, {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        {"rotate z", rz, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate about z", rotate, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // The half turn about (1, 1, 0) swaps x and y and turns z over; the
        // translation column becomes (0, 0, 0, 1).
        {"rotate about a diagonal", rotate_axis, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        expect_near(r.actual.data(), r.expected);
    }
}

TEST(MatrixApplies, OperationsFromTheRightAndTheLeft) {
    float const half_pi = 1.5707963267948966f;
    struct row {
        const char* name;
        matrix actual;
        std::vector<float> expected;
    };
    auto apply = [](matrix m, auto f) {
        f(m.data());
        return m;
    };
    row const rows[] = {
        {"translate apply", apply(scale(2, 3, 4), [](float* m) { mtxTranslateApply(m, 1, 1, 1); }),
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 1}},
        {"translate matrix", apply(scale(2, 3, 4), [](float* m) { mtxTranslateMatrix(m, 1, 1, 1); }),
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1}},
        {"scale apply", apply(translation(1, 2, 3), [](float* m) { mtxScaleApply(m, 2, 3, 4); }),
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}},
        {"scale matrix", apply(translation(1, 2, 3), [](float* m) { mtxScaleMatrix(m, 2, 3, 4); }),
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1}},
        {"rotate x apply -180 keeps the translation",
         apply(translation(1, 2, 3), [](float* m) { mtxRotateXApply(m, -180); }),
         {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1, 2, 3, 1}},
        {"rotate y apply", apply(identity(), [](float* m) { mtxRotateYApply(m, 90); }),
         {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        {"rotate z apply", apply(identity(), [](float* m) { mtxRotateZApply(m, 90); }),
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate apply about (0, 0, 5) is about z", apply(identity(), [](float* m) { mtxRotateApply(m, 90, 0, 0, 5); }),
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate apply about (0, 2, 0) is about y", apply(identity(), [](float* m) { mtxRotateApply(m, 90, 0, 2, 0); }),
         {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        {"rotate apply about (0, 0, 0) is about x", apply(identity(), [](float* m) { mtxRotateApply(m, 90, 0, 0, 0); }),
         {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {"rotate apply about a diagonal keeps column 3",
         apply(translation(1, 2, 3), [](float* m) { mtxRotateApply(m, 180, 1, 1, 0); }),
         {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 1, 2, 3, 1}},
        {"rotate z matrix", apply(translation(1, 0, 0), [half_pi](float* m) { mtxRotateZMatrix(m, half_pi); }),
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}},
        {"rotate x matrix", apply(translation(0, 1, 0), [half_pi](float* m) { mtxRotateXMatrix(m, half_pi); }),
         {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 1, 1}},
        {"rotate y matrix", apply(translation(1, 0, 0), [half_pi](float* m) { mtxRotateYMatrix(m, half_pi); }),
         {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 1}},
        // The left factor has zero columns but (0, 0, 0, 1): only row 3 stays.
        {"rotate matrix", apply(translation(1, 2, 3), [](float* m) { mtxRotateMatrix(m, 30, 0, 0, 1); }),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        expect_near(r.actual.data(), r.expected);
    }
}

TEST(MatrixProducts, MultiplyTransposeInvert) {
    matrix product;
    auto const t = translation(1, 2, 3);
    auto const s = scale(2, 4, 8);
    mtxMultiply(product.data(), t.data(), s.data());
    expect_near(product.data(), {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});

    matrix transposed;
    mtxTranspose(transposed.data(), t.data());
    expect_near(transposed.data(), {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});

    matrix inverse;
    mtxInvert(inverse.data(), product.data());
    expect_near(inverse.data(), {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1});

    // A zero on the diagonal needs the pivot row from below.
    matrix const swap = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mtxInvert(inverse.data(), swap.data());
    expect_near(inverse.data(), {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

    matrix const singular = {1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mtxInvert(inverse.data(), singular.data());
    expect_near(inverse.data(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST(MatrixProducts, ObliqueProjectionReplacesTheNearPlane) {
    matrix p;
    mtxLoadPerspective(p.data(), 90, 1, 5, 10000);
    float const plane[4] = {0, 0, -1, -10};
    matrix r;
    mtxModifyObliqueProjection(r.data(), p.data(), plane);
    // q = (0, 0, -1, 1e-4), plane . q = 0.999, k = 2 / 0.999.
    expect_near(r.data(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2.002002002f, -1, 0, 0, -20.02002002f, 0});
}

TEST(Matrix3x3, LoadsProductsAndInverses) {
    float m[9];
    mtx3x3LoadIdentity(m);
    expect_near(m, {1, 0, 0, 0, 1, 0, 0, 0, 1});

    auto s = scale(2, 3, 4);
    s[4] = 5;
    mtx3x3FromTopLeftOf4x4(m, s.data());
    expect_near(m, {2, 0, 0, 5, 3, 0, 0, 0, 4});

    float t[9];
    mtx3x3Transpose(t, m);
    expect_near(t, {2, 5, 0, 0, 3, 0, 0, 0, 4});

    float const shear[9] = {1, 0, 0, 2, 1, 0, 0, 0, 1};
    float inverse[9];
    mtx3x3Invert(inverse, shear);
    expect_near(inverse, {1, 0, 0, -2, 1, 0, 0, 0, 1});

    float product[9];
    mtx3x3Multiply(product, shear, inverse);
    expect_near(product, {1, 0, 0, 0, 1, 0, 0, 0, 1});

    // Determinant 0.0001, below the limit of 0.0005.
    float const tiny[9] = {0.01f, 0, 0, 0, 0.01f, 0, 0, 0, 1};
    mtx3x3Invert(inverse, tiny);
    expect_near(inverse, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Vectors, ComponentWiseAndProducts) {
    float const a[4] = {1, 2, 3, 4};
    float const b[4] = {2, 4, 6, 8};
    float r[4];
    vec4Add(r, a, b);
    expect_near(r, {3, 6, 9, 12});
    vec4Subtract(r, a, b);
    expect_near(r, {-1, -2, -3, -4});
    vec4Multiply(r, a, b);
    expect_near(r, {2, 8, 18, 32});
    vec4Divide(r, a, b);
    expect_near(r, {0.5f, 0.5f, 0.5f, 0.5f});
    vec3Add(r, a, b);
    expect_near(r, {3, 6, 9});
    vec3Subtract(r, a, b);
    expect_near(r, {-1, -2, -3});
    vec3Multiply(r, a, b);
    expect_near(r, {2, 8, 18});
    vec3Divide(r, a, b);
    expect_near(r, {0.5f, 0.5f, 0.5f});
    EXPECT_FLOAT_EQ(vec3DotProduct(a, b), 28);
    EXPECT_FLOAT_EQ(vec4DotProduct(a, b), 60);
    float const x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    vec3CrossProduct(r, x, y);
    expect_near(r, {0, 0, 1});
    float const v[3] = {3, 4, 12};
    EXPECT_FLOAT_EQ(vec3Length(v), 13);
    EXPECT_FLOAT_EQ(vec3Distance(v, x), std::sqrt(4.0f + 16 + 144));
    vec3Normalize(r, v);
    expect_near(r, {3.0f / 13, 4.0f / 13, 12.0f / 13});
    EXPECT_EQ(sgn(-0.5f), -1);
    EXPECT_EQ(sgn(0.0f), 0);
    EXPECT_EQ(sgn(2.0f), 1);
}

TEST(QuadModel, TheRectangleEveryEffectDraws) {
    ModelMetal_* model = metalLoadQuadModel(16.0f / 9.0f, 1.0f);
    ASSERT_NE(model, nullptr);
    expect_near(model->positions, {-355.5555556f, -200, 0, 355.5555556f, -200, 0, 355.5555556f, 200, 0,
                                   -355.5555556f, 200, 0});
    expect_near(model->texcoords, {0, 1, 1, 1, 1, 0, 0, 0});
    expect_near(model->normals, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    std::vector<uint16_t> const elements(model->elements, model->elements + 6);
    EXPECT_EQ(elements, (std::vector<uint16_t>{0, 2, 1, 0, 3, 2}));
    EXPECT_EQ(model->numVertices, 4u);
    EXPECT_EQ(model->positionType, 0u);
    EXPECT_EQ(model->positionSize, 3u);
    EXPECT_EQ(model->positionArraySize, 48u);
    EXPECT_EQ(model->texcoordType, 0u);
    EXPECT_EQ(model->texcoordSize, 2u);
    EXPECT_EQ(model->texcoordArraySize, 32u);
    EXPECT_EQ(model->normalType, 0u);
    EXPECT_EQ(model->normalSize, 3u);
    EXPECT_EQ(model->normalArraySize, 48u);
    EXPECT_EQ(model->elementType, 0u);
    EXPECT_EQ(model->numElements, 6u);
    EXPECT_EQ(model->elementArraySize, 12u);
    EXPECT_EQ(model->primType, 0u);
    metalDestroyModel(model);
    metalDestroyModel(nullptr);

    ModelMetal_* scaled = metalLoadQuadModel(2.0f, 0.5f);
    ASSERT_NE(scaled, nullptr);
    expect_near(scaled->positions, {-200, -100, 0, 200, -100, 0});
    metalDestroyModel(scaled);
}

TEST(QuadModel, DrawingRecordOfAScreen) {
    MetalArgs_ args{};
    args.featureType = 3;
    args.laser.dotDiameter = 7;
    initMetalModel(&args, PFMetalMakeRect(1920, 0, 1920.7f, 1080.2f));
    EXPECT_EQ(args.viewWidth, 1920u);
    EXPECT_EQ(args.viewHeight, 1080u);
    EXPECT_FLOAT_EQ(args.screen.x, 1920);
    EXPECT_FLOAT_EQ(args.screen.width, 1920.7f);
    EXPECT_EQ(args.retina, 0);
    EXPECT_EQ(args.featureType, 3);
    EXPECT_FLOAT_EQ(args.laser.dotDiameter, 7);
    EXPECT_EQ(args.elementType, 0u);
    EXPECT_EQ(args.numElements, 6u);
    ASSERT_NE(args.model, nullptr);
    EXPECT_NEAR(args.model->positions[3], 200 * 1920.7f / 1080.2f, 1e-3);
    metalDestroyModel(args.model);
    PFMetalPoint_ const p = PFMetalMakePoint(1.5f, -2);
    EXPECT_FLOAT_EQ(p.x, 1.5f);
    EXPECT_FLOAT_EQ(p.y, -2);
}

}  // namespace
