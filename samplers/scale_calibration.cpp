#include "samplers/scale_calibration.hpp"

#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace qrshrink {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxIterations = 1000;
// The iteration stops when an iteration changes the objective with every check loss capped at
// kSkipFactor times the median (so that gross errors, which the fit does not follow, cannot
// dominate it) by less than this fraction of it. The objective converges slowly near the
// minimum, but the precision computed from the residuals is then within about 1e-5 of its
// value at the exact minimiser (checked against quantreg's exact fit).
constexpr double kTolerance = 1e-7;
// The perturbation eps relative to the median absolute residual: small enough that the
// perturbed minimiser is the check-loss minimiser to many digits, large enough that the
// weights of interpolated observations stay finite.
constexpr double kRelativeEps = 1e-7;
// A median absolute residual below this fraction of the median |y| is rounding: an exact fit.
constexpr double kExactFit = 1e-10;

double check_loss(double r, double tau) { return r < 0.0 ? (tau - 1.0) * r : tau * r; }

// sum_i a_i b_i over four running sums (row i feeds sum i mod 4), added in a fixed order: the
// same value on every machine, and lanes the compiler can keep apart.
double dot(const double* a, const double* b, std::size_t n) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) s[l] += a[i + l] * b[i + l];
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += a[i] * b[i];
  return ((s[0] + s[2]) + (s[1] + s[3])) + tail;
}

double median_of(std::vector<double> v) {
  const std::size_t m = v.size();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(m / 2);
  std::nth_element(v.begin(), mid, v.end());
  const double upper = *mid;
  if (m % 2 == 1) {
    return upper;
  }
  const double lower = *std::max_element(v.begin(), mid);
  return 0.5 * (lower + upper);
}

}  // namespace

// Every sum is a plain loop in a fixed order and the factorisation is unblocked, so the
// result depends on the binary only, not on the processor's cache sizes.
QuantileFit fit_quantile_regression(const double* x, std::size_t n, std::size_t p,
                                    const double* y, double tau) {
  QuantileFit fit;
  try {
    const auto P = static_cast<Eigen::Index>(p);
    Eigen::MatrixXd gram(P, P);
    Eigen::VectorXd rhs(P);
    std::vector<double> w(n, 1.0), r(n), magnitude(n), column_sums(p, 0.0), weighted(n);
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t i = 0; i < n; ++i) column_sums[j] += x[j * n + i];
    }
    // The weighted normal equations X'WX beta = X'W y + shift * column sums.
    Eigen::LDLT<Eigen::MatrixXd> solver;
    Eigen::VectorXd beta(P);
    const auto solve = [&](double shift) {
      for (std::size_t j = 0; j < p; ++j) {
        const double* xj = x + j * n;
        for (std::size_t i = 0; i < n; ++i) weighted[i] = xj[i] * w[i];
        for (std::size_t k = 0; k <= j; ++k) {
          gram(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) =
              dot(weighted.data(), x + k * n, n);
        }
        rhs[static_cast<Eigen::Index>(j)] = dot(weighted.data(), y, n) + shift * column_sums[j];
      }
      solver.compute(gram.selfadjointView<Eigen::Lower>());
      if (solver.info() != Eigen::Success) return false;
      beta = solver.solve(rhs);
      double objective = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double fitted = 0.0;
        for (std::size_t j = 0; j < p; ++j) {
          fitted += x[j * n + i] * beta[static_cast<Eigen::Index>(j)];
        }
        r[i] = y[i] - fitted;
        objective += check_loss(r[i], tau);
      }
      return std::isfinite(objective);
    };
    // The objective with every loss capped at kSkipFactor times the median loss.
    std::vector<double> loss(n);
    const auto capped_objective = [&]() {
      for (std::size_t i = 0; i < n; ++i) loss[i] = check_loss(r[i], tau);
      const double cap = kSkipFactor * median_of(loss);
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += std::min(loss[i], cap);
      return sum;
    };
    // Least squares first; the weights then undo its pull towards gross errors.
    if (!solve(0.0)) return fit;
    double objective = capped_objective();
    for (int it = 1; it <= kMaxIterations; ++it) {
      for (std::size_t i = 0; i < n; ++i) magnitude[i] = std::abs(r[i]);
      double scale = median_of(magnitude);
      if (!(scale > 0.0)) {
        scale = 0.0;
        for (double m : magnitude) scale += m / static_cast<double>(n);
      }
      if (!(scale > 0.0) || !std::isfinite(scale)) {
        fit.converged = scale == 0.0;  // every observation fitted exactly
        break;
      }
      const double eps = kRelativeEps * scale;
      for (std::size_t i = 0; i < n; ++i) w[i] = 1.0 / (eps + magnitude[i]);
      // Minimises sum_i w_i r_i^2 / 4 + (tau - 1/2) r_i, the check loss's majoriser at r.
      if (!solve(2.0 * tau - 1.0)) return fit;
      fit.iterations = it;
      const double next = capped_objective();
      const bool settled = std::abs(objective - next) <= kTolerance * next;
      objective = next;
      if (settled) {
        fit.converged = true;
        break;
      }
    }
    fit.beta.assign(beta.data(), beta.data() + p);
    fit.residuals = r;
  } catch (const std::bad_alloc&) {
    fit.converged = false;
  }
  return fit;
}

double skipped_mean_precision(const std::vector<double>& residuals, std::size_t interpolated,
                              double tau) {
  if (residuals.size() < interpolated + kMinResidualsForScale) {
    return kNaN;
  }
  std::vector<double> order(residuals);
  // The `interpolated` residuals nearest 0 are the fit's own zeros.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(interpolated),
                   order.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
  std::vector<double> loss;
  loss.reserve(order.size() - interpolated);
  for (std::size_t i = interpolated; i < order.size(); ++i) {
    loss.push_back(check_loss(order[i], tau));
  }
  const double median = median_of(loss);
  if (!(median > 0.0) || !std::isfinite(median)) {
    return kNaN;
  }
  const double cut = kSkipFactor * median;
  double total = 0.0;
  std::size_t kept = 0;
  for (double l : loss) {
    if (l <= cut) {
      total += l;
      ++kept;
    }
  }
  // For X ~ Exp(1) and c = kSkipFactor ln 2 (the cut in units of 1 / sigma),
  // E[X | X <= c] = 1 - c e^-c / (1 - e^-c), with e^-c = 2^-kSkipFactor.
  const double tail = std::pow(2.0, -kSkipFactor);
  const double consistency = 1.0 - kSkipFactor * std::log(2.0) * tail / (1.0 - tail);
  return consistency * static_cast<double>(kept) / total;
}

double calibrated_sigma(const double* x, std::size_t n, std::size_t p, const double* y,
                        double tau) {
  if (p == 0 || n < 2 * p || !(tau > 0.0 && tau < 1.0)) {
    return kNaN;
  }
  const QuantileFit fit = fit_quantile_regression(x, n, p, y, tau);
  if (!fit.converged) {
    return kNaN;
  }
  // Residuals at rounding level: the response is fitted exactly and has no precision to give.
  std::vector<double> size(y, y + n), magnitude(fit.residuals);
  for (double& v : size) v = std::abs(v);
  for (double& v : magnitude) v = std::abs(v);
  if (!(median_of(std::move(magnitude)) > kExactFit * median_of(std::move(size)))) {
    return kNaN;
  }
  return skipped_mean_precision(fit.residuals, p, tau);
}

}  // namespace qrshrink
