/*
 * Checks the text format_double gives: the shortest digits that read back as the same double, with
 * ".0" on whole values written without an exponent.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace kinetta {
namespace {

TEST(FormatDouble, ShortestRoundTripWithFractionForWholeValues) {
  // Exponents begin between 1e15 and 1e16, and for small values between 1.5e-5 and 1e-7.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},         {0.0, "0.0"},          {-0.0, "-0.0"},   {0.5, "0.5"},     {12.25, "12.25"},
      {0.1, "0.1"},         {1e21, "1e21"},        {1e16, "1e16"},   {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},   {1e-7, "1e-7"},        {-2.5, "-2.5"},   {123456.789, "123456.789"},
      {65.0, "65.0"},       {1.5e-5, "0.000015"},  {2.5e300, "2.5e300"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
  // JSON has no NaN or infinity, so both become null.
  EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
}  // namespace kinetta
