// Checks of a chain against a posterior of two coefficients computed directly: the posterior's
// means and second moments by quadrature on a grid, and the chain's by batch means.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qrshrink::testing {

// Means (0, 1) and second moments (2, 3) of (b0, b1) under the density exp(log_density(b0, b1)),
// by the midpoint rule on `steps` x `steps` cells of [lo, hi]^2.
template <class LogDensity>
std::array<double, 4> grid_moments(LogDensity log_density, double lo, double hi, int steps) {
  const double h = (hi - lo) / steps;
  std::vector<double> logw(static_cast<std::size_t>(steps) * steps);
  double top = -INFINITY;
  for (int u = 0; u < steps; ++u) {
    for (int w = 0; w < steps; ++w) {
      const double lw = log_density(lo + (u + 0.5) * h, lo + (w + 0.5) * h);
      logw[static_cast<std::size_t>(u) * steps + w] = lw;
      top = std::max(top, lw);
    }
  }
  std::array<double, 4> mom{};
  double total = 0.0;
  for (int u = 0; u < steps; ++u) {
    for (int w = 0; w < steps; ++w) {
      const double b0 = lo + (u + 0.5) * h, b1 = lo + (w + 0.5) * h;
      const double wt = std::exp(logw[static_cast<std::size_t>(u) * steps + w] - top);
      total += wt;
      mom[0] += wt * b0;
      mom[1] += wt * b1;
      mom[2] += wt * b0 * b0;
      mom[3] += wt * b1 * b1;
    }
  }
  for (double& v : mom) v /= total;
  return mom;
}

struct SegmentMean {
  double mean, se;  // batch-means standard error
};

// Mean of f(draws[k]) over `len` draws, with the standard error of `batches` batch means.
template <class F>
SegmentMean segment_mean(const double* draws, std::size_t len, std::size_t batches, F f) {
  const std::size_t blen = len / batches;
  std::vector<double> means(batches, 0.0);
  for (std::size_t b = 0; b < batches; ++b) {
    for (std::size_t k = 0; k < blen; ++k) means[b] += f(draws[b * blen + k]);
    means[b] /= static_cast<double>(blen);
  }
  double m = 0.0, ss = 0.0;
  for (double x : means) m += x;
  m /= static_cast<double>(batches);
  for (double x : means) ss += (x - m) * (x - m);
  return {m, std::sqrt(ss / static_cast<double>(batches - 1) / static_cast<double>(batches))};
}

inline SegmentMean segment_mean(const double* draws, std::size_t len, std::size_t batches = 25) {
  return segment_mean(draws, len, batches, [](double v) { return v; });
}

}  // namespace qrshrink::testing
