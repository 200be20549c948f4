// The cloud-sync frames: length prefix, cutting a byte stream, the cap.
#include "agent/updates/provisioning/brakmor_frame.h"

#include <gtest/gtest.h>

#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace {

using hvx::provisioning::frame;
using hvx::provisioning::frame_reader;
using hvx::provisioning::max_frame_length;
using result = frame_reader::result;

// Written apart from frame() so that the tests do not check the code against itself. The highest
// byte comes first: 300 is 0x0000012c and gives 00 00 01 2c.
std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(brakmor_frame, a_message_is_its_big_endian_length_then_its_binary_form) {
  hvx::protocol::sync_brakmor::ClientHello hello;
  // The body exceeds 255 bytes, so the length fills two bytes and a wrong byte order would show.
  hello.set_client_sw_version(std::string(300, 'v'));
  const auto bytes = frame(hello);
  const auto body = hello.SerializeAsString();
  ASSERT_EQ(bytes.size(), 4 + body.size());
  EXPECT_EQ(bytes.substr(0, 4), header(static_cast<std::uint32_t>(body.size())));
  EXPECT_EQ(bytes.substr(4), body);
  // An empty message has no bytes, so its frame is four zero bytes.
  EXPECT_EQ(frame(hvx::protocol::sync_brakmor::ServerHello()), header(0));
}

TEST(brakmor_frame, pieces_of_a_frame_wait_for_the_rest_and_frames_come_out_in_order) {
  // 17 bytes in all, which makes 18 split points; at the first and the last one piece is empty.
  const std::string stream = header(3) + "abc" + header(0) + header(2) + "de";
  // Every split point: the first piece may end inside a length or a body.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    frame_reader reader;
    std::vector<std::string> bodies;
    std::string body;
    std::uint32_t length = 0;
    for (const auto& piece : {stream.substr(0, cut), stream.substr(cut)}) {
      reader.append(piece);
      while (reader.next(body, length) == result::frame) bodies.push_back(body);
    }
    // The zero-length frame must come out as an empty body, not be taken for missing data.
    EXPECT_EQ(bodies, (std::vector<std::string>{"abc", "", "de"})) << "cut at " << cut;
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(brakmor_frame, a_length_above_the_cap_is_refused_before_its_body_is_awaited) {
  frame_reader reader;
  std::string body;
  std::uint32_t length = 0;
  reader.append(header(max_frame_length));
  EXPECT_EQ(reader.next(body, length), result::incomplete);  // the cap itself is allowed

  frame_reader over;
  // One body byte is present; the prefix alone decides.
  over.append(header(max_frame_length + 1) + "x");
  EXPECT_EQ(over.next(body, length), result::oversized);
  EXPECT_EQ(length, max_frame_length + 1);

  frame_reader huge;
  // The largest 32-bit length must not turn negative or wrap.
  huge.append("\xff\xff\xff\xff");
  EXPECT_EQ(huge.next(body, length), result::oversized);
  EXPECT_EQ(length, 0xffffffffu);
}

}  // namespace
