// The framework of the graphics-drawn effects; see PFFeatureMetal.h.
#include "macos/FeaturesMetal/PFFeatureMetal.h"

#include <cmath>
#include <cstring>

#include "macos/Metal/PFMetalMath.h"
#include "macos/PFDesktop.h"

namespace hvx::highlights {

// ---- view controller ----

PFFeatureViewMetalController::PFFeatureViewMetalController(std::shared_ptr<gpu::device> device)
    : device_(std::move(device)) {
    // Without a device or a queue mMetalDataPtr is not set here; drawFrame takes a null there as
    // "not ready" and returns before it touches the queue.
    if (device_) commandQueue_ = device_->new_command_queue();
    if (commandQueue_) mMetalDataPtr = &metalData_;
}

PFFeatureViewMetalController::~PFFeatureViewMetalController() = default;

// Builds the matrix that drawFrame sends with the draw call, so it has to run before the frame is
// encoded. It reads viewWidth and viewHeight from metalData_, which must be filled in first with a
// nonzero height.
void PFFeatureViewMetalController::setupScene(PFMetalPoint_ translation, float zoom) {
    float projection[16];
    // With a 90 degree vertical field of view the visible half-height equals the distance. At
    // distance 200 the view therefore spans -200 to 200 vertically, which is the range drawFrame
    // maps the feature centre to. The aspect ratio widens x by the same w / h factor used there.
    mtxLoadPerspective(projection, 90.0f,
                       static_cast<float>(metalData_.viewWidth) / static_cast<float>(metalData_.viewHeight), 5.0f,
                       10000.0f);
    float view[16];
    mtxLoadTranslate(view, translation.x, translation.y, zoom);
    // A half turn about x reverses the signs of y and z. Matrix products depend on order, so
    // translation, rotation and projection cannot be swapped freely.
    mtxRotateXApply(view, -180.0f);
    mtxMultiply(modelViewProjectionMatrix_, projection, view);
}

// Returns null when the device or the library is missing, without writing to error; the message
// can come from the final creation call alone. A null pipeline makes drawFrame skip its frames.
std::shared_ptr<gpu::render_pipeline_state> PFFeatureViewMetalController::buildPipeline(
    const std::shared_ptr<gpu::device>& device, const std::shared_ptr<gpu::library>& library,
    const std::string& vertex, const std::string& fragment, bool blend, std::string* error) {
    if (!device) return nullptr;
    gpu::render_pipeline_descriptor d;
    d.color_attachments[0].format = gpu::pixel_format::bgra8_unorm;
    auto layout = std::make_shared<gpu::vertex_descriptor>();
    // Positions, texture coordinates and normals live in three separate buffers, 0 to 2, so each
    // offset is 0 and each stride is one tightly packed element: 3 floats are 12 bytes, 2 floats
    // are 8. The buffer numbers must match the set_vertex_buffer calls in drawFrame.
    layout->attributes[0] = {gpu::vertex_format::float3, 0, 0};
    layout->attributes[1] = {gpu::vertex_format::float2, 0, 1};
    layout->attributes[2] = {gpu::vertex_format::float3, 0, 2};
    layout->layouts[0] = {12, gpu::vertex_step_function::per_vertex, 1};
    layout->layouts[1] = {8, gpu::vertex_step_function::per_vertex, 1};
    layout->layouts[2] = {12, gpu::vertex_step_function::per_vertex, 1};
    d.vertex_layout = layout;
    if (!library) return nullptr;
    d.vertex_function = library->new_function(vertex);
    d.fragment_function = library->new_function(fragment);
    d.color_attachments[0].format = gpu::pixel_format::bgra8_unorm;
    if (blend) {
        auto& c = d.color_attachments[0];
        c.blending_enabled = true;
        c.rgb_blend_operation = gpu::blend_operation::add;
        c.alpha_blend_operation = gpu::blend_operation::add;
        // Source-over blending with colours not yet multiplied by alpha. A fragment of 0.8 with
        // alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
        c.source_rgb_blend_factor = gpu::blend_factor::source_alpha;
        c.source_alpha_blend_factor = gpu::blend_factor::source_alpha;
        c.destination_rgb_blend_factor = gpu::blend_factor::one_minus_source_alpha;
        c.destination_alpha_blend_factor = gpu::blend_factor::one_minus_source_alpha;
    }
    return device->new_render_pipeline_state(d, error);
}

void PFFeatureViewMetalController::initFrameCycle(std::size_t uniformSize) {
    // The count of 3 matches the three uniform buffers: at most three frames are in flight, so a
    // buffer is not rewritten while a queued frame may still read it. Changing the number means
    // changing the modulus in advanceUniformBuffer too.
    dynamicSyncSemaphore_ = std::make_shared<PFSemaphore>(3);
    currentDynamicSyncBufferIndex_ = 0;
    if (!device_) return;
    for (auto& b : dynamicDataBuffers_) b = device_->new_buffer(uniformSize);
}

// Moves to the next uniform buffer, going 0, 1, 2, 0, so the first frame after initFrameCycle uses
// buffer 1. Call it once per frame after drawFrame's wait, which the prepare callback allows,
// because drawFrame then binds the same index. It needs buffers already made by initFrameCycle, as
// the pointer is dereferenced unchecked.
gpu::buffer& PFFeatureViewMetalController::advanceUniformBuffer() {
    currentDynamicSyncBufferIndex_ = static_cast<std::uint8_t>((currentDynamicSyncBufferIndex_ + 1) % 3);
    return *dynamicDataBuffers_[currentDynamicSyncBufferIndex_];
}

// Uploads the model's arrays once, for reuse by later frames. The sizes are passed on as buffer
// lengths, so they are in bytes, not elements, and the indices must be 16-bit because drawFrame
// draws them as uint16. Without a model or a device the buffers stay as they were.
void PFFeatureViewMetalController::makeModelBuffers() {
    ModelMetal_* model = metalData_.model;
    if (model == nullptr || !device_) return;
    vertexBuffer_ = device_->new_buffer(model->positions, model->positionArraySize);
    texcoordBuffer_ = device_->new_buffer(model->texcoords, model->texcoordArraySize);
    normalBuffer_ = device_->new_buffer(model->normals, model->normalArraySize);
    indexBuffer_ = device_->new_buffer(model->elements, model->elementArraySize);
}

void PFFeatureViewMetalController::drawFrame(PFFeatureViewMetal& view,
                                             const std::function<void(PFMetalPoint_, double)>& prepare,
                                             const std::shared_ptr<gpu::texture>& texture, bool log_failures) {
    if (mMetalDataPtr == nullptr || !dynamicSyncSemaphore_) return;
    // The completion handler holds its own reference to the semaphore, so a frame that finishes
    // after this controller is gone, or after initFrameCycle has made a new one, still signals the
    // one it waited on.
    auto semaphore = dynamicSyncSemaphore_;
    semaphore->wait();

    PFPoint const c = featureCenter_;
    auto window = view.window();
    PFPoint const p = convertPointFromDesktop(window.get(), c);
    double const w = view.frame().width;
    double const h = view.frame().height;
    // Maps the centre to scene units, with 0, 0 in the middle and both axes reversed. In a 1600 by
    // 800 view, p = (1200, 200) gives mx = 2 * (-400 / 800) * 200 = -200 and my = (200 / 400) *
    // 200 = 100.
    double const mx = (w / h) * ((w / 2 - p.x) / (w / 2)) * 200;
    double const my = ((h / 2 - p.y) / (h / 2)) * 200;
    bool const inside = view.frame().contains(p);
    // A centre outside this view is passed on with diameter 0 instead of ending the frame here:
    // the frame still has to be drawn to clear what the previous one left on this screen. prepare
    // also runs before the pipeline check, so it must cope with a missing pipeline.
    prepare(PFMetalPoint_{static_cast<float>(mx), static_cast<float>(my)}, inside ? featureDiameter_ : 0.0);

    // A frame that commits nothing gives its slot back itself: the completion
    // handler that normally does runs only for committed command buffers.
    if (!pipelineState_) {
        semaphore->signal();
        return;
    }
    auto commands = commandQueue_->new_command_buffer();
    if (!commands) {
        if (log_failures) PFLog("Command buffer is not created.");
        semaphore->signal();
        return;
    }
    commands->add_completed_handler([semaphore] { semaphore->signal(); });
    auto pass = view.currentRenderPassDescriptor();
    if (!pass) {
        if (log_failures) PFLog("Render pass descriptor is not present.");
        semaphore->signal();
        return;
    }
    // Cleared to full transparency so that the desktop stays visible wherever the effect paints
    // nothing.
    pass->color_attachments[0].clear = gpu::clear_color{0, 0, 0, 0};
    pass->color_attachments[0].load = gpu::load_action::clear;
    auto encoder = commands->new_render_command_encoder(*pass);
    if (!encoder) {
        if (log_failures) PFLog("Render encoder is not created.");
        semaphore->signal();
        return;
    }
    encoder->set_render_pipeline_state(pipelineState_);
    // Slots 0 to 2 follow the vertex layout of buildPipeline, vertex slot 3 takes the matrix and
    // fragment slot 4 the uniforms. The shader functions must use the same numbers.
    encoder->set_vertex_buffer(vertexBuffer_, 0, 0);
    encoder->set_vertex_buffer(texcoordBuffer_, 0, 1);
    encoder->set_vertex_buffer(normalBuffer_, 0, 2);
    encoder->set_vertex_bytes(modelViewProjectionMatrix_, sizeof modelViewProjectionMatrix_, 3);
    encoder->set_fragment_buffer(dynamicDataBuffers_[currentDynamicSyncBufferIndex_], 0, 4);
    if (texture) encoder->set_fragment_texture(texture, 0);
    encoder->draw_indexed_primitives(gpu::primitive_type::triangle, metalData_.numElements, gpu::index_type::uint16,
                                     indexBuffer_, 0);
    encoder->end_encoding();
    // currentDrawable returns the drawable cached when the pass was made, so the image presented
    // is the one just drawn. The present has to be recorded before the commit, after which the
    // command buffer takes no more work.
    commands->present(view.currentDrawable());
    commands->commit();
}

// The offset is in bytes while the values are 4-byte floats: offset 16 with three values fills
// bytes 16 to 27. There is no bounds check, so the caller must keep the write inside the size
// given to initFrameCycle.
void PFWriteFloats(gpu::buffer& b, std::size_t offset, std::initializer_list<float> values) {
    auto* bytes = static_cast<std::uint8_t*>(b.contents()) + offset;
    std::memcpy(bytes, values.begin(), values.size() * sizeof(float));
}

// ---- view ----

PFFeatureViewMetal::PFFeatureViewMetal(PFRect frame, std::shared_ptr<gpu::device> device)
    : PFView(frame), device_(std::move(device)) {
    setWantsLayer(true);
    setLayerOpaque(false);
}

PFFeatureViewMetal::~PFFeatureViewMetal() = default;

void PFFeatureViewMetal::setFeatureViewDelegate(const std::shared_ptr<PFFeatureViewMetalController>& delegate) {
    // featureViewDelegate_ is a weak reference, so the view does not keep its controller alive;
    // the window controller holds the owning pointer. Setting the same delegate again changes
    // nothing.
    if (featureViewDelegate_.lock() == delegate) return;
    featureViewDelegate_ = delegate;
    delegate_.reset();
    delegate_ = delegate;
}

PFMetalRect PFFeatureViewMetal::currentScreen() const {
    bool retina = false;
    PFMetalRect result{0, 0, 0, 0};
    for (auto const& s : PFScreens()) {
        if (s.scale > 1.0) retina = true;
        // The screen is found by exact equality of origins, so the view must carry the screen's
        // own frame origin. Without a match the rectangle stays all zero.
        if (s.frame.x == frame().x && s.frame.y == frame().y) {
            result = PFMetalRect{static_cast<float>(s.frame.x), static_cast<float>(s.frame.y),
                                 static_cast<float>(s.frame.width), static_cast<float>(s.frame.height)};
        }
    }
    if (retina) {
        result.x *= 2;
        result.y *= 2;
        result.width *= 2;
        result.height *= 2;
    }
    return result;
}

// Hands out one drawable per frame: the first call fetches it, later calls return the same one
// until display resets it. The layer is created on first use. If no drawable could be had, the
// next call tries again.
std::shared_ptr<gpu::drawable> PFFeatureViewMetal::currentDrawable() {
    if (drawable_ || !device_) return drawable_;
    auto w = window();
    if (!layer_) layer_ = device_->new_layer(*this);
    double const scale = w ? w->backingScaleFactor() : 1.0;
    // The layer is sized in pixels, the frame in points: 1440 by 900 at scale 2 gives 2880 by
    // 1800. Rounding keeps a fractional scale from losing a pixel to truncation.
    layer_->set_drawable_size(static_cast<int>(std::lround(frame().width * scale)),
                              static_cast<int>(std::lround(frame().height * scale)));
    drawable_ = layer_->next_drawable();
    return drawable_;
}

std::optional<gpu::render_pass_descriptor> PFFeatureViewMetal::currentRenderPassDescriptor() {
    auto d = currentDrawable();
    // drawFrame reads the empty result as a dropped frame and gives its semaphore slot back.
    if (!d) return std::nullopt;
    gpu::render_pass_descriptor pass;
    pass.color_attachments[0].target = d->target();
    pass.color_attachments[0].load = gpu::load_action::clear;
    return pass;
}

void PFFeatureViewMetal::display() {
    // Cleared before drawing, so a redraw requested while the frame is being drawn is not wiped
    // out afterwards.
    PFView::setNeedsDisplay(false);
    // Drawing from here is for on-demand mode, which needs both settings: the view paused and
    // redraws by setNeedsDisplay enabled.
    if (!paused_ || !enableSetNeedsDisplay_) return;
    if (auto d = delegate()) d->drawInMTKView(*this);
    // Releases the frame's drawable, so the next frame fetches a new one instead of drawing into
    // one already presented.
    drawable_.reset();
}

void PFFeatureViewMetal::viewWillMoveToSuperview(PFOverlayWindow* window) {
    // A null window means the view is being taken out, and there is nothing to set up then.
    if (window == nullptr) return;
    if (auto d = featureViewDelegate()) d->setupMetal(*this);
}

gpu::frame_pixels PFFeatureViewMetal::begin_frame(int width, int height) {
    auto w = window();
    // The window's pixels belong to its current content view. A view that has been replaced or has
    // no window gets an empty buffer instead.
    if (!w || w->contentView().get() != this) return {};
    platform::overlay::frame_buffer fb = w->beginContent(width, height);
    return gpu::frame_pixels{fb.data, fb.stride, fb.width, fb.height};
}

void PFFeatureViewMetal::end_frame(bool bottom_up) {
    // Checked again because the content view may have changed since begin_frame; a replaced view
    // must not commit over its successor.
    if (auto w = window(); w && w->contentView().get() == this) w->commitContent(bottom_up);
}

// ---- window controller ----

PFFeatureWindowControllerMetal::PFFeatureWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window)
    : window_(std::move(window)) {}

PFFeatureWindowControllerMetal::~PFFeatureWindowControllerMetal() {
    // closeWindows clears the window pointer first, so this detaches the view just for controllers
    // destroyed by another route.
    if (window_) window_->setContentView(nullptr);
    featureView_.reset();
}

void PFFeatureWindowControllerMetal::fadeIn(std::function<void()> completion) {
    // Fades to alpha_, which installView sets to 1.0, while both ways out go to 0.
    PFAnimateAlpha(featureView_, alpha_, 0.5, std::move(completion));
}

void PFFeatureWindowControllerMetal::fadeOut(std::function<void()> completion) {
    PFAnimateAlpha(featureView_, 0.0, 0.5, std::move(completion));
}

void PFFeatureWindowControllerMetal::interrupt(std::function<void()> completion) {
    // Same target as fadeOut but with a duration of 0, so the view disappears without a fade.
    PFAnimateAlpha(featureView_, 0.0, 0.0, std::move(completion));
}

// Covers the old and the new position, since the old image has to be erased as well. With diameter
// 100 and a move from (200, 200) to (230, 200), the squares start at x = 150 and 180, and their
// union is 130 by 100 at (150, 150).
PFRect PFFeatureWindowControllerMetal::calculateFeatureUpdateRect(PFPoint position) const {
    double const d = featureViewController_ ? featureViewController_->featureDiameter() : 0.0;
    PFRect const before{prevMousePos_.x - d / 2, prevMousePos_.y - d / 2, d, d};
    PFRect const after{position.x - d / 2, position.y - d / 2, d, d};
    return PFRectUnion(before, after);
}

void PFFeatureWindowControllerMetal::moveFeatureAt(PFPoint position) {
    if (featureViewController_) featureViewController_->setFeatureCenter(position);
    // Must come before prevMousePos_ is updated; otherwise both squares would lie at the new
    // position and the old one would not be marked for redraw.
    PFRect r = calculateFeatureUpdateRect(position);
    prevMousePos_ = position;
    // Positions arrive in desktop coordinates but the view is invalidated in window coordinates.
    // Just the origin is converted; width and height are kept as they are.
    PFPoint const origin = convertPointFromDesktop(window_.get(), PFPoint{r.x, r.y});
    r.x = origin.x;
    r.y = origin.y;
    if (featureView_) featureView_->setNeedsDisplayInRect(r);
}

// Picks the first device in the provider's order that is not headless. Null means no usable
// device, and a controller built with it draws nothing.
std::shared_ptr<gpu::device> PFFeatureWindowControllerMetal::currentDefaultMetalDevice() {
    auto* provider = PFCurrentDesktop().gpus;
    if (provider == nullptr) return nullptr;
    for (auto const& d : provider->all_devices()) {
        if (d && !d->is_headless()) return d;
    }
    return nullptr;
}

void PFFeatureWindowControllerMetal::installView(const std::shared_ptr<PFFeatureViewMetal>& view,
                                                 const std::shared_ptr<PFFeatureViewMetalController>& controller,
                                                 double diameter, PFPoint position,
                                                 const std::function<void()>& set_colours) {
    // The delegate, colours, diameter and centre are set before the view enters the window,
    // because viewWillMoveToSuperview looks the delegate up to run setupMetal. prevMousePos_
    // starts at the same position, so the first move does not invalidate an unrelated area.
    view->setFeatureViewDelegate(controller);
    set_colours();
    controller->setFeatureDiameter(diameter);
    controller->setFeatureCenter(position);
    prevMousePos_ = position;
    window_->setContentView(view);
    window_->setIsVisible(true);
    window_->setAcceptsMouseMovedEvents(false);
    window_->setInitialFirstResponder(view);
    featureView_ = view;
    featureViewController_ = controller;
    view->setWantsLayer(true);
    view->setLayerContentsRedrawPolicy(1);
    alpha_ = 1.0;
}

// ---- effect controller ----

PFFeatureControllerMetal::~PFFeatureControllerMetal() { closeWindows(nullptr); }

void PFFeatureControllerMetal::closeWindows(const std::function<void(PFFeatureWindowControllerMetal&)>& before_each) {
    for (auto const& wc : featureWindowControllers_) {
        // The callback runs while the controller still has its window and view, so this is the
        // place for cleanup that needs them.
        if (before_each) before_each(*wc);
        if (auto const& w = wc->window()) {
            w->close();
            w->setContentView(nullptr);
        }
        // Drops the controller's reference before clear destroys it, so its destructor does not
        // touch a window that is already closed.
        wc->setWindow(nullptr);
    }
    featureWindowControllers_.clear();
}

void PFFeatureControllerMetal::fadeIn() {
    PFSetAnimationInProgress(true);
    for (std::size_t i = 0; i < featureWindowControllers_.size(); ++i) {
        bool const last = i + 1 == featureWindowControllers_.size();
        // All windows fade for the same time, so the last one's completion stands for the whole
        // set and clears the flag once.
        featureWindowControllers_[i]->fadeIn(last ? std::function<void()>([] { PFSetAnimationInProgress(false); })
                                                  : nullptr);
    }
}

void PFFeatureControllerMetal::fadeOut(std::function<void()> completion) {
    PFSetAnimationInProgress(true);
    for (std::size_t i = 0; i < featureWindowControllers_.size(); ++i) {
        bool const last = i + 1 == featureWindowControllers_.size();
        std::function<void()> done;
        if (last) {
            done = [completion] {
                // The completion runs while the animation still counts as in progress; interrupt
                // does it the other way round. Code that checks the flag from its completion sees
                // a different value in the two cases.
                if (completion) completion();
                PFSetAnimationInProgress(false);
            };
        }
        featureWindowControllers_[i]->fadeOut(std::move(done));
    }
}

void PFFeatureControllerMetal::interrupt(std::function<void(bool)> completion) {
    for (std::size_t i = 0; i < featureWindowControllers_.size(); ++i) {
        bool const last = i + 1 == featureWindowControllers_.size();
        std::function<void()> done;
        if (last) {
            done = [completion] {
                // The flag is cleared first, which also ends the state set by a fade this call
                // cuts short, so the completion may start a new animation without having its flag
                // reset afterwards.
                PFSetAnimationInProgress(false);
                if (completion) completion(true);
            };
        }
        featureWindowControllers_[i]->interrupt(std::move(done));
    }
}

void PFFeatureControllerMetal::moveFeatureAt(PFPoint position) {
    // Every window gets the move, including those the pointer is not on: the screen it has just
    // left must redraw to remove the effect.
    for (auto const& wc : featureWindowControllers_) wc->moveFeatureAt(position);
}

void PFFeatureControllerMetal::prepareScreenWindow(PFOverlayWindow& window, const platform::screens::screen& screen) {
    window.setFrame(screen.frame, false);
    // The window covers the whole screen, so without this it would take the clicks meant for
    // whatever lies beneath.
    window.setIsTransparentForInput(true);
    window.setReleasedWhenClosed(true);
}

}  // namespace hvx::highlights
