// The inner loops of the sweep, written for speed: the linear predictor, the coefficient
// step's scores, and the uniforms of the weight step drawn a run ahead.
//
// The exact kernels reproduce the column-order sums of the sweep bit for bit: every element
// sees the same additions in the same order, and every sum over observations is accumulated
// one term at a time in increasing i. The speed comes from keeping a block of rows of the
// partial predictor in registers while the tail columns are added, and from doing each
// element's arithmetic in vector lanes (elementwise IEEE operations round exactly as scalar
// ones do; no FMA contraction is allowed by the build). The incremental kernel owes bit-identity
// to nothing and reassociates its sums.
#pragma once

#include <cstddef>
#include <cstring>

#include "kernels/uniform_source.hpp"

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(QRSHRINK_NO_AVX2) && \
    !defined(QRSHRINK_SCALAR_KERNELS)
#define QRSHRINK_AVX2_CLONES 1
#else
#define QRSHRINK_AVX2_CLONES 0
#endif

#if defined(__GNUC__)
#define QRSHRINK_ALWAYS_INLINE inline __attribute__((always_inline))
// Every call inside the function inlined: for a loop over deviates, whose calls the inliner
// otherwise weighs against each other instantiation of the same kernel.
#define QRSHRINK_FLATTEN __attribute__((flatten))
#else
#define QRSHRINK_ALWAYS_INLINE inline
#define QRSHRINK_FLATTEN
#endif

namespace qrshrink {
namespace detail {

// Uniforms taken ahead from a source, in the order and grouping of its requests, and handed
// out again in that order: a source in its own right. Valid only for kernels that take a fixed
// number of uniforms (draw_invgauss: exactly three).
class UniformRun {
 public:
  static constexpr std::size_t kDeviates = 16;

  // The requests of `count` inverse-Gaussian deviates: a pair, then one value, each.
  template <class Source>
  void fill_invgauss(Source& src, std::size_t count) {
    std::size_t k = 0;
    for (std::size_t d = 0; d < count; ++d) {
      const UniformPair pair = src.draw_uniform_pair();
      values_[k] = pair.first;
      values_[k + 1] = pair.second;
      values_[k + 2] = src.draw_uniform();
      k += 3;
    }
    next_ = 0;
  }
  double draw_uniform() { return values_[next_++]; }
  UniformPair draw_uniform_pair() {
    const UniformPair pair{values_[next_], values_[next_ + 1]};
    next_ += 2;
    return pair;
  }

 private:
  double values_[3 * kDeviates];
  std::size_t next_ = 0;
};

// Inputs of the exact score of one coefficient.
struct ExactScoreInput {
  const double* x;         // n x p, column-major
  std::size_t n;
  std::size_t p;
  std::size_t j;           // the coefficient
  const double* beta;      // coefficients after j hold their values from the previous sweep
  double* prefix;          // sum over the columns before `added_column`, updated in place
  const double* added_column;  // column j - 1, folded into prefix first; null for j = 0
  double added_coefficient;
  const double* response;
  const double* two_v;
  const double* v;
  double theta;
};

struct CoefficientScore {
  double sxx;  // sum over i of x_ij^2 / (2 v_i)
  double t;    // sum over i of (x_ij / (2 v_i)) * ((y_i - partial_i) - v_i * theta)
};

// Inputs of the incremental score of one coefficient. Its t is sum_i x_ij w_i r_i only: since
// w_i v_i = 1/2, the exact t is that plus b_j sxx minus (theta / 2) sum_i x_ij, which the caller
// adds.
struct IncrementalScoreInput {
  const double* xj;      // column j
  std::size_t n;
  double* resid;         // y - x * beta, updated in place
  const double* removed_column;  // column j - 1, whose change is taken out of resid first
  double removed_amount;         // that coefficient's change; ignored when the column is null
  const double* weight;  // w_i = 1 / (2 v_i)
};

// Rows from `begin` on, one at a time, continuing the sums in `so_far`: the whole kernel when
// there are no vector lanes, the rows left over by the vector form otherwise.
inline CoefficientScore exact_score_rows(const ExactScoreInput& in, std::size_t begin,
                                         CoefficientScore so_far) {
  const std::size_t n = in.n;
  const double* xj = in.x + in.j * n;
  double sxx = so_far.sxx;
  double t = so_far.t;
  for (std::size_t i = begin; i < n; ++i) {
    double acc = in.prefix[i];
    if (in.added_column != nullptr) {
      acc = acc + in.added_column[i] * in.added_coefficient;
      in.prefix[i] = acc;
    }
    for (std::size_t k = in.j + 1; k < in.p; ++k) {
      acc = acc + in.x[k * n + i] * in.beta[k];
    }
    sxx = sxx + (xj[i] * xj[i]) / in.two_v[i];
    t = t + (xj[i] / in.two_v[i]) * ((in.response[i] - acc) - in.v[i] * in.theta);
  }
  return {sxx, t};
}

#if defined(__GNUC__) && !defined(QRSHRINK_SCALAR_KERNELS)
// Two lanes for the baseline instruction set, four for AVX2.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));
#define QRSHRINK_LOAD(dst, src) std::memcpy(&(dst), (src), sizeof(Lanes))
#define QRSHRINK_STORE(dst, src) std::memcpy((dst), &(src), sizeof(Lanes))

// Rows are taken Blocks * lanes at a time; one block of the partial predictor stays in
// registers while every tail column is added to it.
template <class Lanes, int Blocks>
QRSHRINK_ALWAYS_INLINE CoefficientScore exact_score_body(const ExactScoreInput& args) {
  const ExactScoreInput in = args;  // a local copy: stores through prefix cannot touch it
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
  constexpr std::size_t kRows = Blocks * kLanes;
  const std::size_t n = in.n;
  const double* xj = in.x + in.j * n;
  const double add_b = in.added_coefficient;
  double sxx = 0.0;
  double t = 0.0;
  std::size_t i = 0;
  for (; i + kRows <= n; i += kRows) {
    Lanes acc[Blocks];
    for (int q = 0; q < Blocks; ++q) {
      QRSHRINK_LOAD(acc[q], in.prefix + i + q * kLanes);
    }
    if (in.added_column != nullptr) {
      for (int q = 0; q < Blocks; ++q) {
        Lanes xa;
        QRSHRINK_LOAD(xa, in.added_column + i + q * kLanes);
        acc[q] = acc[q] + xa * add_b;
        QRSHRINK_STORE(in.prefix + i + q * kLanes, acc[q]);
      }
    }
    for (std::size_t k = in.j + 1; k < in.p; ++k) {
      const double* xk = in.x + k * n + i;
      const double bk = in.beta[k];
      for (int q = 0; q < Blocks; ++q) {
        Lanes xv;
        QRSHRINK_LOAD(xv, xk + q * kLanes);
        acc[q] = acc[q] + xv * bk;
      }
    }
    for (int q = 0; q < Blocks; ++q) {
      Lanes xv, tv, yv, vv;
      QRSHRINK_LOAD(xv, xj + i + q * kLanes);
      QRSHRINK_LOAD(tv, in.two_v + i + q * kLanes);
      QRSHRINK_LOAD(yv, in.response + i + q * kLanes);
      QRSHRINK_LOAD(vv, in.v + i + q * kLanes);
      const Lanes sq = (xv * xv) / tv;
      const Lanes term = (xv / tv) * ((yv - acc[q]) - vv * in.theta);
      for (std::size_t l = 0; l < kLanes; ++l) {
        sxx = sxx + sq[l];
        t = t + term[l];
      }
    }
  }
  return exact_score_rows(in, i, {sxx, t});
}

// Eight running partial sums per quantity (row i feeds sum i mod 8), combined in a fixed
// order: the same result with two lanes or four.
template <class Lanes>
QRSHRINK_ALWAYS_INLINE CoefficientScore incremental_score_body(
    const IncrementalScoreInput& args) {
  const IncrementalScoreInput in = args;  // a local copy: stores through resid cannot touch it
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
  constexpr int kBlocks = 8 / kLanes;
  constexpr std::size_t kRows = 8;
  const std::size_t n = in.n;
  const double amount = in.removed_amount;
  Lanes sxx_acc[kBlocks] = {};
  Lanes t_acc[kBlocks] = {};
  std::size_t i = 0;
  for (; i + kRows <= n; i += kRows) {
    for (int q = 0; q < kBlocks; ++q) {
      const std::size_t at = i + q * kLanes;
      Lanes r, xv, wv;
      QRSHRINK_LOAD(r, in.resid + at);
      if (in.removed_column != nullptr) {
        Lanes xr;
        QRSHRINK_LOAD(xr, in.removed_column + at);
        r = r - xr * amount;
        QRSHRINK_STORE(in.resid + at, r);
      }
      QRSHRINK_LOAD(xv, in.xj + at);
      QRSHRINK_LOAD(wv, in.weight + at);
      const Lanes xw = xv * wv;
      sxx_acc[q] = sxx_acc[q] + xw * xv;
      t_acc[q] = t_acc[q] + xw * r;
    }
  }
  double sxx_tail = 0.0;
  double t_tail = 0.0;
  for (; i < n; ++i) {
    double r = in.resid[i];
    if (in.removed_column != nullptr) {
      r = r - in.removed_column[i] * amount;
      in.resid[i] = r;
    }
    const double xw = in.xj[i] * in.weight[i];
    sxx_tail = sxx_tail + xw * in.xj[i];
    t_tail = t_tail + xw * r;
  }
  double s[8];
  double t[8];
  std::memcpy(s, sxx_acc, sizeof s);
  std::memcpy(t, t_acc, sizeof t);
  return {(((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]))) + sxx_tail,
          (((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]))) + t_tail};
}

// out = x * beta, each element summed from 0 over the columns in increasing order.
template <class Lanes, int Blocks>
QRSHRINK_ALWAYS_INLINE void linear_predictor_body(const double* x, std::size_t n, std::size_t p,
                                                  const double* beta, double* out) {
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
  constexpr std::size_t kRows = Blocks * kLanes;
  std::size_t i = 0;
  for (; i + kRows <= n; i += kRows) {
    Lanes acc[Blocks];
    for (int q = 0; q < Blocks; ++q) {
      acc[q] = Lanes{};  // +0.0, as the scalar sum starts
    }
    for (std::size_t k = 0; k < p; ++k) {
      const double* xk = x + k * n + i;
      const double bk = beta[k];
      for (int q = 0; q < Blocks; ++q) {
        Lanes xv;
        QRSHRINK_LOAD(xv, xk + q * kLanes);
        acc[q] = acc[q] + xv * bk;
      }
    }
    for (int q = 0; q < Blocks; ++q) {
      QRSHRINK_STORE(out + i + q * kLanes, acc[q]);
    }
  }
  for (; i < n; ++i) {
    double acc = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
      acc = acc + x[k * n + i] * beta[k];
    }
    out[i] = acc;
  }
}

#undef QRSHRINK_LOAD
#undef QRSHRINK_STORE
#else
struct Lanes2;
struct Lanes4;

template <class Lanes, int Blocks>
inline CoefficientScore exact_score_body(const ExactScoreInput& in) {
  return exact_score_rows(in, 0, {0.0, 0.0});
}

// The same eight partial sums as the vector form, so the result does not depend on it.
template <class Lanes>
inline CoefficientScore incremental_score_body(const IncrementalScoreInput& in) {
  double s[8] = {};
  double t[8] = {};
  double sxx_tail = 0.0;
  double t_tail = 0.0;
  const std::size_t full = in.n - in.n % 8;
  for (std::size_t i = 0; i < in.n; ++i) {
    double r = in.resid[i];
    if (in.removed_column != nullptr) {
      r = r - in.removed_column[i] * in.removed_amount;
      in.resid[i] = r;
    }
    const double xw = in.xj[i] * in.weight[i];
    const double sq = xw * in.xj[i];
    const double term = xw * r;
    if (i < full) {
      s[i % 8] = s[i % 8] + sq;
      t[i % 8] = t[i % 8] + term;
    } else {
      sxx_tail = sxx_tail + sq;
      t_tail = t_tail + term;
    }
  }
  return {(((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]))) + sxx_tail,
          (((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]))) + t_tail};
}
template <class Lanes, int Blocks>
inline void linear_predictor_body(const double* x, std::size_t n, std::size_t p,
                                  const double* beta, double* out) {
  for (std::size_t i = 0; i < n; ++i) {
    double acc = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
      acc = acc + x[k * n + i] * beta[k];
    }
    out[i] = acc;
  }
}
#endif

inline CoefficientScore exact_score_generic(const ExactScoreInput& in) {
  return exact_score_body<Lanes2, 8>(in);
}
inline CoefficientScore incremental_score_generic(const IncrementalScoreInput& in) {
  return incremental_score_body<Lanes2>(in);
}

inline void linear_predictor_generic(const double* x, std::size_t n, std::size_t p,
                                     const double* beta, double* out) {
  linear_predictor_body<Lanes2, 8>(x, n, p, beta, out);
}

#if QRSHRINK_AVX2_CLONES
__attribute__((target("avx2"))) inline void linear_predictor_avx2(const double* x, std::size_t n,
                                                                  std::size_t p,
                                                                  const double* beta,
                                                                  double* out) {
  linear_predictor_body<Lanes4, 8>(x, n, p, beta, out);
}

__attribute__((target("avx2"))) inline CoefficientScore exact_score_avx2(const ExactScoreInput& in) {
  return exact_score_body<Lanes4, 8>(in);
}

__attribute__((target("avx2"))) inline CoefficientScore incremental_score_avx2(
    const IncrementalScoreInput& in) {
  return incremental_score_body<Lanes4>(in);
}

inline bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Asked once per process, whichever thread asks first.
inline bool use_avx2() {
  static const bool available = cpu_has_avx2();
  return available;
}
#endif

// The partial-predictor sums of coefficient j and its sxx, bit-identical on every instruction set.
inline CoefficientScore exact_score(const ExactScoreInput& in) {
#if QRSHRINK_AVX2_CLONES
  if (use_avx2()) {
    return exact_score_avx2(in);
  }
#endif
  return exact_score_generic(in);
}

// x * beta in column order for every element, bit-identical on every instruction set.
inline void linear_predictor(const double* x, std::size_t n, std::size_t p, const double* beta,
                             double* out) {
#if QRSHRINK_AVX2_CLONES
  if (use_avx2()) {
    linear_predictor_avx2(x, n, p, beta, out);
    return;
  }
#endif
  linear_predictor_generic(x, n, p, beta, out);
}

// sxx and t of coefficient j from the carried residual; equal to the exact ones up to rounding.
inline CoefficientScore incremental_score(const IncrementalScoreInput& in) {
#if QRSHRINK_AVX2_CLONES
  if (use_avx2()) {
    return incremental_score_avx2(in);
  }
#endif
  return incremental_score_generic(in);
}

}  // namespace detail
}  // namespace qrshrink
