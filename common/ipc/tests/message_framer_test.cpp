// Cutting of incoming streams into messages.
#include "common/ipc/message_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hvx::ipc::message_framer;
using strings = std::vector<std::string>;

strings feed_all(message_framer& framer, strings const& chunks, bool* overflow = nullptr) {
    strings out;
    for (auto const& chunk : chunks) {
        auto r = framer.feed(chunk);
        if (overflow && r.overflow) *overflow = true;
        out.insert(out.end(), r.messages.begin(), r.messages.end());
    }
    return out;
}

struct framing_case {
    char const* name;
    strings chunks;
    strings messages;
    std::string left;  // what waits in the buffer afterwards
};

void PrintTo(framing_case const& c, std::ostream* os) { *os << c.name; }

class framing : public ::testing::TestWithParam<framing_case> {};

TEST_P(framing, cuts_the_stream_into_messages) {
    auto const& c = GetParam();
    message_framer framer;
    EXPECT_EQ(feed_all(framer, c.chunks), c.messages);
    EXPECT_EQ(framer.buffered(), c.left.size());
    // A left message that is whole comes out once a separator follows it.
    if (!c.left.empty() && c.left.back() == '}') {
        auto r = framer.feed("\n\n");
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], c.left + "\n\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, framing,
    ::testing::Values(
        framing_case{"two_messages_in_one_chunk",
                     {"{\"a\": 1}\n\n{\"b\": 2}\n\n"},
                     {"{\"a\": 1}\n\n", "{\"b\": 2}\n\n"},
                     ""},
        framing_case{"one_message_across_chunks",
                     {"{\"path\": \"/dev", "ices\"", "}", "\n", "\n"},
                     {"{\"path\": \"/devices\"}\n\n"},
                     ""},
        framing_case{"whole_message_and_half_of_the_next",
                     {"{\"a\": 1}\n\n{\"b\": "},
                     {"{\"a\": 1}\n\n"},
                     "{\"b\": "},
        framing_case{"compact_messages_back_to_back",
                     {"{\"a\":1}{\"b\":2}"},
                     {"{\"a\":1}"},
                     "{\"b\":2}"},
        framing_case{"compact_pair_followed_by_separator_is_two_messages",
                     {"{\"a\":1}{\"b\":2}\n\n"},
                     {"{\"a\":1}", "{\"b\":2}\n\n"},
                     ""},
        framing_case{"brace_pair_inside_a_string",
                     {"{\"name\":\"Cam }{ 2\"}\n\n"},
                     {"{\"name\":\"Cam }{ 2\"}\n\n"},
                     ""},
        framing_case{"separator_inside_a_string",
                     {"{\"what\":\"a}\n\nb\"}\n\n"},
                     {"{\"what\":\"a}\n\nb\"}\n\n"},
                     ""},
        framing_case{"escaped_quote_does_not_end_the_string",
                     {"{\"p\":\"x\\\"}{\\\"\"}{\"q\":1}\n\n"},
                     {"{\"p\":\"x\\\"}{\\\"\"}", "{\"q\":1}\n\n"},
                     ""},
        framing_case{"escaped_backslash_ends_before_the_quote",
                     {"{\"p\":\"C:\\\\\"}{\"q\":1}"},
                     {"{\"p\":\"C:\\\\\"}"},
                     "{\"q\":1}"},
        framing_case{"string_state_survives_chunk_borders",
                     {"{\"p\":\"a}", "{b\\", "\"\"}", "{\"q\":1}\n", "\n"},
                     {"{\"p\":\"a}{b\\\"\"}", "{\"q\":1}\n\n"},
                     ""},
        framing_case{"single_line_feed_is_no_separator",
                     {"{\"a\":{}\n}\n\n"},
                     {"{\"a\":{}\n}\n\n"},
                     ""},
        framing_case{"junk_quote_before_a_message_hides_nothing",
                     {"\"{\"a\":1}\n\n"},
                     {"\"{\"a\":1}\n\n"},
                     ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(message_framer, indented_protocol_messages_are_cut_at_the_blank_line) {
    std::string const one =
        "{\n \"msgId\": \"\",\n \"verb\": \"GET\",\n \"path\": \"/devices\",\n"
        " \"payload\": {\n  \"@type\": \"type.googleapis.com/hvx.protocol.util.StringValue\",\n"
        "  \"value\": \"}{\"\n }\n}\n\n";
    message_framer framer;
    auto r = framer.feed(one + one);
    EXPECT_EQ(r.messages, (strings{one, one}));
    EXPECT_FALSE(r.overflow);
}

TEST(message_framer, peer_sending_past_the_limit_without_message_end_loses_its_buffer) {
    message_framer framer(64);
    auto r = framer.feed("{\"a\":1}\n\n" + std::string("{\"v\":\"") + std::string(40, 'x'));
    EXPECT_EQ(r.messages, strings{"{\"a\":1}\n\n"});
    EXPECT_FALSE(r.overflow);

    r = framer.feed(std::string(30, 'x'));
    EXPECT_TRUE(r.overflow);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(framer.buffered(), 0u);

    // The framer starts afresh: the tail of the dropped text is junk without
    // a string state, and the next whole message comes through.
    r = framer.feed("\"}\n\n{\"b\":2}\n\n");
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ(r.messages, (strings{"\"}\n\n", "{\"b\":2}\n\n"}));
}

TEST(message_framer, a_complete_message_longer_than_the_limit_is_dropped_too) {
    message_framer framer(32);
    auto r = framer.feed("{\"v\":\"" + std::string(40, 'y') + "\"}\n\n{\"b\":2}\n\n");
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.messages, strings{"{\"b\":2}\n\n"});
}

TEST(message_framer, unterminated_string_is_bounded_by_the_limit) {
    message_framer framer(1024);
    bool overflow = false;
    strings got;
    for (int i = 0; i < 1000 && !overflow; ++i) {
        auto r = framer.feed(i == 0 ? std::string("{\"v\":\"") : std::string("}\n\n}{"));
        overflow = r.overflow;
        got.insert(got.end(), r.messages.begin(), r.messages.end());
    }
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(got.empty());
    EXPECT_LE(framer.buffered(), framer.limit());
}

}  // namespace
