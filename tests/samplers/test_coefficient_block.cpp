// The block coefficient draw against N(Q^{-1} c, Q^{-1}) computed here directly, by plain
// loops, a Gauss-Jordan inverse and a textbook Cholesky factor: its deviates map as documented
// (dense scheme), its mean is exact (both schemes, flat coefficients included), many draws have
// the target's moments and Mahalanobis law, and a system that is not positive definite is
// refused without drawing or writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"
#include "samplers/coefficient_block.hpp"
#include "support/scripted_source.hpp"

namespace qrshrink {
namespace {

using testing::ScriptedSource;

struct Fixture {
  std::size_t n, p;
  std::vector<double> x, w, t, d;  // x n x p column-major
};

// Columns with correlation about 0.8 (so that Q is far from diagonal and a transposed factor
// changes the law), weights spread over two orders of magnitude, and the first `flat` columns
// with a flat prior (column 0 a constant, like an intercept).
Fixture make_fixture(std::size_t n, std::size_t p, std::size_t flat, std::uint64_t seed) {
  Fixture f{n, p, std::vector<double>(n * p), std::vector<double>(n), std::vector<double>(n),
            std::vector<double>(p)};
  std::mt19937_64 eng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unif(-2.0, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double common = normal(eng);
    for (std::size_t j = 0; j < p; ++j) {
      f.x[j * n + i] = j == 0 ? 1.0 : 0.9 * common + 0.45 * normal(eng);
    }
    f.w[i] = std::pow(10.0, unif(eng)) * 4.0;
    f.t[i] = normal(eng) + 0.5;
  }
  for (std::size_t j = 0; j < p; ++j) {
    f.d[j] = j < flat ? 0.0 : 0.5 + 0.25 * static_cast<double>(j % 3);
  }
  return f;
}

using Dense = std::vector<std::vector<double>>;

struct Target {
  std::vector<double> mean;
  Dense cov, precision, chol;  // chol: lower factor of the precision
};

Target target_of(const Fixture& f) {
  const std::size_t n = f.n, p = f.p;
  Target g{std::vector<double>(p, 0.0), Dense(p, std::vector<double>(p, 0.0)),
           Dense(p, std::vector<double>(p, 0.0)), Dense(p, std::vector<double>(p, 0.0))};
  std::vector<double> c(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      c[j] += f.x[j * n + i] * f.w[i] * f.t[i];
      for (std::size_t k = 0; k < p; ++k) {
        g.precision[j][k] += f.x[j * n + i] * f.w[i] * f.x[k * n + i];
      }
    }
    g.precision[j][j] += f.d[j];
  }
  // Gauss-Jordan with partial pivoting.
  Dense a = g.precision;
  Dense inv(p, std::vector<double>(p, 0.0));
  for (std::size_t j = 0; j < p; ++j) {
    inv[j][j] = 1.0;
  }
  for (std::size_t col = 0; col < p; ++col) {
    std::size_t piv = col;
    for (std::size_t r = col + 1; r < p; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) {
        piv = r;
      }
    }
    std::swap(a[col], a[piv]);
    std::swap(inv[col], inv[piv]);
    const double scale = a[col][col];
    for (std::size_t k = 0; k < p; ++k) {
      a[col][k] /= scale;
      inv[col][k] /= scale;
    }
    for (std::size_t r = 0; r < p; ++r) {
      if (r == col) {
        continue;
      }
      const double m = a[r][col];
      for (std::size_t k = 0; k < p; ++k) {
        a[r][k] -= m * a[col][k];
        inv[r][k] -= m * inv[col][k];
      }
    }
  }
  g.cov = inv;
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k < p; ++k) {
      g.mean[j] += inv[j][k] * c[k];
    }
  }
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      double s = g.precision[j][k];
      for (std::size_t m = 0; m < k; ++m) {
        s -= g.chol[j][m] * g.chol[k][m];
      }
      g.chol[j][k] = j == k ? std::sqrt(s) : s / g.chol[k][k];
    }
  }
  return g;
}

bool draw(std::uint64_t seed_or_zero, const Fixture& f, BlockWorkspace& ws, double* beta) {
  ChainSource src(seed_or_zero);
  return draw_coefficients_block(src, f.x.data(), f.n, f.p, f.w.data(), f.t.data(), f.d.data(),
                                 ws, beta);
}

// Would catch deviates taken in another order or number, L^{-1} z in place of L'^{-1} z (the
// same variance on the diagonal only when Q is diagonal) and any error in the mean.
TEST(BlockDraw, DenseDrawIsTheMeanPlusTheTransposedFactorSolve) {
  const Fixture f = make_fixture(12, 5, 1, 3);
  const Target g = target_of(f);
  std::mt19937_64 eng(5);
  std::vector<double> script(2 * f.p);
  for (double& u : script) {
    u = uniform_from_bits(eng());
  }
  ScriptedSource src(script), copy(script);
  std::vector<double> z(f.p);
  for (double& v : z) {
    v = draw_normal(copy);
  }
  // L' e = z by back substitution.
  std::vector<double> expected(f.p);
  for (std::size_t j = f.p; j-- > 0;) {
    double s = z[j];
    for (std::size_t k = j + 1; k < f.p; ++k) {
      s -= g.chol[k][j] * expected[k];
    }
    expected[j] = s / g.chol[j][j];
  }
  BlockWorkspace ws;
  std::vector<double> beta(f.p);
  ASSERT_TRUE(draw_coefficients_block(src, f.x.data(), f.n, f.p, f.w.data(), f.t.data(),
                                      f.d.data(), ws, beta.data()));
  EXPECT_EQ(src.taken(), script.size());
  EXPECT_EQ(src.pair_requests(), f.p);
  for (std::size_t j = 0; j < f.p; ++j) {
    EXPECT_NEAR(beta[j], g.mean[j] + expected[j], 1e-10 * (1.0 + std::fabs(beta[j]))) << j;
  }
}

struct Shape {
  const char* name;
  std::size_t n, p, flat;
};

// Both schemes, with and without flat coefficients; p > n takes the Woodbury scheme.
const Shape kShapes[] = {
    {"dense, no flat", 12, 5, 0},
    {"dense, flat intercept", 30, 6, 1},
    {"p > n, all penalised", 6, 10, 0},
    {"p > n, flat intercept", 6, 10, 1},
    {"p > n, two flat", 7, 12, 2},
};

// With every deviate 0 (the first uniform of each pair 1), a draw is the mean: would catch a
// wrong mean in either scheme, in particular flat coefficients not integrated out of the
// penalised ones or drawn from the wrong conditional mean.
TEST(BlockDraw, ZeroDeviatesGiveTheMeanInBothSchemes) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const Fixture f = make_fixture(s.n, s.p, s.flat, 17 + s.n);
    const Target g = target_of(f);
    ScriptedSource src(std::vector<double>(2 * (s.p + s.n), 1.0));
    BlockWorkspace ws;
    std::vector<double> beta(s.p);
    ASSERT_TRUE(draw_coefficients_block(src, f.x.data(), f.n, f.p, f.w.data(), f.t.data(),
                                        f.d.data(), ws, beta.data()));
    const std::size_t deviates = s.p > s.n ? s.p + s.n : s.p;
    EXPECT_EQ(src.pair_requests(), deviates);
    for (std::size_t j = 0; j < s.p; ++j) {
      EXPECT_NEAR(beta[j], g.mean[j], 1e-9 * (1.0 + std::fabs(g.mean[j]))) << j;
    }
  }
}

// 20000 draws per shape: each mean within 5 standard errors, each covariance within 5 standard
// errors of a Gaussian sample covariance ((C_jj C_kk + C_jk^2) / N), and the Mahalanobis
// distance (beta - mu)' Q (beta - mu) chi-squared with p degrees of freedom (KS, alpha 1e-4).
// A correct draw fails one of the ~80 checks per shape with probability below 1e-4; a factor
// applied transposed, a projection left out or a prior precision inverted moves the
// covariances by far more than 5 standard errors.
TEST(BlockDraw, ManyDrawsHaveTheTargetLaw) {
  const std::size_t draws = 20000;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const Fixture f = make_fixture(s.n, s.p, s.flat, 17 + s.n);
    const Target g = target_of(f);
    ChainSource src(101 + s.p);
    BlockWorkspace ws;
    std::vector<double> beta(s.p), sum(s.p, 0.0), distance(draws);
    Dense cross(s.p, std::vector<double>(s.p, 0.0));
    for (std::size_t r = 0; r < draws; ++r) {
      ASSERT_TRUE(draw_coefficients_block(src, f.x.data(), f.n, f.p, f.w.data(), f.t.data(),
                                          f.d.data(), ws, beta.data()));
      double q = 0.0;
      for (std::size_t j = 0; j < s.p; ++j) {
        const double ej = beta[j] - g.mean[j];
        sum[j] += ej;
        for (std::size_t k = 0; k < s.p; ++k) {
          const double ek = beta[k] - g.mean[k];
          cross[j][k] += ej * ek;
          q += ej * g.precision[j][k] * ek;
        }
      }
      distance[r] = q;
    }
    const double m = static_cast<double>(draws);
    for (std::size_t j = 0; j < s.p; ++j) {
      EXPECT_LT(std::fabs(sum[j] / m), 5.0 * std::sqrt(g.cov[j][j] / m)) << "mean " << j;
      for (std::size_t k = 0; k <= j; ++k) {
        const double c = g.cov[j][k];
        const double se = std::sqrt((g.cov[j][j] * g.cov[k][k] + c * c) / m);
        EXPECT_LT(std::fabs(cross[j][k] / m - c), 5.0 * se) << "cov " << j << "," << k;
      }
    }
    std::sort(distance.begin(), distance.end());
    const boost::math::chi_squared chi2(static_cast<double>(s.p));
    double ks = 0.0;
    for (std::size_t r = 0; r < draws; ++r) {
      const double cdf = boost::math::cdf(chi2, distance[r]);
      ks = std::max({ks, cdf - static_cast<double>(r) / m, static_cast<double>(r + 1) / m - cdf});
    }
    EXPECT_LT(ks, std::sqrt(-0.5 * std::log(0.5e-4) / m));
  }
}

// A workspace carried across draws of other sizes and schemes must give the same bits as a
// fresh one: would catch storage sized or indexed from an earlier draw.
TEST(BlockDraw, ReusedWorkspaceGivesTheBitsOfAFreshOne) {
  BlockWorkspace shared;
  ASSERT_TRUE(shared.reserve(30, 6, 1));
  for (int round = 0; round < 2; ++round) {
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(s.name);
      const Fixture f = make_fixture(s.n, s.p, s.flat, 40 + s.p);
      BlockWorkspace fresh;
      std::vector<double> a(s.p), b(s.p);
      ASSERT_TRUE(draw(7, f, fresh, a.data()));
      ASSERT_TRUE(draw(7, f, shared, b.data()));
      EXPECT_EQ(std::memcmp(a.data(), b.data(), s.p * sizeof(double)), 0);
    }
  }
}

struct RefusedCase {
  const char* name;
  std::size_t n, p, flat;
  void (*spoil)(Fixture&);
};

// A flat coefficient on a column of zeros leaves Q singular (a zero pivot) in either scheme;
// more flat coefficients than observations cannot have a positive definite block; a negative
// precision, a NaN weight or an infinite working response is no usable input. Each must
// return false before drawing a deviate (the scripted source is empty) and leave beta alone.
TEST(BlockDraw, SystemThatIsNotPositiveDefiniteIsRefusedWithoutDrawing) {
  const RefusedCase cases[] = {
      {"dense, flat zero column", 10, 4, 2,
       [](Fixture& f) { std::fill(f.x.begin() + f.n, f.x.begin() + 2 * f.n, 0.0); }},
      {"p > n, flat zero column", 5, 8, 2,
       [](Fixture& f) { std::fill(f.x.begin() + f.n, f.x.begin() + 2 * f.n, 0.0); }},
      {"p > n, more flat columns than rows", 3, 8, 4, [](Fixture&) {}},
      {"dense, every weight 0 and a flat coefficient", 10, 4, 1,
       [](Fixture& f) { std::fill(f.w.begin(), f.w.end(), 0.0); }},
      {"negative prior precision", 10, 4, 0, [](Fixture& f) { f.d[2] = -0.5; }},
      {"NaN weight", 10, 4, 0,
       [](Fixture& f) { f.w[3] = std::numeric_limits<double>::quiet_NaN(); }},
      {"infinite working response", 5, 8, 0,
       [](Fixture& f) { f.t[1] = std::numeric_limits<double>::infinity(); }},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = make_fixture(c.n, c.p, c.flat, 9);
    c.spoil(f);
    ScriptedSource src({});
    BlockWorkspace ws;
    std::vector<double> beta(c.p, -7.25);
    EXPECT_FALSE(draw_coefficients_block(src, f.x.data(), f.n, f.p, f.w.data(), f.t.data(),
                                         f.d.data(), ws, beta.data()));
    EXPECT_EQ(src.taken(), 0u);
    for (double b : beta) {
      EXPECT_EQ(b, -7.25);
    }
  }
}

// Block chains started together on four threads must give the bits of the same chains run one
// after another: would catch state shared between threads (Eigen's product blocking is set once
// per process, on whichever thread comes first) and any dependence of a draw on the thread.
TEST(BlockDrawThreads, ChainsOnFourThreadsGiveTheBitsOfOneThread) {
  std::vector<ChainJob> jobs;
  std::vector<Fixture> data;
  for (const Shape& s : {Shape{"dense", 50, 8, 1}, Shape{"p > n", 20, 30, 1}}) {
    data.push_back(make_fixture(s.n, s.p, s.flat, 77 + s.p));
  }
  for (const Fixture& f : data) {
    std::vector<ChainJob> more = make_chain_jobs(
        make_problem(Family::kContinuous, static_cast<std::int32_t>(f.n),
                     static_cast<std::int32_t>(f.p), f.x.data(), f.t.data(), 0.3, 200),
        calibrated_options(), 5u, 2);
    for (ChainJob& job : more) {
      job.options.algorithm = CoefficientAlgorithm::kBlock;
      job.unpenalised.assign(f.p, 0);
      job.unpenalised[0] = 1;
      jobs.push_back(job);
    }
  }
  RunnerSettings one, four;
  one.threads = 1;
  four.threads = 4;
  const std::vector<ChainDraws> a = run_chain_jobs(jobs, one);
  const std::vector<ChainDraws> b = run_chain_jobs(jobs, four);
  ASSERT_EQ(a.size(), jobs.size());
  ASSERT_EQ(b.size(), jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(a[k].status, RunStatus::kCompleted);
    ASSERT_EQ(b[k].status, RunStatus::kCompleted);
    const std::vector<double>& x = a[k].find("beta")->values;
    const std::vector<double>& y = b[k].find("beta")->values;
    ASSERT_EQ(x.size(), y.size());
    EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0);
  }
}

struct ResolveCase {
  CoefficientAlgorithm requested;
  std::size_t n, p;
  CoefficientAlgorithm expected;
};

// An explicit choice is kept whatever the sizes (the exported routines' kExact above all);
// kAuto takes the block draw for p > n, for few columns, and when n is within 10 p, and the
// coordinate update for many columns with plenty of rows. Would catch the boundaries moved or
// an explicit request overridden.
TEST(ResolveAlgorithm, ExplicitChoicesStayAndAutoFollowsTheMeasuredRule) {
  using A = CoefficientAlgorithm;
  const ResolveCase cases[] = {
      {A::kExact, 10, 500, A::kExact},           {A::kIncremental, 60, 100, A::kIncremental},
      {A::kBlock, 100000, 300, A::kBlock},       {A::kAuto, 60, 100, A::kBlock},
      {A::kAuto, 100000, 50, A::kBlock},         {A::kAuto, 100000, 51, A::kIncremental},
      {A::kAuto, 1000, 100, A::kBlock},          {A::kAuto, 1001, 100, A::kIncremental},
      {A::kAuto, 2000, 100, A::kIncremental},    {A::kAuto, 2000, 200, A::kBlock},
      {A::kAuto, 0, 0, A::kBlock},               {A::kAuto, 5, 6, A::kBlock},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolve_algorithm(c.requested, c.n, c.p), c.expected) << c.n << " x " << c.p;
  }
}

}  // namespace
}  // namespace qrshrink
