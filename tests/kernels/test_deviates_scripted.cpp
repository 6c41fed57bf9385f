// The deviate kernels fed with scripted uniforms: each case fixes the uniforms a call meets and
// checks the result, how many uniforms the call took and how many of them came as pairs. The
// counts are part of each kernel's contract: one uniform too many or too few shifts every
// later draw of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "kernels/deviates.hpp"
#include "tests/support/scripted_source.hpp"

namespace qrshrink::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBelowOne = 1.0 - 0x1.0p-53;  // the largest uniform the source can give

const long double kLn2 = std::log(2.0L);

struct ScriptedCase {
  const char* what;
  std::function<double(ScriptedSource&)> draw;
  std::vector<double> uniforms;
  double expected;  // NaN: any NaN; infinities exactly
  std::size_t taken;
  std::size_t pair_requests;
  double rel_tol = 1e-14;  // 0: bit for bit
};

void check_cases(const std::vector<ScriptedCase>& cases) {
  for (const ScriptedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSource src(c.uniforms);
    const double got = c.draw(src);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else if (std::isinf(c.expected) || c.rel_tol == 0.0) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NEAR(got, c.expected, c.rel_tol * std::fabs(c.expected));
    }
    EXPECT_EQ(src.taken(), c.taken);
    EXPECT_EQ(src.pair_requests(), c.pair_requests);
  }
}

// The candidate root of the inverse-Gaussian transformation, in wide precision.
double invgauss_root(long double mu, long double lambda, long double y) {
  return static_cast<double>(mu + mu * mu * y / (2 * lambda) -
                             mu / (2 * lambda) * std::sqrt(4 * mu * lambda * y + mu * mu * y * y));
}

// Marsaglia-Tsang's accepted value d (1 + c z)^3 for shape a' (after any boost) and deviate z.
long double gamma_core(long double boosted_shape, long double z) {
  const long double d = boosted_shape - 1.0L / 3.0L;
  const long double c = 1.0L / std::sqrt(9.0L * d);
  return d * std::pow(1.0L + c * z, 3.0L);
}

// Roles of u1 (radius) and u2 (angle), the cosine branch, and the infinite deviate of u1 = 0.
TEST(ScriptedDeviates, NormalTakesOnePair) {
  auto normal = [](ScriptedSource& s) { return draw_normal(s); };
  check_cases({
      {"pair 0.5, 0.125 gives sqrt(ln 2)", normal, {0.5, 0.125}, double(std::sqrt(kLn2)), 2, 1},
      {"pair 0.5, 0.5 gives -sqrt(2 ln 2)", normal, {0.5, 0.5}, double(-std::sqrt(2 * kLn2)), 2,
       1},
      {"angle 0 gives the full radius", normal, {0.5, 0.0}, double(std::sqrt(2 * kLn2)), 2, 1},
      {"radius from u1, angle from u2", normal, {0.3, 0.7},
       double(std::cos(2 * 3.14159265358979323846L * 0.7L) * std::sqrt(-2 * std::log(0.3L))), 2,
       1},
      {"u1 = 0, cosine positive", normal, {0.0, 0.1}, kInf, 2, 1},
      {"u1 = 0, cosine negative", normal, {0.0, 0.3}, -kInf, 2, 1},
  });
}

TEST(ScriptedDeviates, InvGaussTakesExactlyThree) {
  auto ig = [](double mu, double lambda) {
    return [=](ScriptedSource& s) { return draw_invgauss(s, mu, lambda); };
  };
  auto ig_stable = [](double mu, double lambda) {
    return [=](ScriptedSource& s) { return draw_invgauss<InvGaussForm::kStable>(s, mu, lambda); };
  };
  const double root11 = invgauss_root(1, 1, kLn2);     // about 0.445
  const double root205 = invgauss_root(2, 0.5, kLn2);  // about 0.439
  // Far in the cancelling regime the textbook candidate comes out as 0 and is recomputed;
  // the deviate is then about lambda / y.
  const double mu_big = 1e9;
  const long double w = mu_big * kLn2;
  const double recomputed =
      static_cast<double>(2 * mu_big / (2 + w + std::sqrt(w * (w + 4))));  // lambda = 1
  check_cases({
      {"(1, 1): test quotient above u keeps the candidate", ig(1, 1), {0.5, 0.125, 0.3}, root11,
       3, 1},
      {"(1, 1): quotient below u gives mu^2 / x", ig(1, 1), {0.5, 0.125, 0.9}, 1 / root11, 3, 1},
      {"(2, 0.5): candidate", ig(2, 0.5), {0.5, 0.125, 0.3}, root205, 3, 1},
      {"(2, 0.5): mu^2 / candidate", ig(2, 0.5), {0.5, 0.125, 0.9}, 4 / root205, 3, 1},
      {"stable form, same root", ig_stable(2, 0.5), {0.5, 0.125, 0.3}, root205, 3, 1},
      // Infinite mean: the Levy law lambda / z^2, and the third uniform is still taken.
      {"infinite mean gives lambda / z^2", ig(kInf, 1), {0.5, 0.125, 0.3}, double(1 / kLn2), 3,
       1},
      {"infinite mean ignores the test uniform", ig(kInf, 2.5), {0.5, 0.125, 0.9},
       double(2.5L / kLn2), 3, 1},
      {"infinite mean, stable form", ig_stable(kInf, 2.5), {0.5, 0.125, 0.9},
       double(2.5L / kLn2), 3, 1},
      {"mean 0 gives NaN", ig(0, 1), {0.5, 0.125, 0.3}, kNaN, 3, 1},
      {"shape 0 gives NaN", ig(1, 0), {0.5, 0.125, 0.3}, kNaN, 3, 1},
      {"first uniform 0 gives NaN", ig(1, 1), {0.0, 0.125, 0.3}, kNaN, 3, 1},
      {"infinite mean and shape stay NaN", ig(kInf, kInf), {0.5, 0.125, 0.3}, kNaN, 3, 1},
      {"cancelled candidate recomputed", ig(mu_big, 1), {0.5, 0.125, 0.3}, recomputed, 3, 1},
      {"cancelled candidate, other root", ig(mu_big, 1), {0.5, 0.125, kBelowOne},
       mu_big * mu_big / recomputed, 3, 1},
  });
}

// Equality of the test quotient and u keeps the candidate; the next uniform up takes mu^2/x.
TEST(ScriptedDeviates, InvGaussQuotientEqualToUniformKeepsCandidate) {
  const double mu = 2, lambda = 0.5;
  ScriptedSource probe({0.5, 0.125, 0.0});
  const double x = draw_invgauss(probe, mu, lambda);
  const double quotient = mu / (mu + x);
  ScriptedSource at({0.5, 0.125, quotient});
  EXPECT_EQ(draw_invgauss(at, mu, lambda), x);
  ScriptedSource above({0.5, 0.125, std::nextafter(quotient, 1.0)});
  EXPECT_EQ(draw_invgauss(above, mu, lambda), mu * mu / x);
}

// The second argument is a scale (it multiplies), the boost for shape < 1 takes the last
// uniform, and attempts take 2 uniforms when rejected on v <= 0 and 3 otherwise.
TEST(ScriptedDeviates, GammaAttemptsAndBoost) {
  auto gamma = [](double shape, double scale) {
    return [=](ScriptedSource& s) { return draw_gamma(s, shape, Scale{scale}); };
  };
  const long double z = std::sqrt(kLn2);  // the deviate of the pair 0.5, 0.125
  const std::vector<double> one_attempt = {0.5, 0.125, 0.5};
  const std::vector<double> boosted = {0.5, 0.125, 0.5, 0.25};
  check_cases({
      {"(2, 3): squeeze accepts, scale multiplies", gamma(2, 3), one_attempt,
       double(3 * gamma_core(2, z)), 3, 1},
      {"(2, -3): a negative scale gives a negative result", gamma(2, -3), one_attempt,
       double(-3 * gamma_core(2, z)), 3, 1},
      {"(0.5, 1): boosted by 0.25^2", gamma(0.5, 1), boosted, double(gamma_core(1.5, z) / 16), 4,
       1},
      {"(-0.5, 1): negative exponent boosts upwards", gamma(-0.5, 1), boosted,
       double(gamma_core(0.5, z) * 16), 4, 1},
      {"(0, 1): exponent +inf gives 0", gamma(0, 1), boosted, 0.0, 4, 1},
      {"(1, 1): v < 0 ends the first attempt after its pair", gamma(1, 1),
       {0.001, 0.5, 0.5, 0.125, 0.5}, double(gamma_core(1, z)), 5, 2},
      {"(2, 1): squeeze and log test both fail", gamma(2, 1), {0.5, 0.0, 0.999, 0.5, 0.125, 0.5},
       double(gamma_core(2, z)), 6, 2},
      {"(2, 1): z = -inf rejected after its pair", gamma(2, 1), {0.0, 0.5, 0.5, 0.125, 0.5},
       double(gamma_core(2, z)), 5, 2},
      {"(2, 1): z = +inf draws u and is rejected", gamma(2, 1),
       {0.0, 0.125, 0.0, 0.5, 0.125, 0.5}, double(gamma_core(2, z)), 6, 2},
      {"(+inf, 2): infinite result", gamma(kInf, 2), one_attempt, kInf, 3, 1},
  });
}

// A shape for which d = a' - 1/3 is negative or NaN makes c and v NaN. The squeeze test does
// not look at v, so the first attempt still accepts and the result is NaN; the boost uniform
// follows for every such shape below 1, but not for a NaN shape (the test "shape < 1" fails).
TEST(ScriptedDeviates, GammaShapeWithNaNCubeEndsWithNaN) {
  struct ShapeCase {
    double shape;
    std::size_t taken;
  };
  const ShapeCase cases[] = {
      {kNaN, 3},
      {-kInf, 4},
      {-5, 4},
      {-1, 4},
      {-0.7, 4},
      {std::nextafter(-2.0 / 3.0, -kInf), 4},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.shape);
    ScriptedSource src({0.5, 0.125, 0.5, 0.25, 0.5, 0.125, 0.5});
    EXPECT_TRUE(std::isnan(draw_gamma(src, c.shape, Scale{1.0})));
    EXPECT_EQ(src.taken(), c.taken);
  }
}

// Method switch at exactly 0.45, strict acceptance in both methods, pairs only (never a
// single uniform), and the infinite and NaN truncation points.
TEST(ScriptedDeviates, TruncNormalMethodsAndCounts) {
  auto tn = [](double a) { return [=](ScriptedSource& s) { return draw_truncnormal(s, a); }; };
  const double below_switch = std::nextafter(0.45, 0.0);
  ScriptedSource probe({0.5, 0.125});
  const double deviate = draw_normal(probe);  // sqrt(ln 2)
  ScriptedSource probe_small({0.5, 0.2});
  const double small_deviate = draw_normal(probe_small);  // about 0.36, below the switch
  ScriptedSource probe_full({0.5, 0.0});
  const double full_radius = draw_normal(probe_full);  // sqrt(2 ln 2)
  // exp(-(e e) / 2) for a = 1 and u1 = 0.5, exactly as the acceptance test forms it.
  const double exact_at_limit = std::exp(-(std::log(0.5) * std::log(0.5)) / 2.0);
  check_cases({
      {"a = 0: reject -sqrt(2 ln 2), accept sqrt(ln 2)", tn(0), {0.5, 0.5, 0.5, 0.125}, deviate, 4,
       2, 0},
      {"a = 1: reject against 0.9, accept against 0.5", tn(1), {0.5, 0.9, 0.5, 0.5},
       double(1 + kLn2), 4, 2},
      {"a = 0.45 uses the exponential method", tn(0.45), {0.5, 0.125}, double(0.45L + kLn2 / 0.45L),
       2, 1},
      {"just below 0.45 uses the naive method", tn(below_switch), {0.5, 0.125}, deviate, 2, 1, 0},
      {"a = -40 returns the first deviate", tn(-40), {0.5, 0.5}, double(-std::sqrt(2 * kLn2)), 2,
       1},
      {"a = 40 accepts a + e", tn(40), {0.5, 0.5}, double(40 + kLn2 / 40), 2, 1},
      {"a = 40, u1 near 1: rounds to a", tn(40), {kBelowOne, 0.5}, 40.0, 2, 1, 0},
      {"naive: a deviate equal to a is rejected", tn(small_deviate), {0.5, 0.2, 0.5, 0.0},
       full_radius, 4, 2, 0},
      {"exponential: exp(-e^2/2) equal to u2 is rejected", tn(1), {0.5, exact_at_limit, 0.5, 0.5},
       double(1 + kLn2), 4, 2},
      {"exponential: u1 = 0 is rejected even against u2 = 0", tn(1), {0.0, 0.0, 0.5, 0.5},
       double(1 + kLn2), 4, 2},
      {"a = -inf rejects the deviate -inf", tn(-kInf), {0.0, 0.5, 0.5, 0.5},
       double(-std::sqrt(2 * kLn2)), 4, 2},
      {"a = +inf: +inf once u1 is not 0", tn(kInf), {0.0, 0.5, 0.5, 0.5}, kInf, 4, 2},
      {"a = NaN returns NaN without drawing", tn(kNaN), {}, kNaN, 0, 0},
  });
}

// Where the textbook candidate is positive the result is that candidate bit for bit; where
// it has cancelled to 0 or below, the result is the positive, accurate cancellation-free
// value. Swept over a grid reaching far into the cancelling regime (mu y / lambda up to 1e17).
TEST(ScriptedDeviates, InvGaussCancellationFallback) {
  const std::vector<std::vector<double>> pairs = {
      {0.5, 0.125}, {0.9, 0.3}, {0.05, 0.6}, {0.999, 0.01}, {0.2, 0.27}};
  int positive = 0, zero = 0, negative = 0;
  for (double mu = 1e-3; mu < 1e12; mu *= 3.7) {
    for (double lambda : {1e-4, 1e-2, 1.0, 50.0}) {
      for (const auto& pair : pairs) {
        SCOPED_TRACE(::testing::Message() << "mu " << mu << " lambda " << lambda << " u "
                                          << pair[0] << ", " << pair[1]);
        ScriptedSource probe(pair);
        const double z = draw_normal(probe);
        const double y = z * z;
        const double literal =
            mu + ((mu * mu) * y) / (2.0 * lambda) -
            (mu / (2.0 * lambda)) * std::sqrt(((4.0 * mu) * lambda) * y + (mu * mu) * (y * y));
        const long double w = static_cast<long double>(mu) * y;
        const long double root = std::sqrt(w * (w + 4.0L * lambda));
        const double exact = static_cast<double>(2.0L * lambda * mu / (2.0L * lambda + w + root));
        // u = 0 keeps the candidate whatever the test quotient.
        ScriptedSource src({pair[0], pair[1], 0.0});
        const double got = draw_invgauss(src, mu, lambda);
        ScriptedSource stable_src({pair[0], pair[1], 0.0});
        const double stable = draw_invgauss<InvGaussForm::kStable>(stable_src, mu, lambda);
        EXPECT_NEAR(stable, exact, 1e-14 * exact);
        if (literal > 0) {
          ++positive;
          EXPECT_EQ(got, literal);
        } else {
          literal == 0 ? ++zero : ++negative;
          EXPECT_GT(got, 0.0);
          EXPECT_EQ(got, stable);
        }
      }
    }
  }
  // The grid must reach all three regimes for the checks above to mean anything.
  EXPECT_GT(positive, 100);
  EXPECT_GT(zero, 5);
  EXPECT_GT(negative, 5);
}

}  // namespace
}  // namespace qrshrink::testing
