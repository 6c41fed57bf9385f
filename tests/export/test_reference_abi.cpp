// The exported routines through their C interface, as a host calls them: bit-identity with the
// literal reference on the process-wide stream, the call-frame rules on sentinel-filled
// outputs, and the mends (refusal of thin <= 0, the NaN-guard fallback, stopping on a NaN
// truncation point, never reading beta_draws).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "export/qrshrink.h"
#include "kernels/uniform_source.hpp"
#include "support/reference_cases.hpp"
#include "support/reference_qrbal.hpp"
#include "support/reference_vantrel.hpp"

namespace qrshrink::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call's arguments, data included.
struct Call {
  bool binary = false;
  int n = 0, p = 0, nsim = 0, thin = 1;
  double tau = 0.5, mh_sd = 0.3, hyper_a = 1.0, hyper_b = 1.0;
  std::vector<double> x, y;

  static Call from(const IdentityCase& c) {
    Call call;
    call.binary = c.binary;
    call.n = c.n;
    call.p = c.p;
    call.nsim = c.nsim;
    call.thin = c.thin;
    call.tau = c.tau;
    call.mh_sd = c.mh_sd;
    call.hyper_a = c.hyper_a;
    call.hyper_b = c.hyper_b;
    CaseData d = make_data(c);
    call.x = std::move(d.x);
    call.y = std::move(d.y);
    return call;
  }
  // A small regression of n observations and p coefficients, binary or continuous.
  static Call regression(bool binary, int n, int p, int nsim, int thin) {
    IdentityCase c{"", binary, n, p, nsim, thin, 0.5, 0.3, 1.0, 1.0};
    return from(c);
  }

  std::int64_t nrec() const { return rows_of(nsim, thin); }

  void exported(Draws& out) const {
    if (binary) {
      qrbal_(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
             out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(), &out.accept,
             out.omega.data());
    } else {
      vantrel_(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
               out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(), &out.accept);
    }
  }
  template <class Source>
  void reference(Source& src, Draws& out) const {
    if (binary) {
      reference::qrbal(src, n, p, nsim, thin, y.data(), tau, mh_sd, x.data(), hyper_a, hyper_b,
                       out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(),
                       &out.accept, out.omega.data());
    } else {
      reference::vantrel(src, n, p, nsim, thin, y.data(), tau, mh_sd, x.data(), hyper_a, hyper_b,
                         out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(),
                         &out.accept);
    }
  }
  // Seeds the process-wide stream, then calls the exported routine.
  Draws run(int seed) const {
    Draws out(nrec(), p);
    qrshrink_seed_(&seed);
    exported(out);
    return out;
  }
};

// Where the process-wide stream stands: a small fixed call whose every draw depends on it.
const Call& probe_call() {
  static const Call probe = Call::regression(false, 9, 2, 3, 1);
  return probe;
}
std::vector<double> probe_exported() {
  Draws out(probe_call().nrec(), probe_call().p);
  probe_call().exported(out);
  return out.beta;
}
std::vector<double> probe_reference(ChainSource& src) {
  Draws out(probe_call().nrec(), probe_call().p);
  probe_call().reference(src, out);
  return out.beta;
}

bool untouched(const std::vector<double>& v) {
  for (double e : v) {
    if (bits_of(e) != bits_of(Draws::sentinel())) return false;
  }
  return true;
}
bool all_untouched(const Draws& d) {
  return untouched(d.beta) && untouched(d.s) && untouched(d.omega) && untouched(d.s_shape) &&
         untouched(d.s_rate);
}

constexpr int kSeed = 424242;

TEST(ExportedRoutines, MatchLiteralReferenceAndLeaveStreamWhereItDoes) {
  for (const IdentityCase& c : identity_cases()) {
    SCOPED_TRACE(c.name);
    const Call call = Call::from(c);
    Draws want(call.nrec(), call.p);
    ChainSource src(c.seed);
    call.reference(src, want);
    const Draws got = call.run(static_cast<int>(c.seed));
    expect_same_draws(want, got);
    EXPECT_EQ(first_difference(probe_reference(src), probe_exported()), -1)
        << "the call took a different number of uniforms";
  }
}

// Calls that must not run: no output written, no uniform taken; thin <= 0 with nsim >= 1 is
// reported as accept_stat = NaN, nsim <= 0 leaves even accept_stat alone.
TEST(ExportedRoutines, CallsThatCannotRunWriteOnlyWhatTheyMay) {
  struct Row {
    int nsim, thin;
    bool reports_nan;
  };
  const Row rows[] = {{0, 1, false}, {-4, 1, false}, {0, 0, false},  {-1, -3, false},
                      {5, 0, true},  {1, -1, true},  {200, 0, true}};
  for (bool binary : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << (binary ? "binary" : "continuous") << " nsim=" << r.nsim
                                      << " thin=" << r.thin);
      Call call = Call::regression(binary, 12, 3, r.nsim, r.thin);
      Draws out(4, call.p);  // room for rows a mistaken call might write
      qrshrink_seed_(&kSeed);
      call.exported(out);
      EXPECT_TRUE(all_untouched(out));
      if (r.reports_nan) {
        EXPECT_TRUE(std::isnan(out.accept));
      } else {
        EXPECT_EQ(bits_of(out.accept), bits_of(Draws::sentinel()));
      }
      ChainSource fresh(static_cast<std::uint32_t>(kSeed));
      EXPECT_EQ(first_difference(probe_reference(fresh), probe_exported()), -1);
    }
  }
}

// Thinning: row q holds sweep q * thin of the unthinned run from the same seed, nothing is
// written past nrec rows, and accept_stat is rewritten even when nothing is recorded.
TEST(ExportedRoutines, ThinnedRowsAreTheUnthinnedRunsEveryThinthSweep) {
  for (bool binary : {false, true}) {
    for (int thin : {3, 10, 11, 40}) {
      SCOPED_TRACE(::testing::Message() << (binary ? "binary" : "continuous") << " thin=" << thin);
      const int nsim = 10;
      Call every = Call::regression(binary, 25, 3, nsim, 1);
      Call thinned = every;
      thinned.thin = thin;
      const Draws all = every.run(kSeed);
      const Draws got = thinned.run(kSeed);
      const std::int64_t nrec = nsim / thin;
      ASSERT_EQ(got.nrec, nrec);
      for (std::int64_t q = 1; q <= nrec; ++q) {
        const std::int64_t sweep = q * thin;
        for (int j = 0; j < every.p; ++j) {
          EXPECT_EQ(bits_of(got.beta[j * nrec + q - 1]), bits_of(all.beta[j * nsim + sweep - 1]));
          EXPECT_EQ(bits_of(got.s[j * nrec + q - 1]), bits_of(all.s[j * nsim + sweep - 1]));
          if (binary) {
            EXPECT_EQ(bits_of(got.omega[j * nrec + q - 1]),
                      bits_of(all.omega[j * nsim + sweep - 1]));
          }
        }
        EXPECT_EQ(bits_of(got.s_shape[q - 1]), bits_of(all.s_shape[sweep - 1]));
        EXPECT_EQ(bits_of(got.s_rate[q - 1]), bits_of(all.s_rate[sweep - 1]));
      }
      const std::size_t mat = static_cast<std::size_t>(nrec * every.p);
      EXPECT_TRUE(untouched({got.beta.begin() + mat, got.beta.end()}));
      EXPECT_TRUE(untouched({got.s.begin() + mat, got.s.end()}));
      EXPECT_TRUE(untouched({got.omega.begin() + (binary ? mat : 0), got.omega.end()}));
      EXPECT_TRUE(untouched({got.s_shape.begin() + nrec, got.s_shape.end()}));
      EXPECT_TRUE(untouched({got.s_rate.begin() + nrec, got.s_rate.end()}));
      EXPECT_EQ(bits_of(got.accept), bits_of(all.accept));
    }
  }
}

// With mh_sd = 0 both proposals equal the current values and are accepted in every sweep.
// Empty designs still run every scalar update and record s_shape and s_rate.
TEST(ExportedRoutines, FixedProposalsAndEmptyShapes) {
  struct Row {
    int n, p;
    double mh_sd;
    bool all_accepted;
  };
  const Row rows[] = {{30, 3, 0.0, true}, {0, 3, 0.0, true}, {30, 0, 0.0, true},
                      {0, 0, 0.3, false}, {0, 3, 0.3, false}, {30, 0, 0.3, false}};
  for (bool binary : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << (binary ? "binary" : "continuous") << " n=" << r.n
                                      << " p=" << r.p << " mh_sd=" << r.mh_sd);
      Call call = Call::regression(binary, r.n, r.p, 20, 1);
      call.mh_sd = r.mh_sd;
      const Draws out = call.run(kSeed);
      if (r.all_accepted) {
        EXPECT_EQ(out.accept, -1.0);
      } else {
        EXPECT_TRUE(std::isfinite(out.accept));
      }
      for (int q = 0; q < call.nsim; ++q) {
        EXPECT_GE(out.s_shape[q], binary ? 0.2 : 0.20000000298023224);
        EXPECT_LE(out.s_rate[q], 0.01);
      }
      const std::size_t mat = static_cast<std::size_t>(call.nsim * call.p);
      EXPECT_TRUE(untouched({out.beta.begin() + mat, out.beta.end()}));
      EXPECT_TRUE(untouched({out.omega.begin() + (binary ? mat : 0), out.omega.end()}));
      for (std::size_t k = 0; k < mat; ++k) EXPECT_TRUE(std::isfinite(out.beta[k])) << k;
    }
  }
}

// Only whether y equals 0.0 matters: -0.0 is an outcome of 0, NaN, 2.5 and -1 are outcomes of 1.
TEST(ExportedRoutines, BinaryOutcomeIsWhetherResponseIsZero) {
  Call canonical = Call::regression(true, 8, 2, 40, 1);
  canonical.y = {0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0};
  Call odd = canonical;
  odd.y = {-0.0, 2.5, 0.0, kNaN, -1.0, HUGE_VAL, -0.0, 1e-300};
  expect_same_draws(canonical.run(kSeed), odd.run(kSeed));
  // And the indicator is not ignored: flipping one outcome changes the draws.
  Call flipped = canonical;
  flipped.y[0] = 1.0;
  EXPECT_NE(first_difference(canonical.run(kSeed).beta, flipped.run(kSeed).beta), -1);
}

// With hyper_b = inf, psi is infinite after the first sweep, so every later coefficient draw is
// NaN: each coefficient keeps its first-sweep value, whatever beta_draws holds and whether or
// not the sweep before was recorded. (The binary sampler's weights turn NaN in its second
// sweep, so it stops in its third with two sweeps done.)
TEST(ExportedRoutines, NaNCoefficientDrawKeepsValueBeforeTheDraw) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "continuous");
    Call every = Call::regression(binary, 20, 3, 9, 1);
    every.hyper_b = HUGE_VAL;
    const Draws all = every.run(kSeed);
    const int done = binary ? 2 : 9;
    for (int j = 0; j < every.p; ++j) {
      const double first = all.beta[j * 9];
      EXPECT_TRUE(std::isfinite(first));
      EXPECT_NE(first, 1.0) << "the first sweep's draw, not the start value";
      for (int sweep = 2; sweep <= done; ++sweep) {
        EXPECT_EQ(bits_of(all.beta[j * 9 + sweep - 1]), bits_of(first)) << sweep;
      }
    }
    EXPECT_EQ(std::isnan(all.accept), binary);

    Call thinned = every;
    thinned.thin = 3;
    Draws got(thinned.nrec(), thinned.p);
    std::fill(got.beta.begin(), got.beta.end(), kNaN);  // would leak into a fallback that reads it
    qrshrink_seed_(&kSeed);
    thinned.exported(got);
    for (int j = 0; j < thinned.p; ++j) {
      const std::int64_t rows_done = done / 3;
      for (std::int64_t q = 1; q <= rows_done; ++q) {
        EXPECT_EQ(bits_of(got.beta[j * 3 + q - 1]), bits_of(all.beta[j * 9])) << q;
      }
    }
  }
}

// The routines write beta_draws but never read it: NaN or zeros before the call give the same
// results, with or without thinning, also when the NaN-guard fallback is in use.
TEST(ExportedRoutines, BetaDrawsAreNeverRead) {
  for (bool binary : {false, true}) {
    for (int thin : {1, 3}) {
      for (double hyper_b : {1.0, HUGE_VAL}) {
        SCOPED_TRACE(::testing::Message() << (binary ? "binary" : "continuous") << " thin=" << thin
                                        << " hyper_b=" << hyper_b);
        Call call = Call::regression(binary, 20, 3, 30, thin);
        call.hyper_b = hyper_b;
        Draws zeros(call.nrec(), call.p), nans(call.nrec(), call.p);
        std::fill(zeros.beta.begin(), zeros.beta.end(), 0.0);
        std::fill(nans.beta.begin(), nans.beta.end(), kNaN);
        qrshrink_seed_(&kSeed);
        call.exported(zeros);
        qrshrink_seed_(&kSeed);
        call.exported(nans);
        const std::size_t written = binary && hyper_b > 1.0 ? 2 / thin : call.nrec();
        for (int j = 0; j < call.p; ++j) {
          for (std::size_t q = 0; q < written; ++q) {
            const std::size_t at = j * call.nrec() + q;
            EXPECT_EQ(bits_of(zeros.beta[at]), bits_of(nans.beta[at])) << at;
          }
        }
        EXPECT_EQ(first_difference(zeros.s, nans.s), -1);
        EXPECT_EQ(first_difference(zeros.s_shape, nans.s_shape), -1);
        EXPECT_TRUE(same_value(zeros.accept, nans.accept));
      }
    }
  }
}

// A NaN truncation point stops the binary call at once: accept_stat NaN, rows recorded before
// the stop stay, nothing after it is written. A NaN in x stops the first sweep; an infinite one
// makes the weights NaN in the first sweep, so the second stops.
TEST(ExportedRoutines, BinaryStopsOnNaNTruncationPoint) {
  struct Row {
    double bad;
    int rows_kept;
  };
  for (const Row& r : {Row{kNaN, 0}, Row{HUGE_VAL, 1}, Row{-HUGE_VAL, 1}}) {
    SCOPED_TRACE(r.bad);
    Call call = Call::regression(true, 20, 3, 10, 1);
    call.x[2 * 20 + 7] = r.bad;
    const Draws out = call.run(kSeed);
    EXPECT_TRUE(std::isnan(out.accept));
    for (int q = 0; q < call.nsim; ++q) {
      const bool kept = q < r.rows_kept;
      EXPECT_EQ(bits_of(out.s_shape[q]) != bits_of(Draws::sentinel()), kept) << q;
      for (int j = 0; j < call.p; ++j) {
        EXPECT_EQ(bits_of(out.beta[j * call.nsim + q]) != bits_of(Draws::sentinel()), kept);
        EXPECT_EQ(bits_of(out.omega[j * call.nsim + q]) != bits_of(Draws::sentinel()), kept);
      }
    }
  }
}

}  // namespace
}  // namespace qrshrink::testing
