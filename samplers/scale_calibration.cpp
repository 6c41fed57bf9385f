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
// The iteration stops when no residual moves by more than this fraction of the median absolute
// residual: a scale that gross errors cannot inflate, as they would the objective.
constexpr double kTolerance = 1e-10;
// The perturbation eps relative to the median absolute residual: small enough that the
// perturbed minimiser is the check-loss minimiser to many digits, large enough that the
// weights of interpolated observations stay finite.
constexpr double kRelativeEps = 1e-7;

double check_loss(double r, double tau) { return r < 0.0 ? (tau - 1.0) * r : tau * r; }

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
    std::vector<double> w(n, 1.0), r(n), magnitude(n), column_sums(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t i = 0; i < n; ++i) column_sums[j] += x[j * n + i];
    }
    // The weighted normal equations X'WX beta = X'W y + shift * column sums.
    Eigen::LDLT<Eigen::MatrixXd> solver;
    Eigen::VectorXd beta(P);
    const auto solve = [&](double shift) {
      for (std::size_t j = 0; j < p; ++j) {
        const double* xj = x + j * n;
        for (std::size_t k = 0; k <= j; ++k) {
          const double* xk = x + k * n;
          double sum = 0.0;
          for (std::size_t i = 0; i < n; ++i) sum += xj[i] * w[i] * xk[i];
          gram(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = sum;
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += xj[i] * w[i] * y[i];
        rhs[static_cast<Eigen::Index>(j)] = sum + shift * column_sums[j];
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
    // Least squares first; the weights then undo its pull towards gross errors.
    if (!solve(0.0)) return fit;
    std::vector<double> previous(n);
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
      previous = r;
      // Minimises sum_i w_i r_i^2 / 4 + (tau - 1/2) r_i, the check loss's majoriser at r.
      if (!solve(2.0 * tau - 1.0)) return fit;
      fit.iterations = it;
      double moved = 0.0;
      for (std::size_t i = 0; i < n; ++i) moved = std::max(moved, std::abs(r[i] - previous[i]));
      if (moved <= kTolerance * scale) {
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
  return skipped_mean_precision(fit.residuals, p, tau);
}

}  // namespace qrshrink
