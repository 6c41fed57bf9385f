// What the sweep and a prior of the coefficients exchange. A prior is one type with:
//
//   static constexpr bool kShrinks;          false: every coefficient is flat
//   static constexpr std::array<SeriesShape, k> kSeries;   what it records, in this order
//   Prior(const PriorContext&);              start values; may throw std::bad_alloc
//   void before_coefficients(Source&, const PriorStepInputs&);   steps before the coefficients
//   PriorPrecision precision() const;        each coefficient's prior precision
//   bool forces_zero(std::size_t j) const;   the coefficient is set to 0 after its draw
//   void after_likelihood(Source&, const PriorStepInputs&);      steps after sigma
//   void record(double* const* targets, std::size_t row, std::size_t rows) const;
//   double log_density(const double* beta) const;   log of the joint prior density of the
//                                            coefficients and the prior's variables, up to a
//                                            constant (for tests)
//   static constexpr bool kNormalGivenVariables;   optional, true when absent: given the prior's
//                                            variables, beta_j ~ N(0, 1 / (local[j] + common))
//
// A new prior is one header in this folder plus its line in samplers/priors/prior_choice.hpp.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "samplers/sampler_types.hpp"

namespace qrshrink {

// Whether a prior type declares its coefficients normal given its variables (the default).
template <class Prior, class = void>
struct NormalGivenVariables : std::true_type {};
template <class Prior>
struct NormalGivenVariables<Prior, std::void_t<decltype(Prior::kNormalGivenVariables)>>
    : std::bool_constant<Prior::kNormalGivenVariables> {};

// A recorded series of a prior: one column per coefficient, or a single column.
struct SeriesShape {
  const char* name;
  bool per_coefficient;
};

// Which coefficients the prior shrinks; the others have a flat prior and no prior variables.
class CoefficientMask {
 public:
  CoefficientMask(const unsigned char* unpenalised, std::size_t p) : unpenalised_(unpenalised), p_(p) {
    for (std::size_t j = 0; j < p; ++j) {
      count_ += penalised(j) ? 1 : 0;
    }
  }
  bool penalised(std::size_t j) const { return unpenalised_ == nullptr || !unpenalised_[j]; }
  bool all_penalised() const { return unpenalised_ == nullptr; }
  std::size_t size() const { return p_; }
  std::size_t count() const { return count_; }

 private:
  const unsigned char* unpenalised_;
  std::size_t p_;
  std::size_t count_ = 0;
};

// What a prior is built from.
struct PriorContext {
  const Problem& problem;
  const SamplerOptions& options;
  const CoefficientMask& mask;
};

// The rest of the state, as a prior step sees it.
struct PriorStepInputs {
  const double* beta;
  double sigma;
  std::int64_t* accepted;  // the run's Metropolis-Hastings acceptances
};

// A penalised coefficient's prior precision is (local[j] + common), summed after the
// likelihood's precision: ((sxx sigma + local[j]) + common).
struct PriorPrecision {
  const double* local;
  double common;
};

// The prior precisions as one vector: d_j = local[j] + common for a penalised coefficient, 0 for
// a flat one.
inline void fill_prior_precisions(const PriorPrecision& prec, const CoefficientMask& mask,
                                  bool shrinks, double* d) {
  for (std::size_t j = 0; j < mask.size(); ++j) {
    d[j] = shrinks && mask.penalised(j) ? prec.local[j] + prec.common : 0.0;
  }
}

// Row `row` of a recorded series of `columns` columns and `rows` rows; a null target records
// nothing.
inline void record_row(double* target, const double* values, std::size_t columns, std::size_t row,
                       std::size_t rows) {
  if (target == nullptr) {
    return;
  }
  for (std::size_t j = 0; j < columns; ++j) {
    target[j * rows + row] = values[j];
  }
}

// Metropolis-Hastings acceptance: a ratio not below 1 (or NaN) accepts without a uniform.
template <class Source>
bool mh_accept(Source& src, double log_ratio, std::int64_t& accepted) {
  const double ratio = std::exp(log_ratio);
  const bool yes = ratio < 1.0 ? src.draw_uniform() <= ratio : true;
  if (yes) {
    ++accepted;
  }
  return yes;
}

}  // namespace qrshrink
