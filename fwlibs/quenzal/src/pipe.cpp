// The blocking byte FIFO: a ring buffer one element larger than its capacity (read and write
// positions meet only when it is empty), grown by powers of two and shrunk by halves.
#include "pipe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace quenzal {

struct pipe_t {
  std::size_t elem_size = 0;
  std::size_t min_cap = 0;
  std::size_t max_cap = 0;
  char* buffer = nullptr;
  char* bufend = nullptr;
  // The read position is moved under lock A, the write position under lock B; each side reads
  // the other's position without its lock. The storage changes only under both locks.
  std::atomic<char*> begin{nullptr};
  std::atomic<char*> end{nullptr};
  std::size_t producer_refcount = 1;  // lock A
  std::size_t consumer_refcount = 1;  // lock B
  std::mutex begin_lock;  // A
  std::mutex end_lock;    // B
  std::condition_variable just_pushed;
  std::condition_variable just_popped;
};
struct pipe_producer_t : pipe_t {};
struct pipe_consumer_t : pipe_t {};

namespace {

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "pipe consistency check failed: %s\n", rule);
  std::fflush(stderr);
  std::abort();
}
#define PIPE_CHECK(rule) \
  do {                   \
    if (!(rule)) broken(#rule); \
  } while (0)
// A rule whose text names the storage's bounds as the queue's own rules are written.
#define PIPE_CHECK_TEXT(rule, text) \
  do {                              \
    if (!(rule)) broken(text);      \
  } while (0)

struct snapshot {
  char* buffer;
  char* bufend;
  char* begin;
  char* end;
  std::size_t elem_size;
};

snapshot make_snapshot(const pipe_t* p) {
  return {p->buffer, p->bufend, p->begin.load(std::memory_order_acquire), p->end.load(std::memory_order_acquire),
          p->elem_size};
}

// The storage is one element larger than the bytes the queue may hold.
std::size_t capacity(const snapshot& s) { return static_cast<std::size_t>(s.bufend - s.buffer) - s.elem_size; }

bool in_bounds(const void* low, const void* x, const void* high) { return low <= x && x <= high; }
bool in_bounds(std::size_t low, std::size_t x, std::size_t high) { return low <= x && x <= high; }

std::size_t next_pow2(std::size_t n) {
  PIPE_CHECK(n != 0);
  std::size_t p = 1;
  while (p < n) {
    if (p > std::numeric_limits<std::size_t>::max() / 2) return std::numeric_limits<std::size_t>::max();
    p <<= 1;
  }
  return p;
}

}  // namespace


static std::size_t bytes_in_use(const snapshot& s) {
  if (s.begin <= s.end) return static_cast<std::size_t>(s.end - s.begin);
  return static_cast<std::size_t>((s.bufend - s.begin) + (s.end - s.buffer));
}

static void check_invariants(const pipe_t* p) {
  snapshot s = make_snapshot(p);
  if (!s.buffer) {
    PIPE_CHECK(p->consumer_refcount == 0);
    return;
  }
  PIPE_CHECK(p->consumer_refcount != 0);
  PIPE_CHECK(s.begin);
  PIPE_CHECK(s.end);
  PIPE_CHECK(s.bufend);
  PIPE_CHECK(p->elem_size != 0);
  PIPE_CHECK(bytes_in_use(s) <= capacity(s) && "There are more elements in the buffer than its capacity.");
  PIPE_CHECK(in_bounds(s.buffer, s.begin, s.bufend));
  PIPE_CHECK(in_bounds(s.buffer, s.end, s.bufend));
  PIPE_CHECK(in_bounds(DEFAULT_MINCAP*p->elem_size, p->min_cap, p->max_cap));
  PIPE_CHECK_TEXT(in_bounds(p->min_cap, capacity(s) + p->elem_size, p->max_cap + p->elem_size),
                  "in_bounds(p->min_cap, capacity(s) + p->elem_size, p->max_cap)");
}

// Both locks held (or the queue not shared yet).
static void resize_buffer(pipe_t* p, std::size_t new_size) {
  if (new_size > p->max_cap) new_size = p->max_cap;
  if (new_size <= p->min_cap) return;
  snapshot s = make_snapshot(p);
  const std::size_t used = bytes_in_use(s);
  PIPE_CHECK(new_size >= bytes_in_use(make_snapshot(p)));
  char* fresh = static_cast<char*>(std::malloc(new_size + p->elem_size));
  if (!fresh) return;  // keep the old storage; the push waits or copies less
  if (s.begin <= s.end) {
    std::memcpy(fresh, s.begin, used);
  } else {
    const std::size_t first = static_cast<std::size_t>(s.bufend - s.begin);
    std::memcpy(fresh, s.begin, first);
    std::memcpy(fresh + first, s.buffer, static_cast<std::size_t>(s.end - s.buffer));
  }
  std::free(p->buffer);
  p->buffer = fresh;
  p->bufend = fresh + new_size + p->elem_size;
  p->begin = fresh;
  p->end = fresh + used;
  check_invariants(p);
}

pipe_t* l_pipe_new(std::size_t elem_size, std::size_t limit) {
  PIPE_CHECK(elem_size != 0);
  auto* p = new (std::nothrow) pipe_t;
  if (!p) return nullptr;
  p->elem_size = elem_size;
  p->min_cap = DEFAULT_MINCAP * elem_size;
  if (limit == 0) {
    p->max_cap = std::numeric_limits<std::size_t>::max() / 2;
  } else {
    const std::size_t wanted = std::max((limit + 1) * elem_size, p->min_cap);
    p->max_cap = next_pow2(wanted);
  }
  p->buffer = static_cast<char*>(std::malloc(p->min_cap + elem_size));
  if (!p->buffer) {
    delete p;
    return nullptr;
  }
  p->bufend = p->buffer + p->min_cap + elem_size;
  p->begin = p->buffer;
  p->end = p->buffer;
  check_invariants(p);
  return p;
}

static void deallocate(pipe_t* p) {
  PIPE_CHECK(p->producer_refcount == 0);
  std::free(p->buffer);
  delete p;
}

pipe_producer_t* l_pipe_producer_new(pipe_t* p) {
  std::lock_guard lock(p->begin_lock);
  ++p->producer_refcount;
  return static_cast<pipe_producer_t*>(p);
}

pipe_consumer_t* l_pipe_consumer_new(pipe_t* p) {
  std::lock_guard lock(p->end_lock);
  ++p->consumer_refcount;
  return static_cast<pipe_consumer_t*>(p);
}

// Gives up one producer reference; true when the queue is to be deallocated.
static bool drop_producer(pipe_t* p) {
  std::lock_guard end(p->end_lock);  // B before A, as everywhere
  std::lock_guard lock(p->begin_lock);
  PIPE_CHECK(p->producer_refcount > 0);
  if (--p->producer_refcount == 0) p->just_pushed.notify_all();
  return p->producer_refcount == 0 && p->consumer_refcount == 0;
}

static bool drop_consumer(pipe_t* p, bool free_storage) {
  std::lock_guard lock(p->end_lock);
  PIPE_CHECK(p->consumer_refcount > 0);
  if (--p->consumer_refcount == 0) {
    p->just_popped.notify_all();
    if (free_storage) {
      std::lock_guard begin(p->begin_lock);
      std::free(p->buffer);
      p->buffer = p->bufend = nullptr;
      p->begin = nullptr;
      p->end = nullptr;
    }
  }
  if (p->consumer_refcount != 0) return false;
  std::lock_guard begin(p->begin_lock);
  return p->producer_refcount == 0;
}

void l_pipe_free(pipe_t* p) {
  const bool last_consumer = drop_consumer(p, true);
  if (last_consumer) {
    // The producer reference of this handle is the last one too.
    std::unique_lock lock(p->begin_lock);
    PIPE_CHECK(p->producer_refcount > 0);
    --p->producer_refcount;
    lock.unlock();
    deallocate(p);
    return;
  }
  if (drop_producer(p)) deallocate(p);
}

void l_pipe_producer_free(pipe_producer_t* p) {
  if (drop_producer(p)) deallocate(p);
}

void l_pipe_consumer_free(pipe_consumer_t* p) {
  if (drop_consumer(p, false)) deallocate(p);
}

static void process_push(pipe_t* p, const char* data, std::size_t bytes) {
  while (bytes) {
    std::unique_lock b(p->end_lock);
    while (p->consumer_refcount > 0 && bytes_in_use(make_snapshot(p)) == p->max_cap) p->just_popped.wait(b);
    if (p->consumer_refcount == 0) return;
    if (bytes_in_use(make_snapshot(p)) + bytes > capacity(make_snapshot(p))) {
      std::lock_guard a(p->begin_lock);
      snapshot s = make_snapshot(p);
      const std::size_t needed = bytes_in_use(s) + bytes;
      if (needed > capacity(s)) {
        const std::size_t elems = needed / p->elem_size + 1;
        const std::size_t target =
            elems > p->max_cap / p->elem_size ? p->max_cap : p->elem_size * next_pow2(elems);
        resize_buffer(p, target);
      }
    }
    snapshot s = make_snapshot(p);
    const std::size_t copied = std::min(bytes, capacity(s) - bytes_in_use(s));
    if (copied == 0) {
      // Full at the size memory allowed: wait for a reader.
      p->just_popped.wait_for(b, std::chrono::milliseconds(10));
      continue;
    }
    PIPE_CHECK(s.end != s.bufend);
    std::size_t left = copied;
    const char* from = data;
    char* at = s.end;
    while (left) {
      const std::size_t run = std::min(left, static_cast<std::size_t>(s.bufend - at));
      std::memcpy(at, from, run);
      at += run;
      from += run;
      left -= run;
      if (at == s.bufend) at = s.buffer;
    }
    p->end.store(at, std::memory_order_release);
    b.unlock();
    {
      std::lock_guard a(p->begin_lock);  // a reader between its test and its wait sees this push
    }
    if (copied == p->elem_size) p->just_pushed.notify_one();
    else p->just_pushed.notify_all();
    data += copied;
    bytes -= copied;
  }
}

void l_pipe_push(pipe_t* p, const void* elems, std::size_t count) {
  if (count) process_push(p, static_cast<const char*>(elems), count * p->elem_size);
}
void l_pipe_push(pipe_producer_t* p, const void* elems, std::size_t count) {
  l_pipe_push(static_cast<pipe_t*>(p), elems, count);
}

std::size_t l_pipe_pop(pipe_t* p, void* target, std::size_t count) {
  if (count == 0) return 0;
  std::size_t popped;
  bool shrink;
  {
    std::unique_lock a(p->begin_lock);
    auto empty = [p] { return !p->buffer || p->begin.load() == p->end.load(std::memory_order_acquire); };
    while (empty() && p->producer_refcount > 0) p->just_pushed.wait(a);
    if (empty()) return 0;
    snapshot s = make_snapshot(p);
    const std::size_t bytes_to_copy = std::min(count * p->elem_size, bytes_in_use(s));
    PIPE_CHECK(bytes_to_copy != 0);
    PIPE_CHECK(s.begin != s.bufend);
    std::size_t left = bytes_to_copy;
    char* to = static_cast<char*>(target);
    char* at = s.begin;
    while (left) {
      const std::size_t run = std::min(left, static_cast<std::size_t>(s.bufend - at));
      std::memcpy(to, at, run);
      at += run;
      to += run;
      left -= run;
      if (at == s.bufend) at = s.buffer;
    }
    p->begin.store(at, std::memory_order_release);
    popped = bytes_to_copy / p->elem_size;
    s = make_snapshot(p);
    shrink = bytes_in_use(s) <= capacity(s) / 4;
  }
  {
    std::lock_guard b(p->end_lock);
    if (shrink && p->buffer) {
      std::lock_guard a(p->begin_lock);
      check_invariants(p);
      snapshot s = make_snapshot(p);
      if (bytes_in_use(s) <= capacity(s) / 4) resize_buffer(p, capacity(s) / 2);
    }
  }
  if (popped == 1) p->just_popped.notify_one();
  else p->just_popped.notify_all();
  return popped;
}
std::size_t l_pipe_pop(pipe_consumer_t* p, void* target, std::size_t count) {
  return l_pipe_pop(static_cast<pipe_t*>(p), target, count);
}

std::size_t l_pipe_capacity(pipe_t* p) {
  std::lock_guard b(p->end_lock);
  std::lock_guard a(p->begin_lock);
  return p->buffer ? capacity(make_snapshot(p)) : 0;
}
std::size_t l_pipe_max_capacity(pipe_t* p) { return p->max_cap; }
std::size_t l_pipe_bytes_in_use(pipe_t* p) {
  std::lock_guard b(p->end_lock);
  std::lock_guard a(p->begin_lock);
  return p->buffer ? bytes_in_use(make_snapshot(p)) : 0;
}

}  // namespace quenzal
