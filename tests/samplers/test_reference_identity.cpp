// The production sweep against the literal reference: same seed, same shapes and settings,
// every recorded element and the acceptance statistic bit for bit, and the per-chain engine in
// the same state afterwards (so no uniform is taken or skipped anywhere).
#include <gtest/gtest.h>

#include "kernels/uniform_source.hpp"
#include "support/reference_cases.hpp"
#include "support/reference_qrbal.hpp"
#include "support/reference_vantrel.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink::testing {
namespace {

void run_reference(ChainSource& src, const IdentityCase& c, const CaseData& d, Draws& out) {
  if (c.binary) {
    reference::qrbal(src, c.n, c.p, c.nsim, c.thin, d.y.data(), c.tau, c.mh_sd, d.x.data(),
                     c.hyper_a, c.hyper_b, out.beta.data(), out.s.data(), out.s_shape.data(),
                     out.s_rate.data(), &out.accept, out.omega.data());
  } else {
    reference::vantrel(src, c.n, c.p, c.nsim, c.thin, d.y.data(), c.tau, c.mh_sd, d.x.data(),
                       c.hyper_a, c.hyper_b, out.beta.data(), out.s.data(), out.s_shape.data(),
                       out.s_rate.data(), &out.accept);
  }
}

RunStatus run_production(ChainSource& src, const IdentityCase& c, const CaseData& d, Draws& out) {
  Problem prob = make_problem(c.binary ? Family::kBinary : Family::kContinuous, c.n, c.p,
                              d.x.data(), d.y.data(), c.tau, c.nsim, c.thin);
  prob.mh_sd = c.mh_sd;
  prob.hyper_a = c.hyper_a;
  prob.hyper_b = c.hyper_b;
  RoutinesOutputs outputs;
  outputs.beta = out.beta.data();
  outputs.s = out.s.data();
  outputs.s_shape = out.s_shape.data();
  outputs.s_rate = out.s_rate.data();
  outputs.omega = c.binary ? out.omega.data() : nullptr;
  outputs.accept_stat = &out.accept;
  const DrawTargets targets = outputs.targets();
  return run_sampler(src, prob, routines_options(), targets);
}

TEST(ReferenceIdentity, ProductionSweepMatchesLiteralReference) {
  std::int64_t failures_seen = 0, zeroed_seen[2] = {0, 0};
  for (const IdentityCase& c : identity_cases()) {
    SCOPED_TRACE(c.name);
    const CaseData d = make_data(c);
    const std::int64_t nrec = rows_of(c.nsim, c.thin);
    Draws want(nrec, c.p), got(nrec, c.p);
    ChainSource ref_src(c.seed), prod_src(c.seed);
    run_reference(ref_src, c, d, want);
    const RunStatus status = run_production(prod_src, c, d, got);
    // The sampler reports a call that could not finish; the C layer turns it into NaN.
    if (status == RunStatus::kNumericalFailure || status == RunStatus::kRefused) {
      EXPECT_TRUE(std::isnan(want.accept)) << "production stopped, the reference did not";
      got.accept = std::numeric_limits<double>::quiet_NaN();
      ++failures_seen;
    } else {
      EXPECT_EQ(status, RunStatus::kCompleted);
    }
    expect_same_draws(want, got);
    EXPECT_TRUE(ref_src.engine() == prod_src.engine()) << "uniform stream position differs";
    for (std::int64_t k = 0; k < nrec * (c.p > 0 ? c.p : 0); ++k) {
      zeroed_seen[c.binary] += want.beta[k] == 0.0;
    }
  }
  // The table must reach the refusals and the coefficient threshold, or it proves less.
  EXPECT_GT(failures_seen, 0);
  EXPECT_GT(zeroed_seen[0], 0) << "continuous";
  EXPECT_GT(zeroed_seen[1], 0) << "binary";
}

}  // namespace
}  // namespace qrshrink::testing
