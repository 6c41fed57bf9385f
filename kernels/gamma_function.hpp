// Deterministic special functions shared by both samplers.
#pragma once

#include <cstdint>

namespace qrshrink {

// Gamma function by the Lanczos approximation (g = 7, nine coefficients), reflected below 0.5.
double gamma_fn(double x);

// Log-target of the Metropolis-Hastings step for the shape of the gamma variables:
// (count*a)*ln(rate) - count*ln(gamma_fn(a)) - 2a * sum ln(sqrt(values[i])).
// A count <= 0 reads no value but still multiplies the first two terms.
double shape_log_target(double shape, std::int32_t count, double rate, const double* values);

}  // namespace qrshrink
