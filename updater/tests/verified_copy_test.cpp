// The bounded copy under the verified copy: never more than its limit, from
// a source that has more to give than it claimed.
#include "updater/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/testing/cadro_root_test.h"

namespace {

class bounded_copy : public hvx::testing::cadro_root_test {};

TEST_F(bounded_copy, copies_at_most_its_limit_of_a_longer_source_and_all_of_a_shorter_one) {
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  struct row {
    std::uintmax_t limit;
    std::size_t copied;
  };
  for (auto const& r : {row{4097, 4097}, row{10000, 10000}, row{20000, 10000}}) {
    SCOPED_TRACE(r.limit);
    int source[2];
    ASSERT_EQ(::pipe(source), 0);
    // A pipe has no end of file until the writer closes: a source that goes on giving.
    std::thread writer([&] {
      for (std::size_t done = 0; done < bytes.size();) {
        auto n = ::write(source[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(source[1]);
    });
    auto const target = root() / "staged";
    std::filesystem::remove(target);
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(out, 0);
    hvx::elevated::staged_file staged;
    EXPECT_TRUE(hvx::elevated::copy_hashing(source[0], out, r.limit, staged));
    ::close(out);
    ::close(source[0]);
    writer.join();
    EXPECT_EQ(staged.size, r.copied);
    EXPECT_EQ(hvx::testing::read_file(target), bytes.substr(0, r.copied));
    EXPECT_FALSE(staged.hash.empty());
  }
}

}  // namespace
