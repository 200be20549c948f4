// The scope guard, the in-place vector, the enumeration-indexed array and the object pool.
#include <gtest/gtest.h>

#include "hvx/core/utility.hpp"

namespace hvx {
namespace {

// Checks four small helpers through what a caller can observe: how often a callback ran, which
// exception came, what an element reads as and how many pool entries are free. Each test builds
// its own objects, so the tests can run in any order.
TEST(UtilityTest, a_final_action_runs_once_at_scope_end_also_through_an_exception_unless_dismissed) {
  int runs = 0;
  {
    auto guard = Finally([&] { ++runs; });
    // Two guards leave this scope but the count must be 1, so the move takes the pending action
    // away from its source.
    auto moved = std::move(guard);
  }
  EXPECT_EQ(runs, 1);
  try {
    auto guard = Finally([&] { ++runs; });
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(runs, 2);
  {
    auto guard = Finally([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 2);
}

TEST(UtilityTest, a_local_vector_refuses_an_element_beyond_its_capacity) {
  LocalVector<int, 5> values;
  for (int i = 0; i < 5; ++i) values.push_back(i);
  EXPECT_THROW(values.push_back(5), boost::container::bad_alloc);
  EXPECT_EQ(values.size(), 5u);
  try {
    values.push_back(6);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "boost::container::bad_alloc thrown");
  }
}

enum class Side { A, B, C };

TEST(UtilityTest, an_enum_indexed_array_addresses_by_enumerator) {
  EnumIndexedArray<float, Side, 3> scores;
  scores[Side::B] = 2.5f;
  EXPECT_EQ(scores[Side::A], 0.0f);
  EXPECT_EQ(scores[Side::B], 2.5f);
  float sum = 0;
  for (float s : scores) sum += s;
  EXPECT_EQ(sum, 2.5f);
}

TEST(UtilityTest, a_pool_hands_out_free_objects_and_takes_them_back) {
  Pool<std::vector<int>> pool(2);
  EXPECT_EQ(pool.FreeCount(), 2u);
  auto first = pool.Take();
  first->push_back(1);
  {
    auto second = pool.Take();
    ASSERT_TRUE(second);
    EXPECT_EQ(pool.FreeCount(), 0u);
    // With both entries out, Take gives an empty element instead of growing the pool.
    EXPECT_FALSE(pool.Take());
  }
  EXPECT_EQ(pool.FreeCount(), 1u);
  auto again = pool.Take();
  EXPECT_TRUE(again->empty()) << "the second entry came back";
  auto moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ((*moved)[0], 1);
  // Overwriting a held element gives its entry back, so the free count goes from 0 to 1.
  moved = Pool<std::vector<int>>::Element();
  EXPECT_EQ(pool.FreeCount(), 1u);
  // The only free entry is the one that was given 1 at the start.
  auto reused = pool.Take();
  EXPECT_EQ((*reused)[0], 1) << "objects keep their contents between uses";
}

}  // namespace
}  // namespace hvx
