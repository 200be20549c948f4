// A thread-safe first-in-first-out queue of fixed-size elements with counted producer and
// consumer handles: a reader blocks while the queue is empty and a producer remains and sees
// the end of the data once the last producer is gone; a writer blocks while the queue is full
// and a consumer remains. Readers and writers work under separate locks. A broken rule (more
// references given up than taken) ends the process with the rule's text.
#pragma once

#include <cstddef>

namespace quenzal {

struct pipe_t;
struct pipe_producer_t;
struct pipe_consumer_t;

inline constexpr std::size_t DEFAULT_MINCAP = 32;

// limit: the most elements the queue holds at once, 0 for none. Null when memory runs out.
pipe_t* l_pipe_new(std::size_t elem_size, std::size_t limit);
pipe_producer_t* l_pipe_producer_new(pipe_t* p);
pipe_consumer_t* l_pipe_consumer_new(pipe_t* p);
void l_pipe_free(pipe_t* p);
void l_pipe_producer_free(pipe_producer_t* p);
void l_pipe_consumer_free(pipe_consumer_t* p);

void l_pipe_push(pipe_t* p, const void* elems, std::size_t count);
void l_pipe_push(pipe_producer_t* p, const void* elems, std::size_t count);
std::size_t l_pipe_pop(pipe_t* p, void* target, std::size_t count);
std::size_t l_pipe_pop(pipe_consumer_t* p, void* target, std::size_t count);

// For tests: the queue's capacity and maximum capacity in bytes, and the bytes in use.
std::size_t l_pipe_capacity(pipe_t* p);
std::size_t l_pipe_max_capacity(pipe_t* p);
std::size_t l_pipe_bytes_in_use(pipe_t* p);

}  // namespace quenzal
