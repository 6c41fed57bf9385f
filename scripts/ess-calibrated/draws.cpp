// Writes coefficient draws of the calibrated and the exported routines' samplers on the data of
// the coverage test, one CSV per setting and sampler, for ess.R. Usage: draws OUTDIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"
#include "samplers/chain_runner.hpp"

using namespace qrshrink;

namespace {

constexpr int kColumns = 6;
// Column 0 of x stays at 1, so the first entry is the intercept; the last two columns have no
// effect on y.
constexpr double kTruth[kColumns] = {1.0, 1.0, -0.75, 0.5, 0.0, 0.0};
constexpr int kReplications = 5;
constexpr int kSweeps = 6000;
// Sweeps 1000 to 5999 are written, so each CSV has 5000 rows of draws under its header.
constexpr int kBurnIn = 1000;

struct Data {
  std::vector<double> x, y;
};

// Builds one data set whose tau-quantile of y given x is x * kTruth under both noise laws, so the
// same truth holds for every setting. The covariates are drawn before the noise, so a given seed
// yields the same x whether ald is true or false.
Data simulate(int n, double tau, bool ald, std::uint64_t seed) {
  ChainSource src(seed);
  const std::size_t m = static_cast<std::size_t>(n);
  Data d;
  d.x.assign(m * kColumns, 1.0);
  for (int j = 1; j < kColumns; ++j) {
    double* c = d.x.data() + j * m;
    double mean = 0.0, ss = 0.0;
    for (std::size_t i = 0; i < m; ++i) mean += (c[i] = draw_normal(src));
    mean /= n;
    for (std::size_t i = 0; i < m; ++i) ss += (c[i] - mean) * (c[i] - mean);
    const double sd = std::sqrt(ss / (n - 1));
    for (std::size_t i = 0; i < m; ++i) c[i] = (c[i] - mean) / sd;
  }
  const double zeta = tau * (1.0 - tau), theta = 1.0 - 2.0 * tau;
  // Gives the asymmetric-Laplace noise unit variance, matching the normal case. For tau = 0.5,
  // zeta is 0.25 and sigma is sqrt(0.5 / 0.0625), about 2.83; v then has mean 1.41 and the
  // variance 2 * 1.41 / 2.83 is 1.
  const double sigma = std::sqrt((1.0 - 2.0 * tau + 2.0 * tau * tau) / (zeta * zeta));
  d.y.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    double f = 0.0;
    for (int j = 0; j < kColumns; ++j) f += d.x[j * m + i] * kTruth[j];
    double e;
    if (ald) {
      // An exponential v with mean 1 / (zeta * sigma), by inversion; the normal mixed over it
      // below is asymmetric Laplace with its tau-quantile at 0.
      const double v = -std::log(1.0 - src.draw_uniform()) / (zeta * sigma);
      e = theta * v + std::sqrt(2.0 * v / sigma) * draw_normal(src);
    } else {
      // Subtracting the normal quantile puts the tau-quantile of e at 0; for tau = 0.9 the shift
      // is about -1.28.
      e = draw_normal(src) - normal_quantile(tau);
    }
    d.y[i] = f + e;
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  for (bool ald : {true, false}) {
    for (int n : {200, 1000}) {
      for (double tau : {0.25, 0.5, 0.9}) {
        std::vector<Data> data;
        std::vector<ChainJob> jobs;
        for (int r = 0; r < kReplications; ++r) {
          // All replications are stored before any job is built, because the jobs are made from
          // pointers into these vectors.
          data.push_back(simulate(n, tau, ald, chain_seed(4242u + n, 100 * r + int(100 * tau))));
        }
        // Jobs are queued by sampler, then replication; the index which * kReplications + r below
        // relies on this order.
        for (int which = 0; which < 2; ++which) {
          for (int r = 0; r < kReplications; ++r) {
            ChainJob job;
            job.problem = make_problem(Family::kContinuous, n, kColumns, data[r].x.data(),
                                       data[r].y.data(), tau, kSweeps);
            job.options = which == 0 ? calibrated_options() : routines_options();
            // The table in docs/calibrated-sampler.md was measured with the routines' prior.
            job.options.prior.kind = PriorKind::kRoutines;
            if (which == 0) {
              job.unpenalised.assign(kColumns, 0);
              job.unpenalised[0] = 1;
            }
            // The seed differs between samplers and replications (r = 3, which = 1 gives 31) but
            // repeats across settings.
            job.engine_seed = chain_seed(77u, 10 * r + which);
            jobs.push_back(job);
          }
        }
        RunnerSettings settings;
        settings.threads = 0;
        const auto runs = run_chain_jobs(jobs, settings);
        for (int which = 0; which < 2; ++which) {
          char name[256];
          std::snprintf(name, sizeof name, "%s/%s_%s_n%d_tau%02d.csv", out.c_str(),
                        which == 0 ? "calibrated" : "routines", ald ? "ald" : "normal", n,
                        int(std::lround(100 * tau)));
          FILE* f = std::fopen(name, "w");
          // A missing OUTDIR ends the program here, after the first setting's chains have run.
          if (!f) return 1;
          // r + j is 0 only for the first column, so only that one has no leading comma.
          for (int r = 0; r < kReplications; ++r)
            for (int j = 0; j < kColumns; ++j) std::fprintf(f, "%sr%d_b%d", r + j ? "," : "", r, j);
          std::fprintf(f, "\n");
          for (std::int64_t q = kBurnIn; q < kSweeps; ++q) {
            for (int r = 0; r < kReplications; ++r) {
              // Draws are stored coefficient by coefficient, nrec apart: with nrec = 6000, sweep
              // 1000 of coefficient 2 is at 13000.
              const ChainDraws& d = runs[which * kReplications + r];
              for (int j = 0; j < kColumns; ++j)
                std::fprintf(f, "%s%.10g", r + j ? "," : "", d.find("beta")->values[j * d.nrec + q]);
            }
            std::fprintf(f, "\n");
          }
          std::fclose(f);
        }
      }
    }
  }
  return 0;
}
