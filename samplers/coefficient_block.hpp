// The coefficients drawn jointly from their Gaussian full conditional,
//
//     beta ~ N(Q^{-1} c, Q^{-1}),   Q = X' diag(w) X + diag(d),   c = X' diag(w) t,
//
// with w_i = sigma / (2 v_i), t_i = response_i - theta v_i and d_j the prior precision of
// coefficient j (0 for a flat one). One Cholesky factorisation per draw; the derivation and the
// cost of each scheme are in docs/coefficient-updates.md.
//
// Schemes, chosen by the sizes alone:
// - p <= n (dense): Q = L L', then beta = L'^{-1} (L^{-1} c + z), O(n p^2 + p^3).
// - p > n (Woodbury, Bhattacharya, Chakraborty and Mallick 2016): an n x n system,
//   O(n^2 p + n^3). Flat coefficients are first integrated out of the penalised ones (a
//   projection of the design), then drawn given them.
//
// Normal deviates come from draw_normal(src), in this order:
// - dense: z_0 ... z_{p-1}, one per coefficient in column order;
// - Woodbury: one per penalised coefficient in column order, then one per observation, then
//   one per flat coefficient in column order.
// When Q cannot be factorised (or an input is unusable) no deviate is drawn.
//
// Reproducibility: the same binary, inputs and deviates give the same bits on every machine
// and with any number of threads. Eigen's products are blocked by fixed cache sizes rather than
// the ones it would read from the processor, and it runs on the calling thread only. Builds for
// other instruction sets (or compilers) may differ in the last bits.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/deviates.hpp"
#include "samplers/sampler_types.hpp"

namespace qrshrink {

class BlockWorkspace;

namespace detail {

enum class BlockScheme { kDense, kWoodbury };

// Forms and factorises the system of one draw into `ws`; false when Q is not positive
// definite, an input is not finite, a weight or a prior precision is negative, or storage
// cannot be had.
bool block_factorise(const double* x, std::size_t n, std::size_t p, const double* w,
                     const double* t, const double* d, BlockWorkspace& ws);
// The draw from the deviates in ws.normals(); false (nothing written) when it is not finite.
bool block_finish(BlockWorkspace& ws, double* beta);

}  // namespace detail

// Storage of the block draw, kept between draws: after the first draw at given (n, p) and the
// same set of flat coefficients, a draw takes no storage of its own.
class BlockWorkspace {
 public:
  // Acquires the storage for draws of size (n, p) ahead of the first one; false when it cannot
  // be had. Optional: a draw sizes the workspace itself.
  bool reserve(std::size_t n, std::size_t p, std::size_t flat_count = 0);

  // Deviates the current draw takes (after a successful factorisation).
  std::size_t normal_count() const { return normal_count_; }
  double* normals() { return normals_.data(); }

 private:
  friend bool detail::block_factorise(const double*, std::size_t, std::size_t, const double*,
                                      const double*, const double*, BlockWorkspace&);
  friend bool detail::block_finish(BlockWorkspace&, double*);

  std::size_t n_ = 0, p_ = 0, normal_count_ = 0;
  detail::BlockScheme scheme_ = detail::BlockScheme::kDense;
  std::vector<std::size_t> penalised_, flat_;  // column indices of each kind
  std::vector<double> gram_;       // dense: Q (p x p); Woodbury: the n x n system
  std::vector<double> chunk_;      // dense: rows of diag(sqrt w) X, a block at a time
  std::vector<double> rhs_;        // dense: c, then the solution; Woodbury: n values
  std::vector<double> normals_;
  std::vector<double> root_w_;     // sqrt(w_i)
  std::vector<double> alpha_;      // Woodbury: sqrt(w) * t, then projected off the flat columns
  std::vector<double> phi_s_;      // Woodbury: penalised columns of diag(sqrt w) X, n x s
  std::vector<double> phi_f_;      // Woodbury: flat columns, n x f
  std::vector<double> flat_gram_;  // Woodbury: Phi_F' Phi_F, f x f
  std::vector<double> coupling_;   // Woodbury: (Phi_F' Phi_F)^{-1} Phi_F' Phi_S, f x s
  std::vector<double> flat_mean_;  // Woodbury: (Phi_F' Phi_F)^{-1} Phi_F' alpha, f
  std::vector<double> root_dinv_;  // Woodbury: 1 / sqrt(d_j) of the penalised columns
  std::vector<double> solution_;   // p values, written to beta only when all are finite
};

// Draws beta from its full conditional (see the top of this file) into `beta` (p values).
// x is n x p, column-major. Returns false, writing nothing, when Q is not positive definite
// or an input is unusable.
template <class Source>
bool draw_coefficients_block(Source& src, const double* x, std::size_t n, std::size_t p,
                             const double* w, const double* t, const double* d,
                             BlockWorkspace& ws, double* beta) {
  if (!detail::block_factorise(x, n, p, w, t, d, ws)) {
    return false;
  }
  double* z = ws.normals();
  for (std::size_t k = 0; k < ws.normal_count(); ++k) {
    z[k] = draw_normal(src);
  }
  return detail::block_finish(ws, beta);
}

// The coefficient algorithm a run uses: `requested` unless it is kAuto, which takes the block
// draw whenever p > n and otherwise where it was measured to give more effective draws per
// second than the coordinate update (docs/coefficient-updates.md).
// kAuto: the block draw when p > n, p <= kBlockAlwaysColumns or n <= kBlockRowsPerColumn * p.
inline constexpr std::size_t kBlockAlwaysColumns = 50;
inline constexpr std::size_t kBlockRowsPerColumn = 10;
CoefficientAlgorithm resolve_algorithm(CoefficientAlgorithm requested, std::size_t n,
                                       std::size_t p);

}  // namespace qrshrink
