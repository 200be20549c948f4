// A small AVI (RIFF) writer over a writer record: one video stream of compressed frames and an
// optional PCM audio stream, an index, and headers completed on close. Every operation returns 0
// or -1 (or no record from gwavi_open) after printing what failed to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

namespace hvx::avi {

struct gwavi_audio_t {
  unsigned int channels = 0;
  unsigned int bits = 0;
  unsigned int samples_per_second = 0;
};

struct gwavi_t;

// The largest file the size and offset fields can describe.
inline constexpr std::uint64_t gwavi_max_file_size = 0xFFFFFFFFull;

gwavi_t* gwavi_open(const char* filename, unsigned int width, unsigned int height, const char* fourcc,
                    unsigned int fps, const gwavi_audio_t* audio);
int gwavi_add_frame(gwavi_t* gwavi, const unsigned char* buffer, std::size_t len);
int gwavi_add_audio(gwavi_t* gwavi, const unsigned char* buffer, std::size_t len);
int gwavi_close(gwavi_t* gwavi);
int gwavi_set_framerate(gwavi_t* gwavi, unsigned int fps);
int gwavi_set_codec(gwavi_t* gwavi, const char* fourcc);
int gwavi_set_size(gwavi_t* gwavi, unsigned int width, unsigned int height);
// Lowers the largest size the file may reach (tests of the limit).
int gwavi_set_size_limit(gwavi_t* gwavi, std::uint64_t bytes);
bool check_fourcc(const char* fourcc);

}  // namespace hvx::avi
