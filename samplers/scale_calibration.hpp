// A precision for the working likelihood that a few observations cannot move.
//
// Drawn from its conditional, sigma is centred on n over the sum of the check losses (plus its
// prior's terms): one gross error in the response makes that sum as large as it likes, sigma
// tiny and the likelihood flat for every observation. Under the asymmetric-Laplace law of
// precision sigma, sigma * rho_tau(residual) is Exp(1); the estimate here is the same count over
// total, taken over the residuals of a quantile-regression fit without the p the fit
// interpolates (0 by construction) and without those whose check loss is more than twenty
// times the median's (which an Exp(1) law exceeds with probability 2^-20): the rows' own precision
// with gross errors skipped, corrected to be consistent under the asymmetric Laplace.
// docs/calibrated-sampler.md, "A precision that outliers cannot drive", derives it and reports
// what it buys.
#pragma once

#include <cstddef>
#include <vector>

namespace qrshrink {

struct QuantileFit {
  std::vector<double> beta;       // p coefficients
  std::vector<double> residuals;  // n values, y - x * beta
  int iterations = 0;
  bool converged = false;
};

// The minimiser of sum_i rho_tau(y_i - x_i'beta), by the majorise-minimise iteration of
// Hunter and Lange (2000): weighted least squares with weights 1 / (eps + |r_i|), which
// weighs a gross error down by its own size. x is n x p, column-major, of full column rank.
// `converged` is false when a system cannot be solved or the iteration limit is reached.
QuantileFit fit_quantile_regression(const double* x, std::size_t n, std::size_t p,
                                    const double* y, double tau);

// The count of residuals over their total check loss, times E[X | X <= kSkipFactor ln 2] for
// X ~ Exp(1), over the residuals left once the `interpolated` smallest in magnitude are removed
// and those whose loss exceeds kSkipFactor times the median loss are skipped; NaN when fewer
// than kMinResidualsForScale are left or the median loss is not positive and finite.
inline constexpr std::size_t kMinResidualsForScale = 5;
inline constexpr double kSkipFactor = 20.0;
double skipped_mean_precision(const std::vector<double>& residuals, std::size_t interpolated,
                              double tau);

// The two together: the precision to hold sigma at, or NaN when the data do not give one
// (n < 2 p, a fit that does not converge, too many residuals of 0): then sigma is best drawn.
double calibrated_sigma(const double* x, std::size_t n, std::size_t p, const double* y,
                        double tau);

}  // namespace qrshrink
