// The magnifier effect with its live screen capture; see PFMagnifierMetal.h.
#include "macos/FeaturesMetal/PFMagnifierMetal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "macos/Metal/PFEffectData.h"
#include "macos/Metal/PFShaders.h"
#include "macos/PFDesktop.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

namespace capture = platform::screen_capture;
using util::presentation_helper_osx;

// ---- view ----

PFMagnifierViewMetal::PFMagnifierViewMetal(PFRect frame, std::shared_ptr<gpu::device> device)
    : PFFeatureViewMetal(frame, std::move(device)) {
    setColorPixelFormat(gpu::pixel_format::bgra8_unorm);
    PFLog("PFMagnifierViewMetal initWithFrame:device, self: %s !!!", PFDescribe("PFMagnifierViewMetal", this).c_str());
}

// ---- view controller ----

PFMagnifierViewMetalController::PFMagnifierViewMetalController(std::shared_ptr<gpu::device> device,
                                                               PFMetalRect currentScreen, const PFStillImage* still,
                                                               std::uint64_t bufferWidth)
    : PFFeatureViewMetalController(std::move(device)), bufferWidth_(bufferWidth) {
    initFrameCycle(kUniformSize);
    pipelineState_ = buildPipelineWithDevice(device_);
    // Needs device_ from the base constructor. The pixels are copied into the texture here, so the
    // still image need not outlive this call.
    magnifierTexture_ = setupModelImage(currentScreen, still, bufferWidth);
}

PFMagnifierViewMetalController::~PFMagnifierViewMetalController() {
    PFLog("PFMagnifierViewMetalController dealloc, self: %s !!!",
          PFDescribe("PFMagnifierViewMetalController", this).c_str());
    if (mMetalDataPtr != nullptr) magnifierCleanup(mMetalDataPtr);
    magnifierTexture_.reset();
}

std::shared_ptr<gpu::library> PFMagnifierViewMetalController::createLibraryWithDevice(
    const std::shared_ptr<gpu::device>& device, std::string* error) {
    if (!device) return nullptr;
    return device->new_library(kPFMagnifierShaderSource, error);
}

std::shared_ptr<gpu::render_pipeline_state> PFMagnifierViewMetalController::buildPipelineWithDevice(
    const std::shared_ptr<gpu::device>& device) {
    if (!device) {
        PFLog("Pipeline descriptor is not created");
        return nullptr;
    }
    std::string error;
    // Blending is off, unlike for the laser: what the fragment function returns replaces the
    // drawable's pixels.
    auto state = buildPipeline(device, createLibraryWithDevice(device, &error), "magnifierVertexShader",
                               "magnifierFragmentShader", false, &error);
    if (!state) PFLog("buildRenderPipelineWithDevice error: %s", error.c_str());
    return state;
}

std::shared_ptr<gpu::texture> PFMagnifierViewMetalController::setupModelImage(PFMetalRect screen,
                                                                             const PFStillImage* still,
                                                                             std::uint64_t bufferWidth) {
    // Without a still image there is no starting texture, and drawFrame is given null until a live
    // frame has arrived.
    if (still == nullptr || !device_) return nullptr;
    float w = screen.width;
    float h = screen.height;
    // currentScreen() doubles its size when any screen is high-density, even for a screen that is
    // not. A 1920-pixel image against a rectangle of 3840 gives exactly 2, so the texture is made
    // 1920 wide. The zero test guards the division.
    if (bufferWidth != 0 && w / static_cast<float>(bufferWidth) == 2.0f) {
        w /= 2;
        h /= 2;
    }
    gpu::texture_descriptor d;
    d.format = gpu::pixel_format::bgra8_unorm;
    d.width = static_cast<std::size_t>(w);
    d.height = static_cast<std::size_t>(h);
    auto texture = device_->new_texture(d);
    if (!texture) return nullptr;
    // The image's rows are bufferWidth pixels long; a rectangle that does not
    // match the image (other than by the factor 2 above) gets what the image
    // holds and no more.
    gpu::region r;
    r.width = std::min<std::size_t>(d.width, still->width);
    r.height = std::min<std::size_t>(d.height, still->height);
    // The row length assumes pixels without gaps between rows, which is how grabScreen packs them.
    if (r.width > 0 && r.height > 0) texture->replace_region(r, 0, still->bytes.data(), still->width * 4);
    return texture;
}

void PFMagnifierViewMetalController::setupMetal(PFFeatureViewMetal& view) {
    if (mMetalDataPtr == nullptr) return;
    PFMetalRect const r = view.currentScreen();
    // Fills the model from the screen rectangle, the image width and both colours, so these must
    // be set by now. makeModelBuffers below copies the result and has to follow.
    magnifierDataInitialize(mMetalDataPtr, r, bufferWidth_, PFPackColor(innerColor_.red, innerColor_.green, innerColor_.blue),
                            PFPackColor(outerColor_.red, outerColor_.green, outerColor_.blue));
    for (auto const& s : PFScreens()) {
        if (s.scale > 1.0) metalData_.retina = 1;
    }
    makeModelBuffers();
}

void PFMagnifierViewMetalController::prepareMelatDrawViewData(PFMetalPoint_ center, double radius) {
    // Both sides are cast before dividing, as an integer division would turn 1920 / 1080 into 1.
    float const a = static_cast<float>(metalData_.viewWidth) / static_cast<float>(metalData_.viewHeight);
    float const limit[2] = {200.0f * a, 200.0f};
    float clamped[2] = {center.x, center.y};
    for (int k = 0; k < 2; ++k) {
        // Clamps each axis and keeps its sign, since a value divided by its magnitude is 1 or -1.
        // In a 1920 by 1080 view the limits are about 355.6 and 200, so a centre of (400, 50)
        // becomes (355.6, 50). Zero never exceeds the limit and so never reaches the division.
        if (limit[k] < std::fabs(clamped[k])) clamped[k] = clamped[k] / std::fabs(clamped[k]) * limit[k];
    }
    // The camera stands at half the laser's distance, so the plane appears twice as large. The
    // translation is half the clamped centre, (177.8, 25) in the example above, and the two halves
    // belong together: another distance needs another factor.
    setupScene(PFMetalPoint_{clamped[0] * 0.5f, clamped[1] * 0.5f}, -100.0f);
    std::uint32_t const m = std::min(metalData_.viewWidth, metalData_.viewHeight);
    // The smaller side is doubled when the retina flag is off, so the ring does not depend on
    // density. A side of 1080 without the flag and one of 2160 with it both give n = 2160 and a
    // ring of about 0.69.
    float const f = metalData_.retina != 0 ? 1.0f : 2.0f;
    int const n = static_cast<int>(static_cast<float>(m) * f);
    float const ring = 7.5f / static_cast<float>(n) * 200.0f;
    gpu::buffer& b = advanceUniformBuffer();
    // The lens itself uses the unclamped centre, so it can follow the pointer beyond the camera's
    // limits.
    PFWriteFloats(b, 0, {static_cast<float>(radius), ring, -center.x, center.y});
    // The three buffers are reused in turn, so these bytes are written on each frame as well
    // instead of relying on what an earlier one left. Together the writes cover 64 bytes.
    PFWriteFloats(b, 16, {0, 0, 0, 0});
    PFWriteFloats(b, 32,
                  {static_cast<float>(outerColor_.red), static_cast<float>(outerColor_.green),
                   static_cast<float>(outerColor_.blue), 1.0f});
    PFWriteFloats(b, 48,
                  {static_cast<float>(innerColor_.red), static_cast<float>(innerColor_.green),
                   static_cast<float>(innerColor_.blue), 1.0f});
}

void PFMagnifierViewMetalController::drawInMTKView(PFFeatureViewMetal& view) {
    // The texture is read anew for each frame, and failures are logged here, unlike for the laser.
    drawFrame(
        view, [this](PFMetalPoint_ c, double r) { prepareMelatDrawViewData(c, r); }, magnifierTexture_, true);
}

// ---- window controller ----

PFMagnifierWindowControllerMetal::PFMagnifierWindowControllerMetal(std::shared_ptr<PFOverlayWindow> window)
    : PFFeatureWindowControllerMetal(std::move(window)) {}

PFMagnifierWindowControllerMetal::~PFMagnifierWindowControllerMetal() {
    PFLog("PFMagnifierWindowControllerMetal dealloc, self: %s !!!",
          PFDescribe("PFMagnifierWindowControllerMetal", this).c_str());
    // View and controller go first, so that the textures they hold are given up before the cache
    // is flushed.
    featureView_.reset();
    featureViewController_.reset();
    if (_textureCache) {
        _textureCache->flush();
        _textureCache.reset();
    }
}

std::shared_ptr<PFMagnifierWindowControllerMetal> PFMagnifierWindowControllerMetal::self() {
    // The base class owns shared_from_this, hence the cast. It works only while a shared pointer
    // owns the object, so neither the constructor nor the destructor may call it.
    return std::static_pointer_cast<PFMagnifierWindowControllerMetal>(shared_from_this());
}

std::shared_ptr<PFMagnifierWindowControllerMetal> PFMagnifierWindowControllerMetal::initWithWindow(
    std::shared_ptr<PFOverlayWindow> window, double diameter, PFPoint position, const util::color& innerColor,
    const util::color& outerColor) {
    auto wc = std::make_shared<PFMagnifierWindowControllerMetal>(std::move(window));
    std::optional<PFStillImage> still;
    PFRect const frame = wc->window()->frame();
    for (auto const& s : PFScreens()) {
        // The screen is found by its frame origin. If none matches, there is no still image and
        // the screen number stays at its initial value.
        if (s.frame.x == frame.x && s.frame.y == frame.y) {
            wc->_screenID = static_cast<std::uint32_t>(s.number);
            // Also sets bufferWidth_, which is handed to the view controller below, so the grab
            // has to come before that.
            still = wc->grabScreen(wc->_screenID);
            break;
        }
    }
    auto device = currentDefaultMetalDevice();
    if (!device) {
        PFLog("Metal is not supported on this device.");
    } else {
        auto view = std::make_shared<PFMagnifierViewMetal>(frame, device);
        view->setAlphaValue(0);
        view->setEnableSetNeedsDisplay(true);
        view->setPaused(true);
        // The pointer into the local optional is used only during construction.
        auto controller = std::make_shared<PFMagnifierViewMetalController>(device, view->currentScreen(),
                                                                           still ? &*still : nullptr, wc->bufferWidth_);
        wc->installView(view, controller, diameter, position, [&] {
            controller->setInnerColor(presentation_helper_osx::rgb_space_color(innerColor));
            controller->setOuterColor(presentation_helper_osx::rgb_space_color(outerColor));
        });
        // Seen at once: the magnifier needs no fade-in.
        view->setAlphaValue(1.0);
        view->setNeedsDisplay(true);
        wc->_textureCache = device->new_texture_cache();
        // Live frames become textures through the cache, so there is no point in capturing without
        // one. The still image then remains the lens content.
        if (wc->_textureCache) wc->startScreenCapture();
    }
    PFLog("PFMagnifierWindowControllerMetal initWithWindow:diameter:position:color, self: %s !!!",
          PFDescribe("PFMagnifierWindowControllerMetal", wc.get()).c_str());
    return wc;
}

std::optional<PFStillImage> PFMagnifierWindowControllerMetal::grabScreen(std::uint32_t displayId) {
    auto* service = PFCurrentDesktop().capture;
    if (service == nullptr) return std::nullopt;
    auto image = service->display_image(displayId);
    if (!image || !image->bytes) return std::nullopt;
    // Width in pixels, not the source's row length, which may include padding.
    bufferWidth_ = image->width;
    std::size_t const rowBytes = bufferWidth_ * 4;
    PFStillImage still;
    still.width = image->width;
    still.height = image->height;
    // Zero-filled first, so rows that a short source cannot supply stay zero.
    still.bytes.assign(rowBytes * image->height, 0);
    auto const& source = *image->bytes;
    // One copy is enough only when the source rows have no padding and all of them are present.
    if (image->bytes_per_row == rowBytes && source.size() >= rowBytes * image->height) {
        std::memcpy(still.bytes.data(), source.data(), rowBytes * image->height);
    } else {
        for (std::size_t y = 0; y < image->height; ++y) {
            // Source and target rows drift apart when the source is padded. With 400 bytes of
            // pixels in rows of 448, row 2 is read from byte 896 and written at byte 800.
            std::size_t const from = y * image->bytes_per_row;
            // Stops at the first row that would run past the end of the source.
            if (from + rowBytes > source.size()) break;
            std::memcpy(still.bytes.data() + y * rowBytes, source.data() + from, rowBytes);
        }
    }
    return still;
}

void PFMagnifierWindowControllerMetal::fadeOut(std::function<void()> completion) {
    // Capture ends before the fade starts, so the fade runs without new frames being requested.
    // The stop is final: startScreenCapture gives up once the flag is set.
    stopScreenCapture();
    PFFeatureWindowControllerMetal::fadeOut(std::move(completion));
}

void PFMagnifierWindowControllerMetal::interrupt(std::function<void()> completion) {
    // An interrupted effect needs the same stop. After an earlier fadeOut this call does nothing,
    // as the flag is already set.
    stopScreenCapture();
    PFFeatureWindowControllerMetal::interrupt(std::move(completion));
}

void PFMagnifierWindowControllerMetal::startScreenCapture() {
    auto* service = PFCurrentDesktop().capture;
    if (service == nullptr) return;
    auto me = self();
    // The lens window's number, read here on the main thread.
    std::uint64_t const number = window_ ? window_->windowNumber() : 0;
    // The reply may come later and on another thread. The strong reference keeps the window
    // controller alive until then, and the service pointer must stay valid as well.
    service->get_shareable_content([me, number, service](std::optional<capture::shareable_content> content,
                                                         const std::string& error) {
        if (!error.empty() || !content) return;
        std::lock_guard lock(me->_captureStateMutex);
        // The effect may have ended while the content list was being fetched. Flag and stream are
        // both handled under the lock, so either the stop is seen here or stopScreenCapture sees
        // the stream.
        if (me->_stopRequested) return;
        auto shown = std::find_if(content->displays.begin(), content->displays.end(),
                                  [&](const capture::display& d) { return d.id == me->_screenID; });
        if (shown == content->displays.end()) return;
        capture::content_filter filter;
        filter.shown = *shown;
        // Leaves the lens window out of the capture, which would otherwise show the lens within
        // itself. Zero stands for no window number, and then nothing is excluded.
        if (number != 0) {
            for (auto const& w : content->windows) {
                if (w.id == number) filter.excluded.push_back(w);
            }
        }
        double scale = 1.0;
        for (auto const& s : PFScreens()) {
            if (s.number == me->_screenID) {
                scale = s.scale;
                break;
            }
        }
        capture::stream_configuration config;
        config.shows_cursor = false;
        // The display size is multiplied by the screen's scale to get pixels: 1440 by 900 at scale
        // 2 is captured at 2880 by 1800. A screen missing from the list counts as scale 1.
        config.width = static_cast<int>(shown->width * scale);
        config.height = static_cast<int>(scale * shown->height);
        config.pixel_format = capture::pixel_format_bgra;
        // In seconds, so at most 30 frames arrive per second.
        config.minimum_frame_interval = 1.0 / 30.0;
        me->stream_ = service->make_stream(filter, config);
        if (!me->stream_) return;
        me->_screenCaptureQueue = std::make_shared<PFSerialQueue>();
        // The stream's callback holds the queue weakly. Once stopScreenCapture has dropped the
        // queue, late blocks are discarded instead of keeping it alive.
        std::weak_ptr<PFSerialQueue> weak_queue = me->_screenCaptureQueue;
        capture::queue on = [weak_queue](std::function<void()> block) {
            if (auto q = weak_queue.lock()) q->async(std::move(block));
        };
        std::string add_error;
        // Capture starts only when the output was accepted. On failure stream_ stays set, and the
        // later stop clears it.
        if (me->stream_->add_output(me, capture::output_type::screen, on, &add_error)) {
            me->stream_->start_capture([](const std::string&) {});
        }
    });
}

void PFMagnifierWindowControllerMetal::stopScreenCapture() {
    std::lock_guard lock(_captureStateMutex);
    // Makes repeated stops harmless, for example a fadeOut followed by an interrupt.
    if (_stopRequested) return;
    _stopRequested = true;
    // With no stream yet, the flag alone is enough: a pending content reply finds it and makes
    // none.
    if (!stream_) return;
    auto me = self();
    // Teardown waits until the stream reports that it has stopped. The strong reference keeps this
    // object alive until that is done.
    stream_->stop_capture([me](const std::string&) {
        // Declared outside the inner block so that the queue outlives the lock.
        std::shared_ptr<PFSerialQueue> queue;
        {
            std::lock_guard lock(me->_captureStateMutex);
            // Drops the last frame still waiting for the main queue, so it is not shown after the
            // stop.
            me->cancelPendingMagnifierUpdate();
            if (me->stream_) {
                std::string error;
                me->stream_->remove_output(me, capture::output_type::screen, &error);
            }
            me->stream_.reset();
            queue = std::move(me->_screenCaptureQueue);
        }
        // Ended outside the lock: a frame on the queue may be waiting for it.
        queue.reset();
    });
}

void PFMagnifierWindowControllerMetal::cancelPendingMagnifierUpdate() {
    // Two callers already hold this lock when they get here, so the mutex must be one that the
    // same thread can lock again.
    std::lock_guard lock(_captureStateMutex);
    if (_pendingMagnifierUpdateBlock) {
        // The block is only flagged, not taken off the main queue. It still runs there, finds the
        // flag and returns.
        _pendingMagnifierUpdateBlock->cancel();
        _pendingMagnifierUpdateBlock.reset();
    }
}

void PFMagnifierWindowControllerMetal::did_output_sample_buffer(const capture::sample_buffer& sample,
                                                                capture::output_type type) {
    if (type != capture::output_type::screen || !sample.image || !sample.image->bytes) return;
    auto const& image = *sample.image;
    if (!_textureCache) return;
    gpu::image_buffer buffer{image.bytes, image.width, image.height, image.bytes_per_row, gpu::pixel_format::bgra8_unorm};
    auto texture = _textureCache->texture_from_image(buffer, gpu::pixel_format::bgra8_unorm, image.width,
                                                     image.height, 0);
    if (!texture) return;
    // Only the newest frame is worth drawing. If three arrive while the main thread is busy, the
    // first two are cancelled and only the third reaches the view.
    auto block = std::make_shared<PFCancellableBlock>();
    {
        // Cancelling the old block and storing the new one happen under one lock, so a stop cannot
        // come in between and miss either.
        std::lock_guard lock(_captureStateMutex);
        cancelPendingMagnifierUpdate();
        _pendingMagnifierUpdateBlock = block;
    }
    // A weak reference, so a frame waiting on the main queue does not prolong the life of a closed
    // effect.
    std::weak_ptr<PFMagnifierWindowControllerMetal> weak = self();
    PFMainQueueGet().async([block, texture, weak] {
        if (block->isCancelled()) return;
        auto me = weak.lock();
        if (!me) return;
        auto controller = std::dynamic_pointer_cast<PFMagnifierViewMetalController>(me->featureViewController());
        if (!controller) return;
        // The texture changes on the main queue, where the view is also marked. The mark is needed
        // because the paused view does not draw by itself.
        controller->updateMagnifierImage(texture);
        if (me->featureView()) me->featureView()->setNeedsDisplay(true);
    });
}

std::shared_ptr<capture::stream> PFMagnifierWindowControllerMetal::stream() {
    // The pointer is copied under the lock, so the caller's stream stays valid even if a stop
    // clears the member right after.
    std::lock_guard lock(_captureStateMutex);
    return stream_;
}

bool PFMagnifierWindowControllerMetal::stopRequested() {
    std::lock_guard lock(_captureStateMutex);
    return _stopRequested;
}

// ---- effect controller ----

std::shared_ptr<PFMagnifierControllerMetal> PFMagnifierControllerMetal::initWithDiameter(double diameter,
                                                                                        PFPoint position,
                                                                                        const util::color& innerColor,
                                                                                        const util::color& outerColor) {
    auto controller = std::make_shared<PFMagnifierControllerMetal>(diameter);
    for (auto const& s : PFScreens()) {
        auto window = PFOverlayWindow::initWithContentRect(s.frame, 0, 2, true);
        prepareScreenWindow(*window, s);
        // Each screen gets its own window, still image and capture stream, all starting from the
        // same position and colours.
        controller->featureWindowControllers_.push_back(
            PFMagnifierWindowControllerMetal::initWithWindow(window, diameter, position, innerColor, outerColor));
    }
    PFLog("PFMagnifierControllerMetal initWithDiameter:position:color, self: %s !!!",
          PFDescribe("PFMagnifierControllerMetal", controller.get()).c_str());
    return controller;
}

PFMagnifierControllerMetal::~PFMagnifierControllerMetal() {
    PFLog("PFMagnifierControllerMetal dealloc, self: %s !!!", PFDescribe("PFMagnifierControllerMetal", this).c_str());
    // closeWindows runs the callback ahead of each window controller's closing, while its window
    // can still be named in the log.
    closeWindows([](PFFeatureWindowControllerMetal& wc) {
        PFLog("PFMagnifierControllerMetal dealloc, window: %s !!!",
              PFDescribe("PFOverlayWindow", wc.window().get()).c_str());
    });
    PFLog("!!!");
}

void PFMagnifierControllerMetal::updateAppearanceWithDiameter(double diameter, const util::color& innerColor,
                                                              const util::color& outerColor) {
    for (auto const& wc : featureWindowControllers_) {
        auto vc = std::dynamic_pointer_cast<PFMagnifierViewMetalController>(wc->featureViewController());
        // Null for a window controller made without a device, which then has no view to redraw
        // either.
        if (vc) {
            vc->setFeatureDiameter(diameter);
            vc->setInnerColor(presentation_helper_osx::rgb_space_color(innerColor));
            vc->setOuterColor(presentation_helper_osx::rgb_space_color(outerColor));
        }
        if (wc->featureView()) wc->featureView()->setNeedsDisplay(true);
    }
}

}  // namespace hvx::highlights
