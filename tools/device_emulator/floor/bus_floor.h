/* The floor of a device-bus benchmark: a plain C client that sends given requests to an emulated
 * device one at a time, each once the answer to the one before has come, and times them. It
 * shares no code with the suite's bus client: what it costs is the wire, the emulator and the
 * device alone. */
#ifndef CADRO_BUS_FLOOR_H
#define CADRO_BUS_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct bus_floor_run {
  size_t requests; /* timed requests sent */
  size_t ok;       /* their answers by status */
  size_t stalled;
  size_t failed;
  size_t events;   /* events that came on the way (input reports, RFCOMM data, ...) */
  double span_s;   /* from sending the first timed request to sending the last one */
  double total_s;  /* from sending the first timed request to the last one's answer */
};

/* Connects to the bus at `socket_path`, opens a device with `open_request` (a JSON object
 * without "req", such as {"op":"hid_open","device":"dongle"}; tried again for up to
 * `open_wait_ms` while it is refused, for a device that is still rebooting) and sends each of
 * `bodies` (JSON objects without "req" and "handle") with the handle it got, one at a time.
 * The first `untimed` bodies go before the clock starts. Closes the handle with a request of
 * the op `close_op` and the connection. 0 on success, -1 with the reason in `error`. */
int bus_floor_replay(const char* socket_path, const char* open_request, int open_wait_ms, const char* close_op,
                     const char* const* bodies, size_t count, size_t untimed, struct bus_floor_run* run, char* error,
                     size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
