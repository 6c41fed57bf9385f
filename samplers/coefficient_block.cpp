#include "samplers/coefficient_block.hpp"

// Every product runs on the calling thread, whatever the build's OpenMP flags.
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace qrshrink {
namespace {

using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
using VectorMap = Eigen::Map<Eigen::VectorXd>;

// Rows of diag(sqrt w) X formed at a time by the dense scheme: the copy stays in cache and
// costs p * kChunkRows doubles rather than a second design.
constexpr std::size_t kChunkRows = 256;

// Eigen blocks its matrix products by the cache sizes it reads from the processor, and the
// blocking decides the order of the sums: the last bits of a draw would depend on the machine.
// Fixed sizes (Eigen's own defaults for x86) make them depend on the binary only. Set once,
// before any product; the thread-safe static makes every later caller wait for it.
void fix_product_blocking() {
  static const bool fixed = [] {
    Eigen::setCpuCacheSizes(32 * 1024, 256 * 1024, 2 * 1024 * 1024);
    return true;
  }();
  static_cast<void>(fixed);
}

bool usable(const double* w, std::size_t n, const double* t, const double* d, std::size_t p) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!(w[i] >= 0.0) || !std::isfinite(w[i]) || !std::isfinite(t[i])) {
      return false;
    }
  }
  for (std::size_t j = 0; j < p; ++j) {
    if (!(d[j] >= 0.0) || !std::isfinite(d[j])) {
      return false;
    }
  }
  return true;
}

// In-place Cholesky factor of the lower triangle of `m`; false when it is not positive
// definite (a pivot <= 0). NaN pivots pass here and are caught by the final check.
bool factorise_lower(MatrixMap m) {
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(m);
  return llt.info() == Eigen::Success;
}

}  // namespace

bool BlockWorkspace::reserve(std::size_t n, std::size_t p, std::size_t flat_count) {
  try {
    const std::size_t f = std::min(flat_count, p);
    const std::size_t s = p - f;
    penalised_.reserve(p);
    flat_.reserve(p);
    solution_.resize(p);
    root_w_.resize(n);
    if (p <= n) {
      gram_.resize(p * p);
      chunk_.resize(std::min(n, kChunkRows) * p);
      alpha_.resize(std::min(n, kChunkRows));
      rhs_.resize(p);
      normals_.resize(p);
    } else {
      gram_.resize(n * n);
      chunk_.resize(std::max(s, f));
      alpha_.resize(n);
      rhs_.resize(n);
      normals_.resize(s + n + f);
      phi_s_.resize(n * s);
      phi_f_.resize(n * f);
      flat_gram_.resize(f * f);
      coupling_.resize(f * s);
      flat_mean_.resize(f);
      root_dinv_.resize(s);
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

namespace detail {
namespace {

// p <= n: Q and c summed over blocks of rows of Phi = diag(sqrt w) X and alpha = sqrt(w) t,
// Q = L L', and L^{-1} c kept in rhs_.
bool factorise_dense(const double* x, std::size_t n, std::size_t p, const double* t,
                     const double* d, const std::vector<double>& root_w,
                     std::vector<double>& gram, std::vector<double>& chunk,
                     std::vector<double>& alpha, std::vector<double>& rhs) {
  const std::size_t block = std::min(n, kChunkRows);
  gram.resize(p * p);
  chunk.resize(block * p);
  alpha.resize(block);
  rhs.resize(p);
  MatrixMap q(gram.data(), static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  VectorMap c(rhs.data(), static_cast<Eigen::Index>(p));
  q.setZero();
  c.setZero();
  for (std::size_t i0 = 0; i0 < n; i0 += kChunkRows) {
    const std::size_t rows = std::min(kChunkRows, n - i0);
    MatrixMap phi(chunk.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(p));
    VectorMap a(alpha.data(), static_cast<Eigen::Index>(rows));
    for (std::size_t j = 0; j < p; ++j) {
      const double* xj = x + j * n + i0;
      double* out = chunk.data() + j * rows;
      for (std::size_t i = 0; i < rows; ++i) {
        out[i] = root_w[i0 + i] * xj[i];
      }
    }
    for (std::size_t i = 0; i < rows; ++i) {
      alpha[i] = root_w[i0 + i] * t[i0 + i];
    }
    q.selfadjointView<Eigen::Lower>().rankUpdate(phi.transpose());
    c.noalias() += phi.transpose() * a;
  }
  for (std::size_t j = 0; j < p; ++j) {
    q(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)) += d[j];
  }
  if (!factorise_lower(q)) {
    return false;
  }
  q.triangularView<Eigen::Lower>().solveInPlace(c);
  return true;
}

}  // namespace

bool block_factorise(const double* x, std::size_t n, std::size_t p, const double* w,
                     const double* t, const double* d, BlockWorkspace& ws) {
  fix_product_blocking();
  if (!usable(w, n, t, d, p)) {
    return false;
  }
  try {
    ws.n_ = n;
    ws.p_ = p;
    ws.solution_.resize(p);
    ws.root_w_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      ws.root_w_[i] = std::sqrt(w[i]);
    }
    if (p <= n) {
      ws.scheme_ = BlockScheme::kDense;
      if (!factorise_dense(x, n, p, t, d, ws.root_w_, ws.gram_, ws.chunk_, ws.alpha_,
                           ws.rhs_)) {
        return false;
      }
      ws.normals_.resize(p);
      ws.normal_count_ = p;
      return true;
    }

    // p > n. Columns by kind; with the prior's precisions as D_S, beta_S has the law of a
    // ridge problem in the design projected off the flat columns, and beta_F given beta_S is
    // normal with precision Phi_F' Phi_F.
    ws.scheme_ = BlockScheme::kWoodbury;
    ws.penalised_.clear();
    ws.flat_.clear();
    for (std::size_t j = 0; j < p; ++j) {
      (d[j] > 0.0 ? ws.penalised_ : ws.flat_).push_back(j);
    }
    const std::size_t s = ws.penalised_.size();
    const std::size_t f = ws.flat_.size();
    if (f > n) {
      return false;  // X' W X has rank <= n: the flat block cannot be positive definite
    }
    const auto ni = static_cast<Eigen::Index>(n);
    const auto si = static_cast<Eigen::Index>(s);
    const auto fi = static_cast<Eigen::Index>(f);
    ws.alpha_.resize(n);
    ws.phi_s_.resize(n * s);
    ws.phi_f_.resize(n * f);
    for (std::size_t i = 0; i < n; ++i) {
      ws.alpha_[i] = ws.root_w_[i] * t[i];
    }
    for (std::size_t k = 0; k < s; ++k) {
      const double* xj = x + ws.penalised_[k] * n;
      double* out = ws.phi_s_.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = ws.root_w_[i] * xj[i];
      }
    }
    for (std::size_t k = 0; k < f; ++k) {
      const double* xj = x + ws.flat_[k] * n;
      double* out = ws.phi_f_.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = ws.root_w_[i] * xj[i];
      }
    }
    MatrixMap phi_s(ws.phi_s_.data(), ni, si);
    VectorMap alpha(ws.alpha_.data(), ni);
    ws.flat_gram_.resize(f * f);
    ws.coupling_.resize(f * s);
    ws.flat_mean_.resize(f);
    if (f > 0) {
      MatrixMap phi_f(ws.phi_f_.data(), ni, fi);
      MatrixMap g(ws.flat_gram_.data(), fi, fi);
      MatrixMap b(ws.coupling_.data(), fi, si);
      VectorMap gamma(ws.flat_mean_.data(), fi);
      g.setZero();
      g.selfadjointView<Eigen::Lower>().rankUpdate(phi_f.transpose());
      if (!factorise_lower(g)) {
        return false;
      }
      // B = G^{-1} Phi_F' Phi_S and gamma = G^{-1} Phi_F' alpha; then Phi_S and alpha lose
      // their projections on the flat columns.
      b.noalias() = phi_f.transpose() * phi_s;
      g.triangularView<Eigen::Lower>().solveInPlace(b);
      g.triangularView<Eigen::Lower>().transpose().solveInPlace(b);
      gamma.noalias() = phi_f.transpose() * alpha;
      g.triangularView<Eigen::Lower>().solveInPlace(gamma);
      g.triangularView<Eigen::Lower>().transpose().solveInPlace(gamma);
      phi_s.noalias() -= phi_f * b;
      alpha.noalias() -= phi_f * gamma;
    }
    // Psi = Phi_S D_S^{-1/2}; the system is I + Psi Psi'.
    ws.root_dinv_.resize(s);
    for (std::size_t k = 0; k < s; ++k) {
      ws.root_dinv_[k] = 1.0 / std::sqrt(d[ws.penalised_[k]]);
      phi_s.col(static_cast<Eigen::Index>(k)) *= ws.root_dinv_[k];
    }
    ws.gram_.resize(n * n);
    MatrixMap m(ws.gram_.data(), ni, ni);
    m.setIdentity();
    m.selfadjointView<Eigen::Lower>().rankUpdate(phi_s);
    if (!factorise_lower(m)) {
      return false;
    }
    ws.rhs_.resize(n);
    ws.chunk_.resize(std::max(s, f));
    ws.normals_.resize(s + n + f);
    ws.normal_count_ = s + n + f;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool block_finish(BlockWorkspace& ws, double* beta) {
  const std::size_t n = ws.n_;
  const std::size_t p = ws.p_;
  double* out = ws.solution_.data();
  if (ws.scheme_ == BlockScheme::kDense) {
    // beta = L'^{-1} (L^{-1} c + z): mean Q^{-1} c, covariance L'^{-1} L^{-1} = Q^{-1}.
    const auto pi = static_cast<Eigen::Index>(p);
    MatrixMap l(ws.gram_.data(), pi, pi);
    VectorMap y(out, pi);
    for (std::size_t j = 0; j < p; ++j) {
      out[j] = ws.rhs_[j] + ws.normals_[j];
    }
    l.triangularView<Eigen::Lower>().transpose().solveInPlace(y);
  } else {
    const std::size_t s = ws.penalised_.size();
    const std::size_t f = ws.flat_.size();
    const auto ni = static_cast<Eigen::Index>(n);
    const auto si = static_cast<Eigen::Index>(s);
    const auto fi = static_cast<Eigen::Index>(f);
    MatrixMap psi(ws.phi_s_.data(), ni, si);
    MatrixMap l(ws.gram_.data(), ni, ni);
    VectorMap z_s(ws.normals_.data(), si);
    VectorMap delta(ws.normals_.data() + s, ni);
    VectorMap a(ws.rhs_.data(), ni);
    VectorMap alpha(ws.alpha_.data(), ni);
    // With u = D^{-1/2} z_S ~ N(0, D^{-1}): solve (I + Psi Psi') a = alpha - Psi z_S - delta,
    // then beta_S = u + D^{-1} Phi' a = D^{-1/2} (z_S + Psi' a).
    a = alpha - delta;
    a.noalias() -= psi * z_s;
    l.triangularView<Eigen::Lower>().solveInPlace(a);
    l.triangularView<Eigen::Lower>().transpose().solveInPlace(a);
    VectorMap b_s(ws.chunk_.data(), si);
    b_s = z_s;
    b_s.noalias() += psi.transpose() * a;
    for (std::size_t k = 0; k < s; ++k) {
      b_s[static_cast<Eigen::Index>(k)] *= ws.root_dinv_[k];
      out[ws.penalised_[k]] = b_s[static_cast<Eigen::Index>(k)];
    }
    if (f > 0) {
      // beta_F | beta_S ~ N(gamma - B beta_S, G^{-1}): gamma - B beta_S + L_G'^{-1} z_F.
      MatrixMap g(ws.flat_gram_.data(), fi, fi);
      MatrixMap b(ws.coupling_.data(), fi, si);
      VectorMap z_f(ws.normals_.data() + s + n, fi);
      g.triangularView<Eigen::Lower>().transpose().solveInPlace(z_f);
      VectorMap gamma(ws.flat_mean_.data(), fi);
      z_f += gamma;
      z_f.noalias() -= b * b_s;
      for (std::size_t k = 0; k < f; ++k) {
        out[ws.flat_[k]] = z_f[static_cast<Eigen::Index>(k)];
      }
    }
  }
  for (std::size_t j = 0; j < p; ++j) {
    if (!std::isfinite(out[j])) {
      return false;
    }
  }
  std::copy(out, out + p, beta);
  return true;
}

}  // namespace detail

CoefficientAlgorithm resolve_algorithm(CoefficientAlgorithm requested, std::size_t n,
                                       std::size_t p) {
  if (requested != CoefficientAlgorithm::kAuto) {
    return requested;
  }
  // Measured (docs/coefficient-updates.md): with p <= 50 a block sweep costs at most about 4
  // coordinate sweeps and gives 3-40 times the effective draws per second on correlated
  // covariates, at worst 0.4 times on independent ones; once n <= 10 p the coordinate update
  // mixes poorly even on independent covariates; beyond both the block draw lost 4-13 times.
  if (p > n || p <= kBlockAlwaysColumns || n <= kBlockRowsPerColumn * p) {
    return CoefficientAlgorithm::kBlock;
  }
  return CoefficientAlgorithm::kIncremental;
}

}  // namespace qrshrink
