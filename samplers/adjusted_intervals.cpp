/*
 * Turns stored coefficient draws into a working-likelihood precision, covariance matrices and
 * credible intervals. Draws are column-major with one column per coefficient, and leading rows
 * before `first` are skipped by shared helpers, so every estimate here uses the same kept rows.
 * For corrected intervals, the plain covariance of the draws is sandwiched around X'X and scaled
 * by sigma and tau, and the diagonal of the result then sets a normal half-width around each
 * median. The quantile intervals bypass that path and read the sorted draws directly. Too few
 * draws show up as NaN, not as an error.
 */
#include "samplers/adjusted_intervals.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace qrshrink {
namespace {

// A negative `first` counts as 0, and the comparison comes before the cast, so `first` at or past
// the end gives 0 and not a wrapped unsigned value. With 1000 rows and `first` 200, 800 are kept.
std::size_t kept_rows(const CoefficientDraws& d) {
  const std::int64_t first = std::max<std::int64_t>(d.first, 0);
  return d.rows > first ? static_cast<std::size_t>(d.rows - first) : 0;
}

// Columns are `rows` apart, skipped rows included; only kept_rows(d) values may be read from the
// returned pointer.
const double* kept_column(const CoefficientDraws& d, std::size_t j) {
  return d.values + j * static_cast<std::size_t>(d.rows) +
         static_cast<std::size_t>(std::max<std::int64_t>(d.first, 0));
}

std::size_t width(const CoefficientDraws& d) { return d.p > 0 ? static_cast<std::size_t>(d.p) : 0; }

// For tau 0.9 a residual of 2 costs 1.8 and one of -2 costs 0.2.
double check_loss(double r, double tau) { return r >= 0.0 ? tau * r : (tau - 1.0) * r; }

// Type-7 quantile of sorted values.
double sorted_quantile(const std::vector<double>& sorted, double prob) {
  if (sorted.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Five values at prob 0.1 give h = 0.4: four tenths of the way from the first value to the
  // second.
  const double h = (static_cast<double>(sorted.size()) - 1.0) * prob;
  const std::size_t lo = static_cast<std::size_t>(std::floor(h));
  // At prob 1, lo is already the last index, so hi is held there.
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// a * b for p x p column-major matrices.
std::vector<double> square_product(const std::vector<double>& a, const std::vector<double>& b,
                                   std::size_t p) {
  std::vector<double> out(p * p, 0.0);
  // Each output column accumulates multiples of a's columns, which keeps the inner loop on
  // contiguous memory.
  for (std::size_t c = 0; c < p; ++c) {
    for (std::size_t k = 0; k < p; ++k) {
      const double bkc = b[c * p + k];
      for (std::size_t r = 0; r < p; ++r) {
        out[c * p + r] += a[k * p + r] * bkc;
      }
    }
  }
  return out;
}

std::vector<double> sorted_column(const CoefficientDraws& d, std::size_t j) {
  const double* c = kept_column(d, j);
  // Sorts a copy, leaving the caller's draws in their recorded order.
  std::vector<double> v(c, c + kept_rows(d));
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

double normal_quantile(double prob) {
  // Written as a negation so that NaN also enters this branch and comes back as NaN.
  if (!(prob > 0.0 && prob < 1.0)) {
    if (prob == 0.0) return -std::numeric_limits<double>::infinity();
    if (prob == 1.0) return std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Tail approximation (error below 5e-4) refined by Newton steps on the exact function.
  const double q = std::min(prob, 1.0 - prob);
  // Works on the smaller tail, so the start value is for the upper half and is negated below for
  // prob < 0.5: 0.025 gives t near 2.72 and x near -1.96.
  const double t = std::sqrt(-2.0 * std::log(q));
  double x = t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                     (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
  if (prob < 0.5) {
    x = -x;
  }
  const double inv_sqrt_2pi = 0.3989422804014327;
  for (int k = 0; k < 8; ++k) {
    // erfc keeps the relative precision of small lower-tail probabilities, which 1 minus a value
    // near 1 would lose.
    const double cdf = 0.5 * std::erfc(-x / std::sqrt(2.0));
    const double step = (cdf - prob) / (inv_sqrt_2pi * std::exp(-0.5 * x * x));
    x -= step;
    // The tolerance is absolute for |x| up to 1 and relative beyond it.
    if (std::fabs(step) <= 1e-15 * std::max(1.0, std::fabs(x))) {
      break;
    }
  }
  return x;
}

// Averages (n + hyper_a) / (loss + hyper_b) over the kept draws, rather than evaluating it once at
// the mean coefficients. With n = 100, a loss of 50 and both hyper-parameters 0, a draw
// contributes 2.
double posterior_mean_sigma(const CoefficientDraws& draws, const FittedData& data, double tau,
                            double hyper_a, double hyper_b) {
  const std::size_t rows = kept_rows(draws);
  const std::size_t p = width(draws);
  const std::size_t n = data.n > 0 ? static_cast<std::size_t>(data.n) : 0;
  if (rows == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::vector<double> resid(n);
  double total = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      resid[i] = data.y[i];
    }
    for (std::size_t j = 0; j < p; ++j) {
      const double b = kept_column(draws, j)[r];
      const double* xj = data.x + j * n;
      for (std::size_t i = 0; i < n; ++i) {
        resid[i] -= xj[i] * b;
      }
    }
    double loss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      loss += check_loss(resid[i], tau);
    }
    total += (static_cast<double>(n) + hyper_a) / (loss + hyper_b);
  }
  return total / static_cast<double>(rows);
}

std::vector<double> posterior_covariance(const CoefficientDraws& draws) {
  const std::size_t rows = kept_rows(draws);
  const std::size_t p = width(draws);
  std::vector<double> cov(p * p, std::numeric_limits<double>::quiet_NaN());
  // The divisor is rows - 1, so a single draw has no covariance and the matrix stays NaN.
  if (rows < 2) {
    return cov;
  }
  std::vector<double> mean(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    const double* c = kept_column(draws, j);
    for (std::size_t r = 0; r < rows; ++r) {
      mean[j] += c[r];
    }
    mean[j] /= static_cast<double>(rows);
  }
  for (std::size_t j = 0; j < p; ++j) {
    const double* cj = kept_column(draws, j);
    // Computes one triangle and mirrors it, so the result is exactly symmetric.
    for (std::size_t k = 0; k <= j; ++k) {
      const double* ck = kept_column(draws, k);
      double s = 0.0;
      for (std::size_t r = 0; r < rows; ++r) {
        s += (cj[r] - mean[j]) * (ck[r] - mean[k]);
      }
      s /= static_cast<double>(rows - 1);
      cov[j * p + k] = s;
      cov[k * p + j] = s;
    }
  }
  return cov;
}

// Computes sigma^2 * tau * (1 - tau) * S X'X S, with S the covariance of the kept draws. NaN
// entries in S carry through to the result.
std::vector<double> adjusted_covariance(const CoefficientDraws& draws, const FittedData& data,
                                        double tau, double sigma) {
  const std::size_t p = width(draws);
  const std::size_t n = data.n > 0 ? static_cast<std::size_t>(data.n) : 0;
  const std::vector<double> s = posterior_covariance(draws);
  std::vector<double> xtx(p * p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    const double* xj = data.x + j * n;
    for (std::size_t k = 0; k <= j; ++k) {
      const double* xk = data.x + k * n;
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sum += xj[i] * xk[i];
      }
      xtx[j * p + k] = sum;
      xtx[k * p + j] = sum;
    }
  }
  // S * X'X, then (S * X'X) * S, all column-major.
  const std::vector<double> sx = square_product(s, xtx, p);
  // With sigma 2 and tau 0.5 the factor is 4 * 0.25 = 1.
  const double factor = sigma * sigma * tau * (1.0 - tau);
  std::vector<double> adj = square_product(sx, s, p);
  for (double& a : adj) {
    a *= factor;
  }
  return adj;
}

std::vector<CredibleInterval> quantile_intervals(const CoefficientDraws& draws, double level) {
  const std::size_t p = width(draws);
  // Level 0.95 leaves 0.025 in each tail, so the bounds are the 0.025 and 0.975 quantiles.
  const double tail = 0.5 * (1.0 - level);
  std::vector<CredibleInterval> out(p);
  for (std::size_t j = 0; j < p; ++j) {
    const std::vector<double> v = sorted_column(draws, j);
    out[j].lower = sorted_quantile(v, tail);
    out[j].upper = sorted_quantile(v, 1.0 - tail);
  }
  return out;
}

// `adjusted` must be p x p for the same p as the draws; only its diagonal is read. The intervals
// are symmetric about the median, unlike the quantile ones.
std::vector<CredibleInterval> adjusted_intervals(const CoefficientDraws& draws,
                                                 const std::vector<double>& adjusted,
                                                 double level) {
  const std::size_t p = width(draws);
  // Level 0.95 asks for the 0.975 quantile, about 1.96.
  const double z = normal_quantile(0.5 + 0.5 * level);
  std::vector<CredibleInterval> out(p);
  for (std::size_t j = 0; j < p; ++j) {
    const double centre = sorted_quantile(sorted_column(draws, j), 0.5);
    const double half = z * std::sqrt(adjusted[j * p + j]);
    out[j].lower = centre - half;
    out[j].upper = centre + half;
  }
  return out;
}

}  // namespace qrshrink
