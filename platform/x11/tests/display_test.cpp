// Connections against a private Xvfb: the loss of the server while a thread
// reads the connection's events, and shared-memory images.
#include "common/testing/cadro_root_test.h"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/x11/display.hpp"
#include "platform/x11/shm_image.hpp"

namespace {

namespace x11 = hvx::platform::x11;
using namespace std::chrono_literals;

class x11_display : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        // As in every program of the suite: a write to the socket of a server
        // that has gone fails with EPIPE instead of ending the process.
        ::signal(SIGPIPE, SIG_IGN);
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started()) << "Xvfb did not start";
    }
    void TearDown() override {
        session.reset();
        cadro_root_test::TearDown();
    }
    std::unique_ptr<hvx::x11_testing::x_session> session;
};

TEST_F(x11_display, a_connection_whose_server_went_away_while_read_closes) {
    auto connection = x11::display::open();
    ASSERT_NE(connection, nullptr);
    // A window of our own, so that the reader has events to wait for.
    Window const w = XCreateSimpleWindow(connection->get(), connection->root(), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(connection->get(), w, StructureNotifyMask);
    XMapWindow(connection->get(), w);
    ASSERT_TRUE(connection->sync());
    // The reader: events as they come, as the overlay windows' thread reads them.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (!connection->broken()) {
            while (XPending(connection->get()) > 0) {
                XEvent e;
                XNextEvent(connection->get(), &e);
            }
            // and a round trip, as a frame shown waits for the server.
            XSync(connection->get(), False);
            pollfd fd{connection->fd(), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        reading = false;
    });
    session.reset();
    ASSERT_TRUE(hvx::testing::eventually([&] { return !reading.load(); }, 10s)) << "the loss is never seen";
    reader.join();
    EXPECT_FALSE(connection->sync());
    auto closed = std::async(std::launch::async, [&] { connection.reset(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "closing waits for ever";
}

TEST_F(x11_display, a_shared_memory_image_reads_the_servers_pixels) {
    auto connection = x11::display::open();
    ASSERT_NE(connection, nullptr);
    Display* d = connection->get();
    Window const w = XCreateSimpleWindow(d, connection->root(), 0, 0, 64, 32, 0, 0, 0x123456);
    XMapWindow(d, w);
    XSync(d, False);
    XShmSegmentInfo segment{};
    XImage* image = x11::create_shm_image(*connection, DefaultVisual(d, DefaultScreen(d)), 24, 64, 32, segment);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 32);
    ASSERT_TRUE(hvx::testing::eventually([&] {
        return XShmGetImage(d, w, image, 0, 0, AllPlanes) && (XGetPixel(image, 63, 31) & 0xFFFFFF) == 0x123456;
    }));
    x11::destroy_shm_image(*connection, image, segment);
    EXPECT_TRUE(connection->sync());
}

}  // namespace
