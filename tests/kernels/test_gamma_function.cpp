// gamma_fn against a 50-digit Gamma function, its special values, and shape_log_target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/special_functions/gamma.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>

#include "kernels/gamma_function.hpp"

namespace qrshrink::testing {
namespace {

using Wide = boost::multiprecision::cpp_bin_float_50;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double relative_error(double x) {
  const Wide reference = boost::math::tgamma(Wide(x));
  return static_cast<double>(abs((Wide(gamma_fn(x)) - reference) / reference));
}

// Worst relative error over `count` points spread over [lo, hi], offset off the regular grid
// so that integers and half-integers are not the only points.
double worst_relative_error(double lo, double hi, int count) {
  double worst = 0.0;
  for (int k = 0; k <= count; ++k) {
    const double x = std::fmin(hi, lo + (hi - lo) * (k + 0.37 * std::sin(k)) / count);
    worst = std::fmax(worst, relative_error(std::fmax(lo, x)));
  }
  return worst;
}

// A wrong or reordered Lanczos coefficient, a wrong g or a shifted argument shows up as an
// error far above these bounds; the approximation itself stays below about 7.5e-15 and
// 9.1e-14 on the two ranges.
TEST(GammaFunction, AccurateOnItsRange) {
  EXPECT_LT(worst_relative_error(0.5, 20.0, 600), 1e-14);
  EXPECT_LT(worst_relative_error(20.0, 140.0, 600), 1e-13);
}

// The reflection branch below 0.5, away from the poles.
TEST(GammaFunction, ReflectionBelowOneHalf) {
  const double points[] = {0.25, 0.1, 1e-8, -0.5, -0.75, -1.5, -2.3, -3.9};
  for (double x : points) {
    SCOPED_TRACE(x);
    EXPECT_LT(relative_error(x), 1e-14);
  }
  EXPECT_NEAR(gamma_fn(-0.5), -2.0 * std::sqrt(3.141592653589793), 1e-14 * 3.6);
}

// Signed zeros, poles that come out finite, the overflow of the power between 142 and 143,
// and non-finite arguments.
TEST(GammaFunction, SpecialValues) {
  EXPECT_EQ(gamma_fn(0.0), kInf);
  EXPECT_EQ(gamma_fn(-0.0), -kInf);
  const double at_minus_one = gamma_fn(-1.0);
  EXPECT_TRUE(std::isfinite(at_minus_one));
  EXPECT_LT(at_minus_one, -1e15);
  EXPECT_TRUE(std::isfinite(gamma_fn(142.0)));
  EXPECT_LT(relative_error(142.0), 1e-13);
  EXPECT_EQ(gamma_fn(143.0), kInf);
  EXPECT_TRUE(std::isnan(gamma_fn(kNaN)));
  EXPECT_TRUE(std::isnan(gamma_fn(kInf)));
  EXPECT_TRUE(std::isnan(gamma_fn(-kInf)));
  EXPECT_EQ(gamma_fn(1.0), 1.0);
  EXPECT_NEAR(gamma_fn(5.0), 24.0, 24.0 * 1e-14);
  EXPECT_NEAR(gamma_fn(10.0), 362880.0, 362880.0 * 1e-14);
}

// ((n a) ln c - n ln gamma_fn(a)) - 2a sum ln sqrt(v_i). The cases with a non-zero sum catch a
// sign or factor error in the last term and ln v_i taken in place of ln sqrt(v_i); the
// negative count still multiplies the first two terms and reads no value.
TEST(ShapeLogTarget, WorkedValues) {
  const double ln2 = std::log(2.0);
  struct Case {
    const char* what;
    double shape;
    std::int32_t count;
    double rate;
    std::vector<double> values;
    double expected;  // NaN: any NaN
  };
  const Case cases[] = {
      {"sum of ln sqrt is 0", 2, 3, 1.5, {1, 4, 0.25}, 6 * std::log(1.5)},
      {"a = 1, c = 1, values 4, 4", 1, 2, 1, {4, 4}, -4 * ln2},
      {"a = 3, c = 2, values 4, 4", 3, 2, 2, {4, 4}, -8 * ln2},
      {"no values", 1, 0, 3, {}, 0},
      {"negative count", 1, -3, 2, {}, -3 * ln2},
      {"a value 0", 1, 2, 1, {0, 1}, kInf},
      {"a negative value", 1, 2, 1, {-1, 1}, kNaN},
      {"rate 0", 1, 2, 0, {1, 1}, -kInf},
      {"negative rate", 1, 2, -1, {1, 1}, kNaN},
      {"gamma_fn(a) negative", -0.5, 1, 1, {1}, kNaN},
      {"gamma_fn(a) infinite", 150, 1, 1, {1}, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double got =
        shape_log_target(c.shape, c.count, c.rate, c.values.empty() ? nullptr : c.values.data());
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else if (std::isinf(c.expected)) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NEAR(got, c.expected, 1e-14 * std::fmax(1.0, std::fabs(c.expected)));
    }
  }
}

}  // namespace
}  // namespace qrshrink::testing
