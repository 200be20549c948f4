// Shared-memory images; see shm_image.hpp.
#include "platform/x11/shm_image.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace hvx::platform::x11 {

// Returns null on failure with what was set up undone; on success the caller must keep segment
// until destroy_shm_image.
XImage* create_shm_image(display& connection, Visual* visual, int depth, int width, int height,
                         XShmSegmentInfo& segment) {
    Display* d = connection.get();
    if (!XShmQueryExtension(d)) return nullptr;
    XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return nullptr;
    // The image comes first because its bytes_per_line, padding included, sets the segment's size.
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    segment.shmaddr =
        segment.shmid >= 0 ? static_cast<char*>(shmat(segment.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
        image->data = segment.shmaddr;
        segment.readOnly = False;
        // Clears errors from earlier requests, so that the sync below judges the attach alone.
        connection.sync();
        XShmAttach(d, &segment);
        // Linux still lets the server attach a segment marked for removal while our mapping keeps
        // it alive.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (connection.sync()) return image;
        shmdt(segment.shmaddr);
    } else if (segment.shmid >= 0) {
        shmctl(segment.shmid, IPC_RMID, nullptr);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
}

void destroy_shm_image(display& connection, XImage* image, XShmSegmentInfo& segment) {
    if (image == nullptr) return;
    XShmDetach(connection.get(), &segment);
    // Waits until the server has handled the detach before the memory is unmapped here.
    XSync(connection.get(), False);
    shmdt(segment.shmaddr);
    // Leaves no pointer to the unmapped memory in the image being destroyed.
    image->data = nullptr;
    XDestroyImage(image);
}

}  // namespace hvx::platform::x11
