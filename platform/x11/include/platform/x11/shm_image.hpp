// An image in a shared-memory segment that the X server reads from and
// writes into (MIT-SHM), for pictures too large to send through the socket
// at every frame.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "platform/x11/display.hpp"

namespace hvx::platform::x11 {

// The image, attached to the server; null when the server or the system
// offers no shared memory (the caller then sends images of its own memory).
// The segment is marked for removal at once, so that it goes away with the
// last process that detaches it, also when this one ends abruptly.
XImage* create_shm_image(display& connection, Visual* visual, int depth, int width, int height,
                         XShmSegmentInfo& segment);
// Detaches and frees an image of create_shm_image.
void destroy_shm_image(display& connection, XImage* image, XShmSegmentInfo& segment);

}  // namespace hvx::platform::x11
