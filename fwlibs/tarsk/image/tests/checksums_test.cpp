// CRC-16 and CRC-32 against python's binascii.crc_hqx and crcmod's crc-32-mpeg, and the
// published check values.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "support.hpp"
#include "tarsk/checksums.hpp"

namespace tarsk {
namespace {

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(TarskChecksums, MatchPythonOverAThousandRandomInputs) {
  // Given inputs of 0 to 4096 bytes with the checksums python computed for them.
  const Bytes vectors = testing::fixture("crc_vectors.bin");
  std::size_t at = 4;
  const auto count = bytes_to_uint32(ByteView(vectors).subspan(0, 4));
  ASSERT_EQ(count, 1000u);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto length = bytes_to_uint32(ByteView(vectors).subspan(at, 4));
    const auto data = ByteView(vectors).subspan(at + 4, length);
    at += 4 + length;
    EXPECT_EQ(Crc16::calc(data), bytes_to_uint16(ByteView(vectors).subspan(at, 2))) << "input " << i;
    EXPECT_EQ(Crc32::calc(data), bytes_to_uint32(ByteView(vectors).subspan(at + 2, 4))) << "input " << i;
    at += 6;
  }
  EXPECT_EQ(at, vectors.size());
}

TEST(TarskChecksums, PublishedCheckValues) {
  struct row {
    Bytes input;
    std::uint16_t crc16;
    std::uint32_t crc32;
  };
  const row rows[] = {
      {{}, 0xFFFF, 0xFFFFFFFF},
      {text("123456789"), 0x29B1, 0x0376E6E7},
      {text("abc"), 0x514A, 0x9B73448C},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Crc16::calc(r.input), r.crc16);
    EXPECT_EQ(Crc32::calc(r.input), r.crc32);
  }
  EXPECT_EQ(Crc16::calc(Bytes{0x00}), 0xE1F0);
}

TEST(TarskChecksums, FirstUseFromManyThreadsAgrees) {
  // The tables are built on first use; threads racing into that first use all see whole tables.
  std::vector<std::thread> threads;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = {Crc16::calc(text("123456789")), Crc32::calc(text("123456789"))}; });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, std::make_pair(std::uint16_t{0x29B1}, std::uint32_t{0x0376E6E7}));
}

}  // namespace
}  // namespace tarsk
