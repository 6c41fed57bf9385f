/*
 * Evaluates the gamma function from a fixed coefficient table and uses its logarithm in a
 * log-target that reads the data only through a sum of logs.
 */
#include "kernels/gamma_function.hpp"

#include <cmath>

namespace qrshrink {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kLanczos[9] = {
    0.9999999999998099,   676.5203681218851,     -1259.1392167224028,
    771.3234287776531,    -176.6150291621406,    12.507343278686905,
    -0.13857109526572012, 9.984369578019572e-06, 1.5056327351493116e-07,
};

// The unreflected branch, valid for x >= 0.5.
double lanczos_gamma(double x) {
  const double xm = x - 1.0;
  double a = 0.0;
  // The constant term goes in last; summing in another order could change the rounding, and so the
  // result's last bits.
  for (int k = 1; k <= 8; ++k) {
    a = a + kLanczos[k] / (xm + static_cast<double>(k));
  }
  a = a + kLanczos[0];
  const double t = (xm + 7.0) + 0.5;
  return (std::exp(-t) * (std::pow(t, xm + 0.5) * kSqrtTwoPi)) * a;
}

}  // namespace

double gamma_fn(double x) {
  if (x < 0.5) {
    // For x = 0.25 this evaluates at 0.75, inside the unreflected branch's range.
    const double g1 = lanczos_gamma(1.0 - x);
    return kPi / (std::sin(kPi * x) * g1);
  }
  return lanczos_gamma(x);
}

double shape_log_target(double shape, std::int32_t count, double rate, const double* values) {
  const double g = gamma_fn(shape);
  double sum_log_root = 0.0;
  for (std::int32_t i = 0; i < count; ++i) {
    sum_log_root = sum_log_root + std::log(std::sqrt(values[i]));
  }
  const double n = static_cast<double>(count);
  // As ln(sqrt(v)) is half of ln(v), the factor 2 restores shape * sum ln(v).
  return ((n * shape) * std::log(rate) - n * std::log(g)) - (2.0 * shape) * sum_log_root;
}

}  // namespace qrshrink
