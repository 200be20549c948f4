// The graphics device over OpenGL ES on Mesa: shader texts with both
// stages, uniform blocks and samplers bound by their name's index, BGRA
// textures sampled back exactly, blending, and drawables read back into
// their frame target with the bottom row first.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "platform/gpu/gpu.h"

namespace hvx::platform::gpu {
namespace {

// A vertex stage passing positions and texture coordinates; a fragment stage
// adding the tint of buffer 4 to the sampled picture, or the tint alone.
constexpr char kSource[] = R"(
#if defined(testVertex)
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texcoord;
layout(std140) uniform Camera_3 { mat4 camera; };
out vec2 uv;
void main() { gl_Position = camera * vec4(position, 1.0); uv = texcoord; }
#endif
#if defined(testFragment)
precision highp float;
in vec2 uv;
layout(std140) uniform Tint_4 { vec4 tint; float use_picture; };
uniform sampler2D picture_0;
out vec4 colour;
void main() { colour = use_picture > 0.5 ? texture(picture_0, uv) + tint : tint; }
#endif
)";

// Keeps the last presented frame in memory so that a test can read single pixels after draw
// returns. It must outlive the layer made over it; draw keeps its layer local, so a target
// declared in the test body does.
class capture_target : public frame_target {
public:
    frame_pixels begin_frame(int width, int height) override {
        // The 0xEE fill marks pixels the device never wrote: they read back as 238 in each
        // channel, a value none of these tests expects. The pointer handed out below stays valid
        // until the next begin_frame, which may move the vector's storage.
        pixels.assign(static_cast<std::size_t>(width) * height * 4, 0xEE);
        w = width;
        h = height;
        return frame_pixels{pixels.data(), static_cast<std::size_t>(width) * 4, width, height};
    }
    void end_frame(bool bottom_up) override {
        frames++;
        last_bottom_up = bottom_up;
    }
    // Pixel (x, y from the top) as blue, green, red, alpha.
    std::array<std::uint8_t, 4> at(int x, int y) const {
        // Turns a row counted from the top into a row of storage. With h = 2 and a bottom-up
        // frame, y = 0 reads stored row 1; at w = 4 and x = 1 the pixel then starts at byte (1 * 4
        // + 1) * 4 = 20. Callers must stay within w and h, since nothing is checked here.
        int const row = last_bottom_up ? h - 1 - y : y;
        std::size_t const i = (static_cast<std::size_t>(row) * w + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0, frames = 0;
    bool last_bottom_up = false;
};

// Each case has a root of its own, whose cache folders Mesa's shader cache goes to (it would
// go below the user's ~/.cache otherwise); the driver reads them when the display is made.
class GlesDevice : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        provider = make_gles_provider();
        devices = provider->all_devices();
        // A skip raised in SetUp keeps the test body from running, so the tests may use device
        // without checking it for null.
        if (devices.empty()) GTEST_SKIP() << "no EGL display on this machine";
        device = devices.front();
    }

    // Builds both stages from kSource, each picked out by the name its #if defined block tests.
    // Pass error to receive the device's message; without it the text is dropped and only the
    // returned pointer tells of failure.
    std::shared_ptr<render_pipeline_state> pipeline(bool blend, std::string* error = nullptr) {
        std::string e;
        auto library = device->new_library(kSource, &e);
        render_pipeline_descriptor d;
        d.vertex_function = library->new_function("testVertex");
        d.fragment_function = library->new_function("testFragment");
        auto layout = std::make_shared<vertex_descriptor>();
        // Attribute numbers match the layout locations in kSource. Positions and texture
        // coordinates lie in separate buffers, 0 and 1, so both offsets are 0 and the strides are
        // those of tightly packed floats: 3 * 4 = 12 and 2 * 4 = 8 bytes.
        layout->attributes[0] = {vertex_format::float3, 0, 0};
        layout->attributes[1] = {vertex_format::float2, 0, 1};
        layout->layouts[0] = {12, vertex_step_function::per_vertex, 1};
        layout->layouts[1] = {8, vertex_step_function::per_vertex, 1};
        d.vertex_layout = layout;
        d.color_attachments[0].format = pixel_format::bgra8_unorm;
        if (blend) {
            auto& c = d.color_attachments[0];
            c.blending_enabled = true;
            c.source_rgb_blend_factor = c.source_alpha_blend_factor = blend_factor::source_alpha;
            c.destination_rgb_blend_factor = c.destination_alpha_blend_factor = blend_factor::one_minus_source_alpha;
        }
        return device->new_render_pipeline_state(d, error ? error : &e);
    }

    // A full-view quad; the picture's top-left texel at the view's top-left.
    void draw(const std::shared_ptr<render_pipeline_state>& state, capture_target& target, int width, int height,
              std::array<float, 4> tint, bool use_picture, const std::shared_ptr<texture>& picture,
              bool* completed = nullptr) {
        // Corners run bottom-left, bottom-right, top-right, top-left. Clip space has y upwards
        // while the picture's first row is at v = 0, so the bottom corners take v = 1 and the top
        // ones v = 0. The two triangles share the diagonal between corners 0 and 2.
        float const positions[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        float const texcoords[8] = {0, 1, 1, 1, 1, 0, 0, 0};
        std::uint16_t const indices[6] = {0, 2, 1, 0, 3, 2};
        float const identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        auto layer = device->new_layer(target);
        layer->set_drawable_size(width, height);
        auto drawable = layer->next_drawable();
        // ASSERT_TRUE needs a function returning void, and on failure it leaves only draw: the
        // calling test carries on with a target that received no frame.
        ASSERT_TRUE(drawable);
        auto queue = device->new_command_queue();
        auto commands = queue->new_command_buffer();
        // Added before commit, as the handler belongs to the work being committed. The flag is
        // held by pointer and must live until the handler has run.
        if (completed) commands->add_completed_handler([completed] { *completed = true; });
        render_pass_descriptor pass;
        pass.color_attachments[0].target = drawable->target();
        pass.color_attachments[0].clear = clear_color{0, 0, 0, 0};
        auto encoder = commands->new_render_command_encoder(pass);
        ASSERT_TRUE(encoder);
        encoder->set_render_pipeline_state(state);
        encoder->set_vertex_buffer(device->new_buffer(positions, sizeof positions), 0, 0);
        encoder->set_vertex_buffer(device->new_buffer(texcoords, sizeof texcoords), 0, 1);
        // Index 3 here, and 4 and 0 for the fragment stage below, are the number suffixes of
        // Camera_3, Tint_4 and picture_0; renumbering one side alone breaks the binding.
        encoder->set_vertex_bytes(identity, sizeof identity, 3);
        // std140 rounds the block up to a multiple of 16 bytes: a vec4 (16) and a float (4) make
        // 20, hence 32. Only the first 20 bytes are written, and the shader reads no others.
        auto uniforms = device->new_buffer(32);
        float const values[5] = {tint[0], tint[1], tint[2], tint[3], use_picture ? 1.0f : 0.0f};
        std::memcpy(uniforms->contents(), values, sizeof values);
        encoder->set_fragment_buffer(uniforms, 0, 4);
        if (picture) encoder->set_fragment_texture(picture, 0);
        encoder->draw_indexed_primitives(primitive_type::triangle, 6, index_type::uint16,
                                         device->new_buffer(indices, sizeof indices), 0);
        encoder->end_encoding();
        commands->present(drawable);
        commands->commit();
    }

    std::unique_ptr<device_provider> provider;
    std::vector<std::shared_ptr<gpu::device>> devices;
    std::shared_ptr<gpu::device> device;
};

TEST_F(GlesDevice, AConstantColourFillsTheDrawable) {
    EXPECT_FALSE(device->is_headless());
    auto state = pipeline(false);
    ASSERT_TRUE(state);
    capture_target target;
    bool completed = false;
    draw(state, target, 4, 2, {1, 0.5f, 0, 1}, false, nullptr, &completed);
    // Read straight after draw, so the device has to run the handler before commit returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(target.frames, 1);
    EXPECT_TRUE(target.last_bottom_up);
    // Stops here if no frame came, before at() would index an empty vector.
    ASSERT_EQ(target.w, 4);
    for (int y = 0; y < 2; ++y) {
        // Tint is red, green, blue, alpha but the bytes are blue first: 0, then 0.5 * 255 = 127.5
        // rounded to 128, then 255 and 255.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(target.at(x, y), (std::array<std::uint8_t, 4>{0, 128, 255, 255}));
    }
}

TEST_F(GlesDevice, BgraTexturesComeBackByteForByteTheRightWayUp) {
    auto state = pipeline(false);
    ASSERT_TRUE(state);
    texture_descriptor d;
    d.width = 2;
    d.height = 2;
    auto picture = device->new_texture(d);
    // Rows of 3 pixels, only 2 used: the row length is honoured.
    std::uint8_t const bytes[] = {10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0,
                                  70, 80, 90, 255, 100, 110, 120, 255, 0, 0, 0, 0};
    // If the 12-byte stride were ignored, the second row would start at byte 8, in the padding,
    // and pixel (0, 1) would read zeros.
    picture->replace_region(region{0, 0, 0, 2, 2, 1}, 0, bytes, 12);
    capture_target target;
    // The view is as large as the picture, so each pixel centre falls on a texel centre (u = 0.25
    // and 0.75) and filtering mixes no neighbours. The zero tint adds nothing, which allows exact
    // comparison.
    draw(state, target, 2, 2, {0, 0, 0, 0}, true, picture);
    EXPECT_EQ(target.at(0, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(target.at(1, 0), (std::array<std::uint8_t, 4>{40, 50, 60, 255}));
    EXPECT_EQ(target.at(0, 1), (std::array<std::uint8_t, 4>{70, 80, 90, 255}));
    EXPECT_EQ(target.at(1, 1), (std::array<std::uint8_t, 4>{100, 110, 120, 255}));
}

TEST_F(GlesDevice, TexturesMadeFromImagesOnAnotherThreadUploadOnFirstUse) {
    auto state = pipeline(false);
    auto cache = device->new_texture_cache();
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255});
    std::shared_ptr<texture> picture;
    std::thread([&] {
        // The join both hands picture over to this thread and keeps the captured references valid.
        // The draw below then uses the texture on the device's own thread.
        picture = cache->texture_from_image(image_buffer{bytes, 2, 1, 8}, pixel_format::bgra8_unorm, 2, 1, 0);
    }).join();
    ASSERT_TRUE(picture);
    // Asking for 3 pixels of width from an image 2 wide has to give null.
    EXPECT_FALSE(cache->texture_from_image(image_buffer{bytes, 2, 1, 8}, pixel_format::bgra8_unorm, 3, 1, 0));
    capture_target target;
    draw(state, target, 2, 1, {0, 0, 0, 0}, true, picture);
    EXPECT_EQ(target.at(0, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
    EXPECT_EQ(target.at(1, 0), (std::array<std::uint8_t, 4>{4, 5, 6, 255}));
}

TEST_F(GlesDevice, SourceAlphaBlendingOnAClearedDrawable) {
    auto state = pipeline(true);
    ASSERT_TRUE(state);
    capture_target target;
    draw(state, target, 1, 1, {1, 0.2f, 0, 0.5f}, false, nullptr);
    // rgb x a and a x a over (0, 0, 0, 0).
    auto const p = target.at(0, 0);
    // Red is 1 * 0.5 = 0.5, about 128; green 0.2 * 0.5 = 0.1, about 26. Alpha is weighted by
    // itself too, 0.5 * 0.5 = 0.25, about 64 and not 128. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_NEAR(p[1], 26, 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_NEAR(p[3], 64, 1);
}

TEST_F(GlesDevice, ShaderErrorsAndMissingFunctions) {
    std::string error;
    auto library = device->new_library("#if defined(broken)\nvoid main() { nonsense; }\n#endif\n", &error);
    // The library is made although the body cannot compile: the error only surfaces when a
    // pipeline is built from the function, and its text must then name that function.
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->new_function("absent"));
    render_pipeline_descriptor d;
    d.vertex_function = library->new_function("broken");
    d.fragment_function = library->new_function("broken");
    EXPECT_FALSE(device->new_render_pipeline_state(d, &error));
    EXPECT_NE(error.find("broken"), std::string::npos) << error;
    EXPECT_FALSE(device->new_library("", &error));
}

}  // namespace
}  // namespace hvx::platform::gpu
