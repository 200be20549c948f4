// Numbers as the grid-view forms write them: the shortest digits that read back, in rapidjson's
// layout.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "hvx/core/errors.hpp"
#include "json_text.hpp"

namespace hvx::keen_frame {
namespace {

// Literals with an f suffix are widened to double before they are written, so 0.1f shows the
// digits of its nearest float, 0.10000000149011612. Plain notation reaches up to 1e20 and down to
// 1e-6, with ".0" added to whole values; 1e21 and 9.5e-7 lie just past those ends and take an
// exponent without a plus sign.
TEST(JsonTextTest, numbers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {1920.0, "1920.0"},
      {0.1f, "0.10000000149011612"},
      {1.7777778f, "1.7777777910232544"},
      {-123.25, "-123.25"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {9.5e-7, "9.5e-7"},
      {2e-7f, "2.0000000233721948e-7"},
      {-1e-100, "-1e-100"},
      {FLT_MAX, "3.4028234663852886e38"},
      {FLT_MIN, "1.1754943508222875e-38"},
      {DBL_MAX, "1.7976931348623157e308"},
      {4.9406564584124654e-324, "5e-324"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonNumberText(c.value), c.text) << c.text;
}

// Returning normally is a failure too: ADD_FAILURE runs only if no exception leaves the call.
TEST(JsonTextTest, non_finite_numbers_are_refused) {
  for (double value : {NAN, INFINITY, -INFINITY}) {
    try {
      JsonNumberText(value);
      ADD_FAILURE() << value;
    } catch (const RuntimeErrorWithStackTrace& e) {
      EXPECT_STREQ(e.what(), "Can't write non-finite float to JSON");
    }
  }
}

}  // namespace
}  // namespace hvx::keen_frame
