// The one place a PriorKind becomes a prior type.
#pragma once

#include <type_traits>

#include "samplers/priors/flat_prior.hpp"
#include "samplers/priors/horseshoe_prior.hpp"
#include "samplers/priors/lasso_ridge_prior.hpp"
#include "samplers/priors/routines_prior.hpp"
#include "samplers/priors/student_t_prior.hpp"

namespace qrshrink {

template <class Prior>
struct PriorTag {
  using type = Prior;
};

// Calls visit(PriorTag<P>{}) with the prior type P of `kind`.
template <class Visit>
decltype(auto) visit_prior(PriorKind kind, Visit&& visit) {
  switch (kind) {
    case PriorKind::kLassoRidge:
      return visit(PriorTag<LassoRidgePrior>{});
    case PriorKind::kHorseshoe:
      return visit(PriorTag<HorseshoePrior>{});
    case PriorKind::kFlat:
      return visit(PriorTag<FlatPrior>{});
    case PriorKind::kStudentT:
      return visit(PriorTag<StudentTPrior>{});
    case PriorKind::kRoutines:
    default:
      return visit(PriorTag<RoutinesPrior>{});
  }
}

}  // namespace qrshrink
