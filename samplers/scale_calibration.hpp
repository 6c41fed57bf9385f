// A precision for the working likelihood that a few observations cannot move.
//
// Drawn from its conditional, sigma is n over the sum of the check losses (plus its prior's
// terms): one gross error in the response makes that sum as large as it likes, sigma tiny and
// the likelihood flat for every observation. Under the asymmetric-Laplace law of precision
// sigma, sigma * rho_tau(residual) is Exp(1), so ln 2 / median rho_tau(residual) estimates sigma
// with the breakdown point of a median. The residuals are those of a quantile-regression fit,
// without the p observations the fit interpolates (their residuals are 0 by construction and
// would pull the median down). docs/calibrated-sampler.md, "A precision that outliers cannot
// drive", derives it and reports what it buys.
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

// ln 2 / median of rho_tau(r_i) over the residuals left after removing the `interpolated`
// smallest in magnitude; NaN when fewer than kMinResidualsForScale are left or the median is
// not positive and finite.
inline constexpr std::size_t kMinResidualsForScale = 5;
double median_check_loss_precision(const std::vector<double>& residuals,
                                   std::size_t interpolated, double tau);

// The two together: the precision to hold sigma at, or NaN when the data do not give one
// (n < 2 p, a fit that does not converge, too many residuals of 0): then sigma is best drawn.
double calibrated_sigma(const double* x, std::size_t n, std::size_t p, const double* y,
                        double tau);

}  // namespace qrshrink
