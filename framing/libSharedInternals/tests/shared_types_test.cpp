// Flags, persons and property destruction.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "hvx/keen_frame/shared_types.hpp"
#include "common/testing/fresh_process.h"

namespace hvx::keen_frame {
namespace {

// These tests pin down the flag set's order and capacity, the tolerance and text form of pixel
// persons, and the ids and property lifetime of persons. The last case depends on process-wide
// state and therefore runs in a fresh process.
TEST(KFFlagsTest, set_unset_and_names_in_order) {
  KFFlags flags;
  EXPECT_FALSE(flags.IsSetAnyWithExclude(7));
  flags.Set(7, "seven");
  EXPECT_FALSE(flags.IsSetAnyWithExclude(7));
  EXPECT_TRUE(flags.IsSetAnyWithExclude(8));
  flags.Set(9, "nine");
  // The id is already set, so neither its name nor its place changes.
  flags.Set(7, "again");
  flags.Set(11, "eleven");
  EXPECT_TRUE(flags.IsSetAnyWithExclude(7));
  EXPECT_EQ(flags.FlagNames(), (KFFlags::Names{"seven", "nine", "eleven"}));
  flags.UnSet(9);
  // Removing an id that is not set does nothing.
  flags.UnSet(100);
  EXPECT_EQ(flags.FlagNames(), (KFFlags::Names{"seven", "eleven"}));
  EXPECT_TRUE(flags.IsSet(11));
  EXPECT_FALSE(flags.IsSet(9));
  flags.Clear();
  EXPECT_EQ(flags.size(), 0u);
}

TEST(KFFlagsTest, thirty_two_flags_fit_and_the_next_is_refused) {
  KFFlags flags;
  for (std::uint64_t id = 0; id < 32; ++id) flags.Set(id, "flag");
  EXPECT_THROW(flags.Set(32, "one too many"), boost::container::bad_alloc);
  EXPECT_EQ(flags.size(), 32u);
  EXPECT_FALSE(flags.IsSet(32));
  flags.Set(5, "present: no room needed");
}

TEST(PixelPersonTest, equality_within_a_relative_tolerance) {
  PixelPerson a{{100, 200, 50, 60}, {}, {110, 205, 20, 25}, 0.5f};
  PixelPerson b = a;
  // The nearest float lies about 0.0000076 above 100; times 100000 that is 0.76, well within the
  // limit of 100.
  b.person.x = 100.00001f;  // one part in ten million
  b.score = 0.1f;
  b.extra[0] = 9;
  EXPECT_TRUE(a == b);
  PixelPerson zero{{0, 0, 10, 10}, {}, {0, 0, 1, 1}, {}};
  PixelPerson near_zero = zero;
  near_zero.person.x = 0.000001f;
  // The tolerance is relative, so next to zero it shrinks to nothing and even a millionth counts
  // as a difference.
  EXPECT_TRUE(zero != near_zero);
  PixelPerson nan = zero;
  nan.head.width = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
}

TEST(PixelPersonTest, text_scale_and_shift) {
  PixelPerson person{{10, 20, 30, 40}, {}, {12, 22, 5.5f, 6}, 0.856f};
  EXPECT_EQ(ToString(person), "((10, 20 30x40), head=(12, 22 5.5x6), 86%)");
  person.score.reset();
  std::ostringstream text;
  text << person;
  EXPECT_EQ(text.str(), "((10, 20 30x40), head=(12, 22 5.5x6), ??%)");
  ScaleWorld(person, 2);
  EXPECT_EQ(person.person, (Rect2f{20, 40, 60, 80}));
  EXPECT_EQ(person.head, (Rect2f{24, 44, 11, 12}));
  Shift(person, -4, 1.5f);
  EXPECT_EQ(person.person, (Rect2f{16, 41.5f, 60, 80}));
  EXPECT_EQ(person.head, (Rect2f{20, 45.5f, 11, 12}));
}

// Records the order in which properties end.
struct Tracked {
  std::shared_ptr<std::vector<int>> log;
  int id;
  // Declaring the copy constructor and destructor leaves the type without a move constructor, so
  // std::move copies it. Each temporary therefore still holds the log and records its id when it
  // ends.
  Tracked(std::shared_ptr<std::vector<int>> l, int i) : log(std::move(l)), id(i) {}
  Tracked(const Tracked&) = default;
  ~Tracked() {
    if (log && id > 0) log->push_back(id);
  }
};

// The ids count for the whole process: the case runs in a process of its own.
TEST(KFPersonTest, ids_count_from_zero_and_properties_end_with_the_person_in_order) {
  hvx::testing::InFreshProcess([] {
    KFPerson first;
    KFPerson second;
    KFPerson chosen(77);
    KFPerson third;
    EXPECT_EQ(first.id(), 0u);
    EXPECT_EQ(second.id(), 1u);
    EXPECT_EQ(chosen.id(), 77u);
    // The explicit 77 did not advance the counter, so the next generated id is 2.
    EXPECT_EQ(third.id(), 2u);
    auto log = std::make_shared<std::vector<int>>();
    {
      KFPerson person(5);
      person.SetProperty("a", Tracked(log, 1));
      person.SetProperty("b", Tracked(log, 2));
      person.SetProperty("c", 3);
      EXPECT_EQ(*person.FindProperty<int>("c"), 3);
      // The key exists but holds another type, which yields null just as an absent key does.
      EXPECT_EQ(person.FindProperty<int>("a"), nullptr);
      // Without this, the ids recorded by temporaries would mix with those from the person's
      // destruction.
      log->clear();  // copies made while attaching
    }
    EXPECT_EQ(*log, (std::vector<int>{1, 2}));
  });
}

}  // namespace
}  // namespace hvx::keen_frame
