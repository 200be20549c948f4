/* See bus_floor.h. Lines are cut by hand and only the members the client needs are looked for:
 * the floor pays for the wire and the emulator, not for a JSON library. */
#define _GNU_SOURCE
#include "bus_floor.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Replays prepared requests over a Unix stream socket and times them. bus_floor_replay drives the
   run: it connects, waits for the hello line, repeats the open request until a handle comes back,
   then passes each body to exchange, which sends it and reads lines through next_line until the
   matching answer. One struct connection holds the socket and both buffers throughout. A line
   handed out points into the receive buffer, has no terminating zero and stays valid only until
   the next read. */
enum { answer_wait_ms = 10000, max_line = 1 << 20 };

/* The bytes from start up to length have been received but not handed out. Both buffers are kept
   from one request to the next and only ever grow. */
struct connection {
  int fd;
  char* buffer;
  size_t start; /* first byte not handed out yet */
  size_t length;
  size_t capacity;
  char* out;
  size_t out_capacity;
};

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int fail(char* error, size_t size, const char* format, ...) {
  if (error != NULL && size > 0) {
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
  }
  return -1;
}

static int send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    /* MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
       the process. A send may take only part of the data, hence the loop. */
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

/* The next whole line (without its line feed) in *line, *size; 0, or -1 when the connection
 * ended, the wait ran out or a line grew past the bus's limit. */
static int next_line(struct connection* c, const char** line, size_t* size) {
  for (;;) {
    char* begin = c->buffer + c->start;
    char* end = memchr(begin, '\n', c->length - c->start);
    if (end != NULL) {
      *line = begin;
      *size = (size_t)(end - begin);
      c->start += *size + 1;
      return 0;
    }
    /* Reached only when the pending bytes hold no line feed, so the limit applies to an unfinished
       line: 1048576 bytes may wait, one more fails. */
    if (c->length - c->start > max_line) return -1;
    /* Moving the unfinished line to the front reuses the space of lines already handed out, so the
       buffer grows only for long lines. */
    if (c->start > 0) {
      memmove(c->buffer, begin, c->length - c->start);
      c->length -= c->start;
      c->start = 0;
    }
    /* Keeps at least 64 KiB free for recv. With the first capacity of 131072, a partial line of
       more than 65536 bytes doubles it to 262144. */
    if (c->capacity - c->length < 65536) {
      size_t capacity = c->capacity * 2;
      char* grown = realloc(c->buffer, capacity);
      if (grown == NULL) return -1;
      c->buffer = grown;
      c->capacity = capacity;
    }
    struct pollfd p = {c->fd, POLLIN, 0};
    /* The wait starts anew after every piece received, so it bounds the silence between pieces and
       not the time for a whole line. */
    int ready = poll(&p, 1, answer_wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t n = recv(c->fd, c->buffer + c->length, c->capacity - c->length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    c->length += (size_t)n;
  }
}

/* The integer after `"key":` in the line; -1 when there is none. */
static long long member_number(const char* line, size_t size, const char* key) {
  /* The quotes and the colon are part of the pattern, so looking for "re" does not stop at "req". */
  char pattern[64];
  int n = snprintf(pattern, sizeof pattern, "\"%s\":", key);
  const char* at = memmem(line, size, pattern, (size_t)n);
  if (at == NULL) return -1;
  at += n;
  const char* end = line + size;
  /* The digits must follow the colon directly; a space, a string or a negative number counts as no
     value. */
  if (at >= end || *at < '0' || *at > '9') return -1;
  long long value = 0;
  while (at < end && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
  return value;
}

static int has(const char* line, size_t size, const char* text) { return memmem(line, size, text, strlen(text)) != NULL; }

/* Sends {"req":number[,"handle":handle],<members of body>} and reads up to its answer, counting
 * the events on the way; the answer line is left in *answer, *answer_size. */
static int exchange(struct connection* c, long long number, long long handle, const char* body, struct bus_floor_run* run,
                    const char** answer, size_t* answer_size) {
  while (*body == ' ' || *body == '\t') ++body;
  if (*body != '{') return -1;
  ++body;
  while (*body == ' ' || *body == '\t') ++body;
  const size_t body_size = strlen(body);
  /* The 64 spare bytes hold the head, at most 56 characters with two 19-digit numbers, and the
     line feed. */
  const size_t needed = body_size + 64;
  if (c->out_capacity < needed) {
    char* grown = realloc(c->out, needed);
    if (grown == NULL) return -1;
    c->out = grown;
    c->out_capacity = needed;
  }
  /* The head replaces the body's opening brace. With number 3 and handle 7, {"op":"x"} becomes
     {"req":3,"handle":7,"op":"x"}, while {} gets no comma and becomes {"req":3,"handle":7}. */
  int head = handle >= 0 ? snprintf(c->out, c->out_capacity, "{\"req\":%lld,\"handle\":%lld%s", number, handle,
                                    *body == '}' ? "" : ",")
                         : snprintf(c->out, c->out_capacity, "{\"req\":%lld%s", number, *body == '}' ? "" : ",");
  memcpy(c->out + head, body, body_size);
  size_t size = (size_t)head + body_size;
  c->out[size++] = '\n';
  if (send_all(c->fd, c->out, size) != 0) return -1;
  for (;;) {
    const char* line;
    size_t line_size;
    if (next_line(c, &line, &line_size) != 0) return -1;
    /* A line without "re" yields -1, which cannot match because request numbers start at 1. */
    if (member_number(line, line_size, "re") == number) {
      *answer = line;
      *answer_size = line_size;
      return 0;
    }
    if (run != NULL && has(line, line_size, "\"event\":")) ++run->events;
  }
}

int bus_floor_replay(const char* socket_path, const char* open_request, int open_wait_ms, const char* close_op,
                     const char* const* bodies, size_t count, size_t untimed, struct bus_floor_run* run, char* error,
                     size_t error_size) {
  memset(run, 0, sizeof *run);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(socket_path) >= sizeof address.sun_path) return fail(error, error_size, "socket path too long");
  strcpy(address.sun_path, socket_path);
  /* From here on every exit goes through done, which releases the socket and both buffers. The
     capacity must equal the size given to malloc. */
  struct connection c = {socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), malloc(1 << 17), 0, 0, 1 << 17, NULL, 0};
  int result = -1;
  if (c.fd < 0 || c.buffer == NULL) {
    fail(error, error_size, "no socket: %s", strerror(errno));
    goto done;
  }
  if (connect(c.fd, (struct sockaddr*)&address, sizeof address) != 0) {
    fail(error, error_size, "cannot connect to %s: %s", socket_path, strerror(errno));
    goto done;
  }
  const char* line;
  size_t size;
  if (next_line(&c, &line, &size) != 0 || !has(line, size, "\"hello\"")) {
    fail(error, error_size, "no hello from the bus");
    goto done;
  }
  long long number = 0, handle = -1;
  const double open_deadline = now_s() + open_wait_ms / 1000.0;
  for (;;) {
    if (exchange(&c, ++number, -1, open_request, NULL, &line, &size) != 0) {
      fail(error, error_size, "no answer to the open request");
      goto done;
    }
    handle = member_number(line, size, "handle");
    if (has(line, size, "\"status\":\"ok\"") && handle >= 0) break;
    /* Checked after an attempt, so even a wait of 0 tries the open once. */
    if (now_s() >= open_deadline) {
      fail(error, error_size, "the open was refused: %.*s", (int)(size < 200 ? size : 200), line);
      goto done;
    }
    usleep(10000);
  }
  double first = 0, last = 0;
  for (size_t i = 0; i < count; ++i) {
    const int timed = i >= untimed;
    const double sent = now_s();
    if (timed && run->requests == 0) first = sent;
    /* Overwritten for each timed request, so it ends as the send time of the final one. Sends at
       0, 2 and 4 ms with the last answer at 5 ms give a span of 4 ms and a total of 5 ms. */
    if (timed) last = sent;
    if (exchange(&c, ++number, handle, bodies[i], timed ? run : NULL, &line, &size) != 0) {
      fail(error, error_size, "no answer to request %zu", i + 1);
      goto done;
    }
    if (!timed) continue;
    ++run->requests;
    if (has(line, size, "\"status\":\"ok\""))
      ++run->ok;
    else if (has(line, size, "\"status\":\"stall\""))
      ++run->stalled;
    else
      ++run->failed;
  }
  /* Without timed requests both times stay 0 from the memset. The total is taken before the close
     request, which therefore costs nothing in the result. */
  if (run->requests > 0) {
    run->span_s = last - first;
    run->total_s = now_s() - first;
  }
  char close_request[128];
  snprintf(close_request, sizeof close_request, "{\"op\":\"%s\"}", close_op);
  if (exchange(&c, ++number, handle, close_request, NULL, &line, &size) != 0) {
    fail(error, error_size, "no answer to the close request");
    goto done;
  }
  result = 0;
done:
  if (c.fd >= 0) close(c.fd);
  free(c.buffer);
  free(c.out);
  return result;
}
