// Credible intervals for the coefficients from recorded draws: the plain equal-tailed ones and
// ones whose covariance is corrected for an error law other than the asymmetric Laplace
// (the sandwich adjustment of Yang, Wang and He, 2016). docs/calibrated-sampler.md derives
// the formula for this library's parametrisation.
#pragma once

#include <cstdint>
#include <vector>

namespace qrshrink {

// Coefficient draws as a run records them: `rows` x `p`, column-major. Rows before `first`
// (the burn-in) are left out of every summary.
struct CoefficientDraws {
  const double* values = nullptr;
  std::int64_t rows = 0;
  std::int32_t p = 0;
  std::int64_t first = 0;
};

// The design the draws were fitted to: n x p, column-major, and the response.
struct FittedData {
  const double* x = nullptr;
  const double* y = nullptr;
  std::int32_t n = 0;
};

struct CredibleInterval {
  double lower = 0.0;
  double upper = 0.0;
  bool covers(double value) const { return lower <= value && value <= upper; }
};

// Posterior mean of the likelihood precision sigma of the calibrated continuous sampler,
// averaged over the draws of its conditional mean given the coefficients,
// (n + hyper_a) / (sum_i rho_tau(y_i - x_i'beta) + hyper_b), for draws without a recorded sigma.
double posterior_mean_sigma(const CoefficientDraws& draws, const FittedData& data, double tau,
                            double hyper_a, double hyper_b);

// Sample covariance of the kept draws (p x p, column-major).
std::vector<double> posterior_covariance(const CoefficientDraws& draws);

// sigma^2 tau (1 - tau) S X'X S with S the posterior covariance of the kept draws: the
// sampling covariance of the coefficients whatever the error law, to first order.
std::vector<double> adjusted_covariance(const CoefficientDraws& draws, const FittedData& data,
                                        double tau, double sigma);

// Equal-tailed intervals from the kept draws of each coefficient (quantiles interpolated as
// R's default type 7).
std::vector<CredibleInterval> quantile_intervals(const CoefficientDraws& draws, double level);

// Posterior median of each coefficient -/+ the normal quantile times the adjusted sd.
std::vector<CredibleInterval> adjusted_intervals(const CoefficientDraws& draws,
                                                 const std::vector<double>& adjusted, double level);

// Inverse of the standard normal distribution function, for 0 < prob < 1.
double normal_quantile(double prob);

}  // namespace qrshrink
