// The graphics device over OpenGL ES 3 and EGL. One context per device,
// current on the thread that uses the device (the library's main thread), on
// a 1 x 1 pbuffer: every drawable is a framebuffer object, read back into its
// layer's frame target when presented. Commands run as they are encoded;
// commit waits on a fence sync and then runs the completed handlers, so a
// committed command buffer has always finished when commit returns.
//
// Shader texts are GLSL ES 3.00 holding both stages; a function is the text
// compiled with "#define <name>" (its section is "#if defined(<name>)").
// Uniform blocks end in "_<buffer index>" and are bound there; samplers end
// in "_<texture index>". Textures hold BGRA bytes with red and blue swapped
// back by the texture swizzle.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/gpu/gpu.h"

namespace hvx::platform::gpu {
namespace {

// Carries out the graphics interface with OpenGL ES calls: the provider makes one context and one
// device, and the queues, command buffers and encoders share that context and a single vertex
// array. Buffers live in main memory and are copied to GL when they are bound or drawn; textures
// get their GL storage on first use. An encoder draws into the texture of a drawable, and commit
// copies that texture into the layer's frame target. Most GL state belongs to the context and
// outlasts an encoder, so encoders set what they depend on instead of assuming defaults.
struct context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext ctx = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // Whether glReadPixels can deliver BGRA directly; if not, show swaps red and blue itself.
    bool read_bgra = false;
    std::string renderer;

    void make_current() const {
        // The current context is a per-thread setting, so this is asked again at each entry point
        // that needs it; the test skips the switch when nothing would change.
        if (eglGetCurrentContext() != ctx) eglMakeCurrent(display, surface, surface, ctx);
    }
};

// The device's context, made on first use.
std::shared_ptr<context> make_context() {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (get_platform_display != nullptr) {
        // Mesa's surfaceless platform needs no window system, so it is tried first. The default
        // display is the fallback when the entry point or the platform is not there.
        display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) return nullptr;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return nullptr;
    // eglCreateContext makes a context for the API bound on this thread, so the binding comes
    // first.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;
    EGLint const config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                        EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                        EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when no configuration matches, leaving count at 0, so both are
    // tested.
    if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1) return nullptr;
    EGLint const context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    auto c = std::make_shared<context>();
    c->display = display;
    c->ctx = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (c->ctx == EGL_NO_CONTEXT) return nullptr;
    EGLint const surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    c->surface = eglCreatePbufferSurface(display, config, surface_attributes);
    if (c->surface == EGL_NO_SURFACE) return nullptr;
    // The glGetString calls below need a current context.
    if (!eglMakeCurrent(display, c->surface, c->surface, c->ctx)) return nullptr;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    c->read_bgra = extensions != nullptr && std::strstr(extensions, "GL_EXT_read_format_bgra") != nullptr;
    if (const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) c->renderer = r;
    return c;
}

// The number after the last underscore of a name, or -1.
int trailing_index(const std::string& name) {
    // For "params_12" the digits after the underscore build up as 1, then 1 * 10 + 2 = 12.
    // "params", "params_" and "params_1a" all give -1, which bind_indices takes as a name without
    // an index.
    auto const underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 >= name.size()) return -1;
    int value = 0;
    for (std::size_t i = underscore + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The bytes in main memory are the real contents and the GL buffer is only a copy for drawing. The
// vector is never resized, so a pointer from contents() stays valid as long as the buffer lives.
class gles_buffer : public buffer {
public:
    explicit gles_buffer(std::size_t length) : bytes_(length, 0) {}
    ~gles_buffer() override {
        if (name_ != 0) glDeleteBuffers(1, &name_);
    }
    void* contents() override { return bytes_.data(); }
    std::size_t length() const override { return bytes_.size(); }

    // The GL buffer holding the contents as they are now.
    GLuint upload(GLenum target) {
        if (name_ == 0) glGenBuffers(1, &name_);
        glBindBuffer(target, name_);
        // All bytes are sent on every call, because writes through contents() leave no trace that
        // would show whether the copy is stale. glBufferData gives the name a new store, so draws
        // already issued keep the data they were given. The buffer stays bound to target, which
        // the callers rely on.
        glBufferData(target, static_cast<GLsizeiptr>(bytes_.size()), bytes_.data(), GL_DYNAMIC_DRAW);
        return name_;
    }

private:
    std::vector<std::uint8_t> bytes_;
    // 0 until the first upload; a buffer that is never drawn makes no GL object.
    GLuint name_ = 0;
};

// The constructor makes no GL call: storage and framebuffer are created when first asked for, with
// the context current. That is what lets image_texture be constructed on any thread.
class gles_texture : public texture {
public:
    gles_texture(std::size_t width, std::size_t height, pixel_format format)
        : width_(width), height_(height), format_(format) {}
    ~gles_texture() override {
        if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
        if (name_ != 0) glDeleteTextures(1, &name_);
    }

    std::size_t width() const override { return width_; }
    std::size_t height() const override { return height_; }
    pixel_format format() const override { return format_; }

    void replace_region(const region& r, std::size_t level, const void* bytes, std::size_t bytes_per_row) override {
        // The qualified name bypasses the override in image_texture, which itself calls
        // replace_region to upload its image.
        gles_texture::bind_for_sampling(0);
        // GL counts the row length in pixels, so 256 bytes per row become 64. This allows source
        // rows wider than the region. It is set back to 0 below because the setting belongs to the
        // context and would skew later uploads.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytes_per_row / 4));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(r.x), static_cast<GLint>(r.y),
                        static_cast<GLsizei>(r.width), static_cast<GLsizei>(r.height), GL_RGBA, GL_UNSIGNED_BYTE,
                        bytes);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    virtual void bind_for_sampling(GLuint unit) {
        // The unit is chosen before storage() runs, since storage() binds a newly made texture to
        // whichever unit is active.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, storage());
    }

    // Made once per texture. Only a newly made framebuffer is left bound, so callers bind the
    // returned name themselves.
    GLuint framebuffer() {
        if (framebuffer_ == 0) {
            GLuint const t = storage();
            glGenFramebuffers(1, &framebuffer_);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
        }
        return framebuffer_;
    }

protected:
    GLuint storage() {
        if (name_ == 0) {
            glGenTextures(1, &name_);
            glBindTexture(GL_TEXTURE_2D, name_);
            // This storage is immutable in size and format, so a new size needs a new texture, as
            // in gles_layer.
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // Only level 0 exists, so the mipmap filter set above acts as plain linear filtering.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // BGRA bytes stored as RGBA: red and blue swap back when sampled.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        }
        return name_;
    }

    std::size_t width_;
    std::size_t height_;
    pixel_format format_;
    GLuint name_ = 0;
    GLuint framebuffer_ = 0;
};

// A texture made from an image on any thread, uploaded on first use.
class image_texture : public gles_texture {
public:
    explicit image_texture(image_buffer image)
        : gles_texture(image.width, image.height, image.format), image_(std::move(image)) {}

    void bind_for_sampling(GLuint unit) override {
        gles_texture::bind_for_sampling(unit);
        // The bytes double as the mark that an upload is still due; later binds find none and only
        // bind.
        if (image_.bytes) {
            // Moving the image into a local gives up this texture's hold on the pixels when the
            // block ends, as GL then has its own copy.
            auto const image = std::move(image_);
            image_ = image_buffer{};
            region r;
            r.width = image.width;
            r.height = image.height;
            replace_region(r, 0, image.bytes->data(), image.bytes_per_row);
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, name_);
        }
    }

private:
    image_buffer image_;
};

// Pairs a name with the whole library text. Nothing is compiled until a pipeline is made, because
// only then is the stage known, so a syntax error in the text shows up there and not in
// new_library.
class gles_function : public function {
public:
    explicit gles_function(std::string name, std::string source) : name_(std::move(name)), source_(std::move(source)) {}
    const std::string& name() const override { return name_; }
    const std::string& source() const { return source_; }

private:
    std::string name_;
    std::string source_;
};

class gles_library : public library {
public:
    explicit gles_library(std::string source) : source_(std::move(source)) {}
    std::shared_ptr<function> new_function(const std::string& name) override {
        // The closing bracket makes the match exact: "blit" is not found in "defined(blit_fast)".
        // Spaces inside the brackets would hide a function.
        if (source_.find("defined(" + name + ")") == std::string::npos) return nullptr;
        return std::make_shared<gles_function>(name, source_);
    }

private:
    std::string source_;
};

// Owns the linked program and keeps the descriptor, because GL programs hold neither blending nor
// vertex layout; the encoder applies both from here.
class gles_pipeline : public render_pipeline_state {
public:
    ~gles_pipeline() override {
        if (program != 0) glDeleteProgram(program);
    }
    GLuint program = 0;
    render_pipeline_descriptor descriptor;
};

// Compiles the library text with one function's section switched on. Returns 0 on failure, after
// deleting the shader and putting the function's name and the log into error if the caller gave
// one.
GLuint compile(GLenum stage, const gles_function& f, std::string* error) {
    // GLSL wants #version before everything else, so it is added here and the library text must
    // not bring its own. For a function "quad" the second line is "#define quad 1".
    std::string const text = "#version 300 es\n#define " + f.name() + " 1\n" + f.source();
    GLuint const shader = glCreateShader(stage);
    const char* pieces[] = {text.c_str()};
    glShaderSource(shader, 1, pieces, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        if (error) *error = f.name() + ": " + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLenum gl_factor(blend_factor f) {
    switch (f) {
        case blend_factor::zero:
            return GL_ZERO;
        case blend_factor::one:
            return GL_ONE;
        case blend_factor::source_alpha:
            return GL_SRC_ALPHA;
        case blend_factor::one_minus_source_alpha:
            return GL_ONE_MINUS_SRC_ALPHA;
    }
    return GL_ONE;
}

// 0 marks a format that cannot be fed to an attribute; the draw call then disables that attribute.
int components(vertex_format f) {
    switch (f) {
        case vertex_format::float2:
            return 2;
        case vertex_format::float3:
            return 3;
        default:
            return 0;
    }
}

// Turns each setter into GL calls at once, except for vertex buffers, which wait for the draw
// because their use depends on the pipeline's layout. The shared pointers keep the pipeline,
// vertex buffers and textures alive while the encoder may still draw with them.
class gles_encoder : public render_command_encoder {
public:
    // Expects the context to be current and the target to be a gles_texture;
    // new_render_command_encoder sees to both.
    gles_encoder(std::shared_ptr<context> c, GLuint vertex_array, const render_pass_descriptor& pass)
        : context_(std::move(c)), vertex_array_(vertex_array) {
        auto target = std::dynamic_pointer_cast<gles_texture>(pass.color_attachments[0].target);
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
        glViewport(0, 0, static_cast<GLsizei>(target->width()), static_cast<GLsizei>(target->height()));
        glDisable(GL_DEPTH_TEST);
        // glClear obeys the scissor test, so it has to be off for the clear to reach the whole
        // target.
        glDisable(GL_SCISSOR_TEST);
        // With another load action the texture keeps its pixels, which for a layer are those of
        // the previous frame, as its texture is reused.
        if (pass.color_attachments[0].load == load_action::clear) {
            auto const& c = pass.color_attachments[0].clear;
            glClearColor(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                         static_cast<float>(c.alpha));
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    ~gles_encoder() override {
        // GL keeps a deleted buffer's storage until the commands that read it are done, so this
        // need not wait for the GPU.
        for (auto const& [index, name] : scratch_) glDeleteBuffers(1, &name);
    }

    void set_render_pipeline_state(const std::shared_ptr<render_pipeline_state>& state) override {
        // A null state or one from another device leaves pipeline_ empty, and draws then do
        // nothing.
        pipeline_ = std::dynamic_pointer_cast<gles_pipeline>(state);
        if (!pipeline_) return;
        glUseProgram(pipeline_->program);
        auto const& c = pipeline_->descriptor.color_attachments[0];
        if (c.blending_enabled) {
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(gl_factor(c.source_rgb_blend_factor), gl_factor(c.destination_rgb_blend_factor),
                                gl_factor(c.source_alpha_blend_factor), gl_factor(c.destination_alpha_blend_factor));
        } else {
            // Blending stays enabled in the context across encoders, so a pipeline without it must
            // turn it off.
            glDisable(GL_BLEND);
        }
    }

    void set_vertex_buffer(const std::shared_ptr<buffer>& b, std::size_t offset, std::size_t index) override {
        // Only noted here and uploaded at the draw, so writes made in between still count. A
        // buffer of another kind is stored as null, and the attributes that use it are disabled.
        vertex_buffers_[index] = {std::dynamic_pointer_cast<gles_buffer>(b), offset};
    }

    void set_vertex_bytes(const void* bytes, std::size_t length, std::size_t index) override {
        // One uniform buffer per index, kept for the encoder's lifetime. A repeated call gives it
        // a new store, so earlier draws keep their values. The uniform binding points are shared
        // with set_fragment_buffer, so vertex bytes and fragment buffers need different indices.
        GLuint& name = scratch_[index];
        if (name == 0) glGenBuffers(1, &name);
        glBindBuffer(GL_UNIFORM_BUFFER, name);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(length), bytes, GL_STREAM_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), name);
    }

    void set_fragment_buffer(const std::shared_ptr<buffer>& b, std::size_t offset, std::size_t index) override {
        auto g = std::dynamic_pointer_cast<gles_buffer>(b);
        if (!g) return;
        // The contents are sent now, not at the draw, so a later write to the buffer needs another
        // call to reach the shader.
        GLuint const name = g->upload(GL_UNIFORM_BUFFER);
        // Binds from offset to the end of the buffer: 256 bytes with offset 64 leave 192. GL
        // demands an offset that is a multiple of GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT.
        glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), name, static_cast<GLintptr>(offset),
                          static_cast<GLsizeiptr>(g->length() - offset));
    }

    void set_fragment_texture(const std::shared_ptr<texture>& t, std::size_t index) override {
        if (auto g = std::dynamic_pointer_cast<gles_texture>(t)) {
            // The index serves as the texture unit; bind_indices has pointed the sampler whose
            // name ends in the same number at it.
            g->bind_for_sampling(static_cast<GLuint>(index));
            textures_[index] = g;
        }
    }

    void draw_indexed_primitives(primitive_type, std::size_t index_count, index_type type,
                                 const std::shared_ptr<buffer>& indices, std::size_t offset) override {
        if (!pipeline_ || !pipeline_->descriptor.vertex_layout) return;
        // The attribute settings and the index buffer binding are stored in the bound vertex
        // array, so it is bound before either is touched. All encoders of the device share it, so
        // each attribute in the layout is set or disabled anew for every draw.
        glBindVertexArray(vertex_array_);
        auto const& layout = *pipeline_->descriptor.vertex_layout;
        for (GLuint attribute = 0; attribute < layout.attributes.size(); ++attribute) {
            auto const& a = layout.attributes[attribute];
            int const n = components(a.format);
            auto bound = vertex_buffers_.find(a.buffer_index);
            if (n == 0 || bound == vertex_buffers_.end() || !bound->second.first) {
                // A disabled attribute reads a constant value instead of a pointer left by an
                // earlier draw.
                glDisableVertexAttribArray(attribute);
                continue;
            }
            // glVertexAttribPointer takes whichever buffer is bound to GL_ARRAY_BUFFER, so this
            // upload must come right before it.
            bound->second.first->upload(GL_ARRAY_BUFFER);
            auto const stride = static_cast<GLsizei>(layout.layouts[a.buffer_index].stride);
            // With a buffer bound, the pointer argument is a byte offset: a binding at 32 and an
            // attribute at 8 start reading at byte 40.
            glVertexAttribPointer(attribute, n, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(bound->second.second + a.offset));
            glEnableVertexAttribArray(attribute);
        }
        auto g = std::dynamic_pointer_cast<gles_buffer>(indices);
        if (!g) return;
        g->upload(GL_ELEMENT_ARRAY_BUFFER);
        // The offset counts bytes, not indices: 12 with uint16 skips the first 6 indices.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_count),
                       type == index_type::uint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(offset));
        glBindVertexArray(0);
    }

    void end_encoding() override {}

private:
    std::shared_ptr<context> context_;
    GLuint vertex_array_;
    std::shared_ptr<gles_pipeline> pipeline_;
    std::map<std::size_t, std::pair<std::shared_ptr<gles_buffer>, std::size_t>> vertex_buffers_;
    std::map<std::size_t, GLuint> scratch_;
    std::map<std::size_t, std::shared_ptr<gles_texture>> textures_;
};

class gles_drawable : public drawable {
public:
    gles_drawable(std::shared_ptr<gles_texture> target, frame_target& sink) : target_(std::move(target)), sink_(sink) {}
    std::shared_ptr<texture> target() const override { return target_; }

    // Reads the rendered pixels back into the frame target.
    void show(const context& c) {
        auto const w = static_cast<int>(target_->width());
        auto const h = static_cast<int>(target_->height());
        frame_pixels p = sink_.begin_frame(w, h);
        if (p.data == nullptr) return;
        glBindFramebuffer(GL_FRAMEBUFFER, target_->framebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // As with uploads, the length is in pixels: a stride of 1024 bytes is 256. Rows then land
        // where the frame target expects them, and the reset below keeps the setting from
        // affecting other reads.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(p.stride / 4));
        // Reading into main memory makes GL finish the drawing to this framebuffer first, so the
        // pixels are complete when the call returns.
        glReadPixels(0, 0, w, h, c.read_bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, p.data);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (!c.read_bgra) {
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = p.data + static_cast<std::size_t>(y) * p.stride;
                // RGBA becomes BGRA by exchanging bytes 0 and 2 of each pixel: 10 20 30 40 turns
                // into 30 20 10 40.
                for (int x = 0; x < w; ++x) std::swap(row[4 * x], row[4 * x + 2]);
            }
        }
        // GL's first row is the bottom one.
        sink_.end_frame(true);
    }

private:
    std::shared_ptr<gles_texture> target_;
    frame_target& sink_;
};

class gles_command_buffer : public command_buffer {
public:
    gles_command_buffer(std::shared_ptr<context> c, GLuint vertex_array)
        : context_(std::move(c)), vertex_array_(vertex_array) {}

    void add_completed_handler(std::function<void()> handler) override { handlers_.push_back(std::move(handler)); }

    std::shared_ptr<gpu::render_command_encoder> new_render_command_encoder(const render_pass_descriptor& pass) override {
        // The encoder uses the target without testing it, so a missing or foreign texture is
        // turned away here.
        if (!std::dynamic_pointer_cast<gles_texture>(pass.color_attachments[0].target)) return nullptr;
        // The encoder's constructor already issues GL calls.
        context_->make_current();
        return std::make_shared<gles_encoder>(context_, vertex_array_, pass);
    }

    void present(const std::shared_ptr<drawable>& d) override {
        // Only remembered here; the pixels are read at commit, so draws encoded after present
        // still reach the frame. Drawables of another kind are ignored.
        if (auto g = std::dynamic_pointer_cast<gles_drawable>(d)) presented_.push_back(g);
    }

    // Delivers the frames, waits for the GPU and then runs the handlers on the calling thread, so
    // a handler finds the frame already handed over.
    void commit() override {
        context_->make_current();
        GLsync const fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        for (auto const& d : presented_) d->show(*context_);
        if (fence != nullptr) {
            // The flush bit makes sure that the fence is sent to the GPU; without it a wait with
            // no time limit could last forever.
            glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
            glDeleteSync(fence);
        }
        presented_.clear();
        // Emptying the member first lets a handler add handlers or commit again without disturbing
        // the loop, and a second commit does not repeat the old ones.
        auto handlers = std::move(handlers_);
        handlers_.clear();
        for (auto& h : handlers) h();
    }

private:
    std::shared_ptr<context> context_;
    GLuint vertex_array_;
    std::vector<std::function<void()>> handlers_;
    std::vector<std::shared_ptr<gles_drawable>> presented_;
};

// Holds no commands of its own. As encoders write straight to the one context, work runs in the
// order of encoding, even across queues.
class gles_queue : public command_queue {
public:
    gles_queue(std::shared_ptr<context> c, GLuint vertex_array) : context_(std::move(c)), vertex_array_(vertex_array) {}
    std::shared_ptr<command_buffer> new_command_buffer() override {
        return std::make_shared<gles_command_buffer>(context_, vertex_array_);
    }

private:
    std::shared_ptr<context> context_;
    GLuint vertex_array_;
};

class gles_layer : public layer {
public:
    explicit gles_layer(frame_target& target) : target_(target) {}
    void set_drawable_size(int width, int height) override {
        // Setting the same size again keeps the texture. A real change drops only the layer's hold
        // on it, so a drawable already handed out still has its old texture.
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        texture_.reset();
    }
    std::shared_ptr<drawable> next_drawable() override {
        if (width_ <= 0 || height_ <= 0) return nullptr;
        // All drawables of one size share this texture, so a frame must be committed, and thereby
        // read back, before the next one is drawn over it.
        if (!texture_) texture_ = std::make_shared<gles_texture>(width_, height_, pixel_format::bgra8_unorm);
        return std::make_shared<gles_drawable>(texture_, target_);
    }

private:
    frame_target& target_;
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<gles_texture> texture_;
};

class gles_cache : public texture_cache {
public:
    std::shared_ptr<texture> texture_from_image(const image_buffer& image, pixel_format format, std::size_t width,
                                                std::size_t height, std::size_t plane) override {
        // The image must match the request exactly and hold enough bytes for all its rows, since
        // the upload reads them later without checking: 64 rows of 256 bytes need 16384. A
        // mismatch gives null.
        if (!image.bytes || plane != 0 || format != pixel_format::bgra8_unorm || width != image.width ||
            height != image.height || image.bytes->size() < image.bytes_per_row * image.height) {
            return nullptr;
        }
        return std::make_shared<image_texture>(image);
    }
    void flush() override {}
};

class gles_device : public device {
public:
    // The vertex array is made once here and lent by name to queues, command buffers and encoders;
    // making it needs the current context.
    explicit gles_device(std::shared_ptr<context> c) : context_(std::move(c)) {
        context_->make_current();
        glGenVertexArrays(1, &vertex_array_);
    }

    std::string name() const override { return context_->renderer; }
    bool is_headless() const override { return false; }

    std::shared_ptr<command_queue> new_command_queue() override {
        return std::make_shared<gles_queue>(context_, vertex_array_);
    }

    std::shared_ptr<buffer> new_buffer(std::size_t length) override { return std::make_shared<gles_buffer>(length); }

    std::shared_ptr<buffer> new_buffer(const void* bytes, std::size_t length) override {
        auto b = std::make_shared<gles_buffer>(length);
        std::memcpy(b->contents(), bytes, length);
        return b;
    }

    std::shared_ptr<texture> new_texture(const texture_descriptor& d) override {
        // GL refuses storage with a zero side, and gles_texture always allocates four 8-bit
        // channels, so other requests are turned down before an object exists.
        if (d.width == 0 || d.height == 0 || d.format != pixel_format::bgra8_unorm) return nullptr;
        context_->make_current();
        return std::make_shared<gles_texture>(d.width, d.height, d.format);
    }

    std::shared_ptr<library> new_library(const std::string& source, std::string* error) override {
        if (source.empty()) {
            if (error) *error = "empty shader text";
            return nullptr;
        }
        return std::make_shared<gles_library>(source);
    }

    std::shared_ptr<render_pipeline_state> new_render_pipeline_state(const render_pipeline_descriptor& d,
                                                                     std::string* error) override {
        // The casts give null both for a missing function and for one from another device, so one
        // test covers the two.
        auto vertex = std::dynamic_pointer_cast<gles_function>(d.vertex_function);
        auto fragment = std::dynamic_pointer_cast<gles_function>(d.fragment_function);
        if (!vertex || !fragment) {
            if (error) *error = "missing shader function";
            return nullptr;
        }
        context_->make_current();
        GLuint const vs = compile(GL_VERTEX_SHADER, *vertex, error);
        if (vs == 0) return nullptr;
        GLuint const fs = compile(GL_FRAGMENT_SHADER, *fragment, error);
        if (fs == 0) {
            glDeleteShader(vs);
            return nullptr;
        }
        auto p = std::make_shared<gles_pipeline>();
        p->descriptor = d;
        p->program = glCreateProgram();
        glAttachShader(p->program, vs);
        glAttachShader(p->program, fs);
        glLinkProgram(p->program);
        // Attached shaders are only marked for deletion and go away together with the program.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = GL_FALSE;
        glGetProgramiv(p->program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[2048] = {};
            glGetProgramInfoLog(p->program, sizeof log, nullptr, log);
            if (error) *error = std::string("link: ") + log;
            // Dropping p deletes the program through its destructor.
            return nullptr;
        }
        // Done once after linking, because the program remembers block bindings and sampler units.
        // GLSL ES 3.00 has no way to write them in the shader text.
        bind_indices(p->program);
        return p;
    }

    std::unique_ptr<layer> new_layer(frame_target& target) override { return std::make_unique<gles_layer>(target); }

    std::shared_ptr<texture_cache> new_texture_cache() override { return std::make_shared<gles_cache>(); }

private:
    // Uniform blocks to the buffer index their name ends in, samplers to
    // their texture index.
    static void bind_indices(GLuint program) {
        GLint blocks = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        for (GLint i = 0; i < blocks; ++i) {
            char name[256] = {};
            glGetActiveUniformBlockName(program, static_cast<GLuint>(i), sizeof name, nullptr, name);
            // i is GL's own numbering of the blocks and says nothing about buffers; the name does.
            // A block "params_1" is bound to point 1, and one without a number keeps GL's default
            // of 0.
            int const index = trailing_index(name);
            if (index >= 0) glUniformBlockBinding(program, static_cast<GLuint>(i), static_cast<GLuint>(index));
        }
        // glUniform1i acts on the program in use, so this one must be selected before the samplers
        // are set.
        glUseProgram(program);
        GLint uniforms = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
        for (GLint i = 0; i < uniforms; ++i) {
            char name[256] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
            // The list of active uniforms also holds members of uniform blocks and plain values;
            // only 2D samplers take a texture unit.
            if (type != GL_SAMPLER_2D) continue;
            int const index = trailing_index(name);
            if (index >= 0) glUniform1i(glGetUniformLocation(program, name), index);
        }
        glUseProgram(0);
    }

    std::shared_ptr<context> context_;
    GLuint vertex_array_ = 0;
};

class gles_provider : public device_provider {
public:
    std::vector<std::shared_ptr<device>> all_devices() override {
        // Concurrent first calls make a single device. A failure is not tried again: make_context
        // reports it by returning null, which call_once counts as done, so later calls return an
        // empty list too. The first call makes the context current on its own thread, so it
        // belongs on the thread that will use the device.
        std::call_once(once_, [this] {
            if (auto c = make_context()) device_ = std::make_shared<gles_device>(c);
        });
        if (!device_) return {};
        return {device_};
    }

private:
    std::once_flag once_;
    std::shared_ptr<device> device_;
};

}  // namespace

// Makes no GL or EGL call; the context waits for the first all_devices.
std::unique_ptr<device_provider> make_gles_provider() { return std::make_unique<gles_provider>(); }

}  // namespace hvx::platform::gpu
