// The AVI writer: RIFF chunks written straight to the file, sizes patched in once known, the
// index and the final headers written on close.
#include "gwavi.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace hvx::avi {
namespace {

// Writes an AVI file in one pass and then goes back to complete it. gwavi_open writes the RIFF
// start, a provisional header and the opening of the "movi" list; each added frame or audio block
// is appended there as a chunk, and its length is remembered in a table. gwavi_close fixes the
// size of that list, writes the index from the table, and rewrites the header in place with the
// final counts. This works because the header has the same length both times. The functions share
// one gwavi_t, which gwavi_open allocates and gwavi_close frees.
constexpr std::uint32_t flag_has_index = 0x10;
// Equal in value to the flag above but used elsewhere: this one goes into each index entry, the
// other into the main header.
constexpr std::uint32_t flag_key_frame = 0x10;
// Marks audio in the top bit of a table entry; the lower 31 bits hold the chunk's padded length.
// write_index separates the two again.
constexpr std::uint32_t audio_bit = 0x80000000u;
// The table of chunk lengths grows by this many entries at a time.
constexpr std::size_t table_step = 1024;

// Codes of compressed video the writer knows; an unknown one only draws a warning.
constexpr const char* known_fourccs =
    "3IV1 3IV2 8BPS AASC ABYR ADV1 ADVJ AEMI AFLC AFLI AJPG AMPG ANIM AP41 ASLC ASV1 ASV2 ASVX AUR2 AURA AVC1 AVRN "
    "BA81 BINK BLZ0 BT20 BTCV BW10 BYR1 BYR2 CC12 CDVC CFCC CGDI CHAM CJPG CMYK CPLA CRAM CSCD CTRX CVID CWLT CXY1 "
    "CXY2 CYUV CYUY D261 D263 DAVC DCL1 DCL2 DCL3 DCL4 DCL5 DIV3 DIV4 DIV5 DIVX DM4V DMB1 DMB2 DMK2 DSVD DUCK DV25 "
    "DV50 DVAN DVCS DVE2 DVH1 DVHD DVSD DVSL DVX1 DVX2 DVX3 DX50 DXGM DXT1 DXT2 DXT3 DXT4 DXT5 DXTC ELK0 EM2V ES07 "
    "ESCP ETV1 ETV2 ETVC FFV1 FLJP FMP4 FMVC FPS1 FRWA FRWD FVF1 GEOX GJPG GLZW GPEG GWLT H260 H261 H262 H263 H264 "
    "H265 H266 H267 H268 H269 HDYC HEVC HFYU HMCR HMRR I263 ICLB IGOR IJPG ILVC ILVR IPDV IR21 IRAW ISME IV30 IV31 "
    "IV32 IV33 IV34 IV35 IV36 IV37 IV38 IV39 IV40 IV41 IV42 IV43 IV44 IV45 IV46 IV47 IV48 IV49 IV50 JBYR JPEG JPGL "
    "KMVC L261 L263 LBYR LCMW LCW2 LEAD LGRY LJ11 LJ22 LJ2K LJ44 LJPG LMP2 LMP4 LSVC LSVM LSVX LZO1 M261 M263 M4CC "
    "M4S2 MC12 MCAM MJ2C MJPG MJPX MMES MP2A MP2T MP2V MP42 MP43 MP4A MP4S MP4T MP4V MPEG MPG4 MPGI MR16 MRCA MRLE "
    "MSVC MSZH MTX1 MTX2 MTX3 MTX4 MTX5 MTX6 MTX7 MTX8 MTX9 MVI1 MVI2 MWV1 NAVI NDSC NDSM NDSP NDSS NDXC NDXH NDXP "
    "NDXS NHVU NTN1 NTN2 NVDS NVHS NVS0 NVS1 NVS2 NVS3 NVS4 NVS5 NVT0 NVT1 NVT2 NVT3 NVT4 NVT5 PDVC PGVV PHMO PIM1 "
    "PIM2 PIMJ PIXL PJPG PVEZ PVMM PVW2 QPEG QPEQ RGBT RLE4 RLE8 RMP4 RPZA RT21 RV20 RV30 RV40 S422 SAN3 SDCC SEDG "
    "SFMC SMP4 SMSC SMSD SMSV SP40 SP44 SP54 SPIG SQZ2 SV10 SVQ1 SVQ3 TLMS TLST TM20 TM2X TMIC TMOT TR20 TSCC TV10 "
    "TVJP TVMJ TY0N TY2C TY2N UCOD ULTI V210 V261 V655 VCR1 VCR2 VCR3 VCR4 VCR5 VCR6 VCR7 VCR8 VCR9 VDCT VDOM VDTZ "
    "VGPX VIDS VIFP VIVO VIXL VLV1 VP30 VP31 VP40 VP50 VP60 VP61 VP62 VP70 VP80 VQC1 VQC2 VQJC VSSV VUUU VX1K VX2K "
    "VXSP VYU9 VYUY WBVC WHAM WINX WJPG WMV1 WMV2 WMV3 WMVA WNV1 WVC1 X263 X264 XLV0 XMPG XVID XWV0 XWV1 XWV2 XWV3 "
    "XWV4 XWV5 XWV6 XWV7 XWV8 XWV9 XXAN Y16 Y411 Y41P Y444 Y8 YC12 YUV8 YUV9 YUVP YUY2 YUYV YV12 YV16 YV92 ZLIB ZMBV "
    "ZPEG ZYGO ZYYY";

// The fields appear in the order in which write_avi_header writes them; four further zero words
// follow there.
struct avi_header {
  std::uint32_t time_delay = 0;  // microseconds per frame
  std::uint32_t data_rate = 0;
  std::uint32_t reserved = 0;
  std::uint32_t flags = 0;
  std::uint32_t number_of_frames = 0;
  std::uint32_t initial_frames = 0;
  std::uint32_t data_streams = 0;
  std::uint32_t buffer_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The two codes have room for a terminating zero, but exactly four bytes of each reach the file.
struct stream_header {
  char data_type[5] = {};
  char codec[5] = {};
  std::uint32_t flags = 0;
  std::uint32_t priority = 0;
  std::uint32_t initial_frames = 0;
  std::uint32_t time_scale = 0;
  std::uint32_t data_rate = 0;
  std::uint32_t start_time = 0;
  std::uint32_t data_length = 0;
  std::uint32_t buffer_size = 0;
  std::uint32_t video_quality = 0;
  std::uint32_t sample_size = 0;
};

// The fixed fields add up to 40 bytes, which is the value of header_size; palette entries follow
// and are not counted in it.
struct stream_format_v {
  std::uint32_t header_size = 40;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t num_planes = 1;
  std::uint16_t bits_per_pixel = 24;
  std::uint32_t compression_type = 0;
  std::uint32_t image_size = 0;
  std::uint32_t x_pels_per_meter = 0;
  std::uint32_t y_pels_per_meter = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t colors_important = 0;
  std::vector<std::uint32_t> palette;  // red, green, blue and a zero byte
};

// Written field by field as 18 bytes, so the padding a compiler may add to the struct never
// reaches the file.
struct stream_format_a {
  std::uint16_t format_type = 1;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bytes_per_second = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t size = 0;
};

}  // namespace

// The state of one open file. The FILE is not closed by a destructor, so every path that deletes
// this struct has to close it first.
struct gwavi_t {
  std::FILE* out = nullptr;
  avi_header header;
  stream_header stream_video;
  stream_format_v format_video;
  stream_header stream_audio;
  stream_format_a format_audio;
  bool has_audio = false;
  long marker = 0;  // the size field of the "movi" list
  // Despite the name, holds one padded chunk length per entry, in file order, with audio_bit set
  // for audio. The offsets are worked out from these when the index is written.
  std::vector<std::uint32_t> offsets;
  std::uint64_t size_limit = gwavi_max_file_size;
};

namespace {

void print_failure(const char* what) { std::fprintf(stderr, "%s\n", what); }
// Reads errno, so it has to be called right after the call that failed.
void print_system_failure(const char* what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

// Writes the low byte first whatever the byte order of the machine, as RIFF requires: 0x12345678
// becomes 78 56 34 12. Returns 0, or -1 on a short write.
int write_int(std::FILE* out, std::uint32_t n) {
  unsigned char bytes[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  return std::fwrite(bytes, 1, 4, out) == 4 ? 0 : -1;
}

int write_short(std::FILE* out, std::uint16_t n) {
  unsigned char bytes[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
  return std::fwrite(bytes, 1, 2, out) == 2 ? 0 : -1;
}

int write_chars_bin(std::FILE* out, const char* s, std::size_t count) {
  return std::fwrite(s, 1, count, out) == count ? 0 : -1;
}

// A chunk's code and a size field of 0, whose position is kept for end_chunk.
int begin_chunk(std::FILE* out, const char* code, long& size_position, const char* step) {
  if (write_chars_bin(out, code, 4) == -1) {
    std::fprintf(stderr, "%s: write_chars_bin() failed\n", step);
    return -1;
  }
  // The position of the size field itself, just after the four code bytes.
  size_position = std::ftell(out);
  if (size_position < 0) {
    std::fprintf(stderr, "%s (ftell): %s\n", step, std::strerror(errno));
    return -1;
  }
  if (write_int(out, 0) == -1) {
    std::fprintf(stderr, "%s: write_int() failed\n", step);
    return -1;
  }
  return 0;
}

// Goes back to the size field, writes the bytes that followed it and returns to the end.
int end_chunk(std::FILE* out, long size_position, const char* step) {
  long end = std::ftell(out);
  if (end < 0) {
    std::fprintf(stderr, "%s (ftell): %s\n", step, std::strerror(errno));
    return -1;
  }
  if (std::fseek(out, size_position, SEEK_SET) == -1) {
    std::fprintf(stderr, "%s (fseek): %s\n", step, std::strerror(errno));
    return -1;
  }
  // The size counts neither the code nor the size field. For the main header the field lies at 28
  // and the data ends at 88, so 88 - 28 - 4 = 56 is written.
  if (write_int(out, static_cast<std::uint32_t>(end - size_position - 4)) == -1) {
    std::fprintf(stderr, "%s: write_int() failed\n", step);
    return -1;
  }
  // Back to where writing stopped, so that the next chunk follows and does not overwrite this one.
  if (std::fseek(out, end, SEEK_SET) == -1) {
    std::fprintf(stderr, "%s (fseek): %s\n", step, std::strerror(errno));
    return -1;
  }
  return 0;
}

int write_avi_header(std::FILE* out, const avi_header& h) {
  long size = 0;
  if (begin_chunk(out, "avih", size, "write_avi_header") == -1) return -1;
  // Fourteen words make a chunk of 56 bytes whatever the values are, which lets gwavi_close write
  // it again over the first one.
  const std::uint32_t values[] = {h.time_delay, h.data_rate, h.reserved, h.flags, h.number_of_frames, h.initial_frames,
                                  h.data_streams, h.buffer_size, h.width, h.height, 0, 0, 0, 0};
  for (std::uint32_t v : values) {
    if (write_int(out, v) == -1) {
      print_failure("write_avi_header: write_int() failed");
      return -1;
    }
  }
  return end_chunk(out, size, "write_avi_header");
}

int write_stream_header(std::FILE* out, const stream_header& h) {
  long size = 0;
  if (begin_chunk(out, "strh", size, "write_stream_header") == -1) return -1;
  if (write_chars_bin(out, h.data_type, 4) == -1 || write_chars_bin(out, h.codec, 4) == -1) {
    print_failure("write_stream_header: write_chars_bin() failed");
    return -1;
  }
  const std::uint32_t values[] = {h.flags,       h.priority,    h.initial_frames, h.time_scale,    h.data_rate,
                                  h.start_time,  h.data_length, h.buffer_size,    h.video_quality, h.sample_size};
  for (std::uint32_t v : values) {
    if (write_int(out, v) == -1) {
      print_failure("write_stream_header: write_int() failed");
      return -1;
    }
  }
  // Four zero shorts close the chunk; with two codes and ten words it comes to 8 + 40 + 8 = 56
  // bytes.
  for (int i = 0; i < 4; ++i) {
    if (write_short(out, 0) == -1) {
      print_failure("write_stream_header: write_short() failed");
      return -1;
    }
  }
  return end_chunk(out, size, "write_stream_header");
}

int write_stream_format_v(std::FILE* out, const stream_format_v& f) {
  long size = 0;
  if (begin_chunk(out, "strf", size, "write_stream_format_v") == -1) return -1;
  // The chain stops at the first failed write, and one message covers them all.
  bool ok = write_int(out, f.header_size) == 0 && write_int(out, f.width) == 0 && write_int(out, f.height) == 0 &&
            write_short(out, f.num_planes) == 0 && write_short(out, f.bits_per_pixel) == 0 &&
            write_int(out, f.compression_type) == 0 && write_int(out, f.image_size) == 0 &&
            write_int(out, f.x_pels_per_meter) == 0 && write_int(out, f.y_pels_per_meter) == 0 &&
            write_int(out, f.colors_used) == 0 && write_int(out, f.colors_important) == 0;
  for (std::size_t i = 0; ok && i < f.palette.size(); ++i) ok = write_int(out, f.palette[i]) == 0;
  if (!ok) {
    print_failure("write_stream_format_v: write_int() failed");
    return -1;
  }
  return end_chunk(out, size, "write_stream_format_v");
}

int write_stream_format_a(std::FILE* out, const stream_format_a& f) {
  long size = 0;
  if (begin_chunk(out, "strf", size, "write_stream_format_a") == -1) return -1;
  bool ok = write_short(out, f.format_type) == 0 && write_short(out, f.channels) == 0 &&
            write_int(out, f.sample_rate) == 0 && write_int(out, f.bytes_per_second) == 0 &&
            write_short(out, f.block_align) == 0 && write_short(out, f.bits_per_sample) == 0 &&
            write_short(out, f.size) == 0;
  if (!ok) {
    print_failure("write_stream_format_a: write_int() failed");
    return -1;
  }
  return end_chunk(out, size, "write_stream_format_a");
}

// Wraps one stream's header and format in a "strl" list. The caller passes either video or audio
// and null for the other, and the format chunk must come directly after the stream header.
int write_stream_list(std::FILE* out, const stream_header& h, const stream_format_v* video, const stream_format_a* audio) {
  long size = 0;
  if (begin_chunk(out, "LIST", size, "write_avi_header_chunk") == -1) return -1;
  if (write_chars_bin(out, "strl", 4) == -1) {
    print_failure("write_avi_header_chunk: write_chars_bin() failed");
    return -1;
  }
  if (write_stream_header(out, h) == -1) {
    print_failure("write_avi_header_chunk: write_stream_header() failed");
    return -1;
  }
  if (video && write_stream_format_v(out, *video) == -1) {
    print_failure("write_avi_header_chunk: write_stream_format_v() failed");
    return -1;
  }
  if (audio && write_stream_format_a(out, *audio) == -1) {
    print_failure("write_avi_header_chunk: write_stream_format_a() failed");
    return -1;
  }
  return end_chunk(out, size, "write_avi_header_chunk");
}

// Writes the whole "hdrl" list from the current state, at whatever position the file is at. It
// runs once in gwavi_open and again in gwavi_close, and must give the same length both times, or
// the second run would spill into the "movi" list. Without audio or a palette that length is 200
// bytes.
int write_avi_header_chunk(gwavi_t* g) {
  long size = 0;
  if (begin_chunk(g->out, "LIST", size, "write_avi_header_chunk") == -1) return -1;
  if (write_chars_bin(g->out, "hdrl", 4) == -1) {
    print_failure("write_avi_header_chunk: write_chars_bin() failed");
    return -1;
  }
  if (write_avi_header(g->out, g->header) == -1) {
    print_failure("write_avi_header_chunk: write_avi_header() failed");
    return -1;
  }
  if (write_stream_list(g->out, g->stream_video, &g->format_video, nullptr) == -1) return -1;
  if (g->has_audio && write_stream_list(g->out, g->stream_audio, nullptr, &g->format_audio) == -1) return -1;
  return end_chunk(g->out, size, "write_avi_header_chunk");
}

int write_index(std::FILE* out, const std::vector<std::uint32_t>& offsets) {
  long size = 0;
  if (begin_chunk(out, "idx1", size, "write_index") == -1) return -1;
  // Offsets count from the "movi" code, so the first chunk, right behind those four bytes, is at
  // 4.
  std::uint32_t offset = 4;
  for (std::uint32_t entry : offsets) {
    const bool audio = entry & audio_bit;
    const std::uint32_t length = entry & ~audio_bit;
    if (write_chars_bin(out, audio ? "01wb" : "00dc", 4) == -1) {
      print_failure("write_index: write_chars_bin() failed");
      return -1;
    }
    if (write_int(out, flag_key_frame) == -1 || write_int(out, offset) == -1 || write_int(out, length) == -1) {
      print_failure("write_index: write_int() failed");
      return -1;
    }
    // The 8 covers the chunk's code and size field. With padded lengths of 400 and 100 the entries
    // get offsets 4 and 412.
    offset += length + 8;
  }
  return end_chunk(out, size, "write_index");
}

// Packs up to four characters with the first in the lowest byte, so that write_int puts them into
// the file in reading order: "MJPG" becomes 0x47504A4D. A shorter code leaves the upper bytes
// zero.
std::uint32_t fourcc_value(const char* fourcc) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && fourcc[i]; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(fourcc[i])) << (8 * i);
  return v;
}

// Clears the target first, so a code shorter than four characters is padded with zero bytes.
// strnlen keeps the read within four characters, even if the source has no terminator there.
void copy_code(char (&to)[5], const char* from) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from, strnlen(from, 4));
}

// Appends one chunk: its code, its padded length, the data and the zero padding.
int add_chunk(gwavi_t* g, const char* code, const unsigned char* buffer, std::size_t len, bool audio, const char* step) {
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. The sum is done in 64 bits so
  // that it cannot wrap for a length near the 32-bit limit.
  const std::uint64_t padded = (static_cast<std::uint64_t>(len) + 3) / 4 * 4;
  long end = std::ftell(g->out);
  if (end < 0) {
    std::fprintf(stderr, "%s (ftell): %s\n", step, std::strerror(errno));
    return -1;
  }
  // The file must stay within what its 32-bit sizes and offsets describe, its index included.
  const std::uint64_t chunks = g->offsets.size() + 1;
  // Adds up the file as it would be after closing: this chunk, the index header and 16 bytes per
  // entry, this one included. With the first chunk at 224 and a limit of 1000, a 400-byte frame
  // gives 224 + 8 + 400 + 8 + 16 = 656 and fits; a second one gives 1080 and is refused. Nothing
  // has been written at that point, so the file can still be closed properly.
  if (static_cast<std::uint64_t>(end) + 8 + padded + 8 + 16 * chunks > g->size_limit) {
    std::fprintf(stderr, "%s: file would exceed 4 GiB\n", step);
    return -1;
  }
  try {
    if (g->offsets.size() == g->offsets.capacity()) g->offsets.reserve(g->offsets.capacity() + table_step);
    g->offsets.push_back(static_cast<std::uint32_t>(padded) | (audio ? audio_bit : 0));
  } catch (const std::bad_alloc&) {
    print_failure("gwavi_info: could not allocate memory for gwavi offsets table");
    return -1;
  }
  // Padding is at most three bytes, so this array covers every case.
  static const unsigned char zeros[3] = {0, 0, 0};
  // The size field holds the padded length, the same value the table keeps, so the index offsets
  // agree with the chunks in the file.
  if (write_chars_bin(g->out, code, 4) == -1 || write_int(g->out, static_cast<std::uint32_t>(padded)) == -1 ||
      std::fwrite(buffer, 1, len, g->out) != len || std::fwrite(zeros, 1, padded - len, g->out) != padded - len) {
    std::fprintf(stderr, "%s: fwrite() failed\n", step);
    return -1;
  }
  return 0;
}

}  // namespace

bool check_fourcc(const char* fourcc) {
  if (!fourcc) {
    print_failure("fourcc cannot be NULL");
    return false;
  }
  // Looks at no more than four characters, so the argument needs no terminator after the fourth.
  std::string code(fourcc, strnlen(fourcc, 4));
  // An empty code would be found in any string, and one with a space could match across two
  // neighbouring entries, so both are refused before the search.
  if (code.empty() || code.find(' ') != std::string::npos) return false;
  return std::string(known_fourccs).find(code) != std::string::npos;
}

// Creates the file and writes everything up to the first chunk. Returns null on failure, with the
// file closed and the state freed. An unknown or null code draws messages but does not stop it; a
// null code is stored as zeros.
gwavi_t* gwavi_open(const char* filename, unsigned int width, unsigned int height, const char* fourcc,
                    unsigned int fps, const gwavi_audio_t* audio) {
  if (!check_fourcc(fourcc)) std::fprintf(stderr, "WARNING: given fourcc does not seem to be valid: %s\n", fourcc ? fourcc : "");
  // Checked before the file is opened, as opening would empty an existing file; it also guards the
  // division below.
  if (fps == 0) return nullptr;
  std::FILE* out = std::fopen(filename, "w+b");
  if (!out) {
    print_system_failure("gwavi_open: failed to open file for writing");
    return nullptr;
  }
  auto* g = new (std::nothrow) gwavi_t;
  if (!g) {
    print_failure("gwavi_open: could not allocate memoryi for gwavi structure");
    std::fclose(out);
    return nullptr;
  }
  g->out = out;
  const std::uint32_t frame_bytes = width * height * 3;
  // Whole microseconds with the fraction dropped: 30 frames per second give 33333.
  g->header.time_delay = 1000000 / fps;
  g->header.data_rate = frame_bytes;
  g->header.flags = flag_has_index;
  g->header.data_streams = audio ? 2 : 1;
  g->header.buffer_size = frame_bytes;
  g->header.width = width;
  g->header.height = height;

  copy_code(g->stream_video.data_type, "vids");
  copy_code(g->stream_video.codec, fourcc ? fourcc : "");
  // The rate is data_rate divided by time_scale, so with a scale of 1 the frame rate is stored as
  // it is.
  g->stream_video.time_scale = 1;
  g->stream_video.data_rate = fps;
  g->stream_video.buffer_size = frame_bytes;

  g->format_video.width = width;
  g->format_video.height = height;
  g->format_video.compression_type = fourcc ? fourcc_value(fourcc) : 0;
  g->format_video.image_size = frame_bytes;

  if (audio) {
    g->has_audio = true;
    // Bytes for one sample across all channels: 2 channels of 16 bits give 4, and at 48000 samples
    // per second the stream takes 192000 bytes per second.
    const std::uint32_t sample = audio->channels * (audio->bits / 8);
    copy_code(g->stream_audio.data_type, "auds");
    // A number and not text: the four bytes written are 1, 0, 0, 0.
    g->stream_audio.codec[0] = 1;
    g->stream_audio.time_scale = 1;
    g->stream_audio.data_rate = audio->samples_per_second;
    g->stream_audio.buffer_size = sample * audio->samples_per_second;
    g->stream_audio.sample_size = sample;
    g->format_audio.channels = static_cast<std::uint16_t>(audio->channels);
    g->format_audio.sample_rate = audio->samples_per_second;
    g->format_audio.bytes_per_second = sample * audio->samples_per_second;
    g->format_audio.block_align = static_cast<std::uint16_t>(sample);
    g->format_audio.bits_per_sample = static_cast<std::uint16_t>(audio->bits);
  }

  long riff = 0;
  // gwavi_close goes back to fixed positions: the RIFF size at 4 and the header list at 12.
  // Nothing may be inserted ahead of them here. The "movi" list stays open, with its size position
  // kept in marker.
  bool ok = begin_chunk(out, "RIFF", riff, "gwavi_open") == 0 && write_chars_bin(out, "AVI ", 4) == 0 &&
            write_avi_header_chunk(g) == 0 && begin_chunk(out, "LIST", g->marker, "gwavi_open") == 0 &&
            write_chars_bin(out, "movi", 4) == 0;
  if (!ok) {
    print_failure("gwavi_open: write_avi_header_chunk() failed");
    std::fclose(out);
    delete g;
    return nullptr;
  }
  try {
    g->offsets.reserve(table_step);
  } catch (const std::bad_alloc&) {
    print_failure("gwavi_info: could not allocate memory for gwavi offsets table");
    std::fclose(out);
    delete g;
    return nullptr;
  }
  return g;
}

// Appends one compressed image and returns 0, or -1 for a null argument, a file that would grow
// too large or a failed write. A small length just draws a warning.
int gwavi_add_frame(gwavi_t* g, const unsigned char* buffer, std::size_t len) {
  if (!g || !buffer) {
    print_failure("gwavi and/or buffer argument cannot be NULL");
    return -1;
  }
  if (len < 256) std::fprintf(stderr, "WARNING: specified buffer len seems rather small: %d. Are you sure about this?\n", static_cast<int>(len));
  if (add_chunk(g, "00dc", buffer, len, false, "gwavi_add_frame") == -1) return -1;
  // Counted after the chunk was written; gwavi_close copies this number into the main header as
  // the frame count.
  ++g->stream_video.data_length;
  return 0;
}

int gwavi_add_audio(gwavi_t* g, const unsigned char* buffer, std::size_t len) {
  if (!g || !buffer) {
    print_failure("gwavi and/or buffer argument cannot be NULL");
    return -1;
  }
  if (add_chunk(g, "01wb", buffer, len, true, "gwavi_add_audio") == -1) return -1;
  // Grows by the padded length, as add_chunk wrote it: a block of 5 bytes adds 8.
  g->stream_audio.data_length += static_cast<std::uint32_t>((len + 3) / 4 * 4);
  return 0;
}

// Completes the file and frees the state. The pointer is invalid afterwards whatever the result,
// so a failed close cannot be repeated.
int gwavi_close(gwavi_t* g) {
  if (!g) {
    print_failure("gwavi argument cannot be NULL");
    return -1;
  }
  std::FILE* out = g->out;
  int result = -1;
  long end = 0;
  // The "movi" list has to be closed before the index is written, because the index stands behind
  // the list and must not count towards its size.
  if (end_chunk(out, g->marker, "gwavi_close") == -1) {
    print_failure("gwavi_close: write_int() failed");
  } else if (write_index(out, g->offsets) == -1) {
    print_failure("gwavi_close: write_index() failed");
  } else {
    g->header.number_of_frames = g->stream_video.data_length;
    end = std::ftell(out);
    // Position 12 is where the header list begins, after "RIFF", its size and "AVI ". The end of
    // the file is noted first, since the RIFF size below is computed from it.
    if (end < 0 || std::fseek(out, 12, SEEK_SET) == -1) {
      print_system_failure("gwavi_close (fseek)");
    } else if (write_avi_header_chunk(g) == -1) {
      print_failure("gwavi_close: write_avi_header_chunk() failed");
    } else if (std::fseek(out, 4, SEEK_SET) == -1) {
      // Position 4 is the RIFF size field, which covers everything but the first 8 bytes: a file
      // of 656 bytes gets 648.
      print_system_failure("gwavi_close (fseek)");
    } else if (write_int(out, static_cast<std::uint32_t>(end - 8)) == -1) {
      print_failure("gwavi_close: write_int() failed");
    } else if (std::fseek(out, end, SEEK_SET) == -1) {
      print_system_failure("gwavi_close (fseek)");
    } else {
      result = 0;
    }
  }
  // Closing flushes what is still buffered, so it can fail even though every write went well. An
  // earlier failure has already been reported and stays the result.
  if (std::fclose(out) != 0 && result == 0) {
    print_system_failure("gwavi_close (fclose)");
    result = -1;
  }
  delete g;
  return result;
}

// Changes the state alone; the new rate reaches the file when gwavi_close rewrites the header, and
// so applies to the whole recording. A rate of 0 is refused because of the division.
int gwavi_set_framerate(gwavi_t* g, unsigned int fps) {
  if (!g || fps == 0) return -1;
  g->stream_video.data_rate = fps;
  g->header.time_delay = 1000000 / fps;
  return 0;
}

int gwavi_set_codec(gwavi_t* g, const char* fourcc) {
  if (!g || !fourcc) return -1;
  if (!check_fourcc(fourcc)) std::fprintf(stderr, "WARNING: given fourcc does not seem to be valid: %s\n", fourcc);
  // The code is kept twice, as text for the stream header and as a number for the format chunk,
  // and both have to change together.
  copy_code(g->stream_video.codec, fourcc);
  g->format_video.compression_type = fourcc_value(fourcc);
  return 0;
}

// The size and the byte count derived from it are repeated in the main header, the stream header
// and the format chunk, so all of them are updated here. Frames already written are left as they
// are.
int gwavi_set_size(gwavi_t* g, unsigned int width, unsigned int height) {
  if (!g) return -1;
  const std::uint32_t frame_bytes = width * height * 3;
  g->header.data_rate = frame_bytes;
  g->header.buffer_size = frame_bytes;
  g->header.width = width;
  g->header.height = height;
  g->stream_video.buffer_size = frame_bytes;
  g->format_video.width = width;
  g->format_video.height = height;
  g->format_video.image_size = frame_bytes;
  return 0;
}

int gwavi_set_size_limit(gwavi_t* g, std::uint64_t bytes) {
  if (!g) return -1;
  // The limit can be lowered but never raised above gwavi_max_file_size; add_chunk applies it from
  // the next chunk on.
  g->size_limit = bytes < gwavi_max_file_size ? bytes : gwavi_max_file_size;
  return 0;
}

}  // namespace hvx::avi
