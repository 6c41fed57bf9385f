// Peak resident memory of one large fit against the size of its inputs plus its outputs.
//   memory_fit exported  — vantrel_ through the shared library (caller-allocated outputs)
//   memory_fit runner    — one calibrated chain through the chain runner (outputs it allocates)
// Prints: mode peak_kib inputs_plus_outputs_kib baseline_kib
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "export/qrshrink.h"
#include "samplers/chain_runner.hpp"

namespace {

// ru_maxrss is a high-water mark for the whole process and does not fall when memory is freed, so
// a reading covers everything allocated up to that point.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qrshrink;
  const bool exported = argc > 1 && std::strcmp(argv[1], "exported") == 0;
  const int n = 100000;
  const int p = 50;
  // With thin = 1 every sweep is recorded. In exported mode that gives 6 rows of 50 coefficients,
  // so the draws are tiny beside the inputs.
  const int nsim = exported ? 6 : 40;
  const int thin = 1;
  // Must be read before x and y are allocated. Taken later, the baseline would already contain the
  // inputs.
  const long baseline = peak_kib();

  std::vector<double> x(static_cast<std::size_t>(n) * p);
  std::vector<double> y(n);
  std::mt19937_64 eng(1);
  std::normal_distribution<double> normal;
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) {
      x[static_cast<std::size_t>(j) * n + i] = j == 0 ? 1.0 : normal(eng);
    }
  }
  // The offset n selects the second column of the column-major x, so the response depends on that
  // column plus noise; the intercept and the other columns have no effect.
  for (int i = 0; i < n; ++i) {
    y[i] = x[static_cast<std::size_t>(n) + i] + normal(eng);
  }
  // 5,000,000 cells of x plus 100,000 of y at 8 bytes each make 40,800,000 bytes, about 39,844
  // KiB.
  const double input_bytes = 8.0 * (x.size() + y.size());
  const int nrec = nsim / thin;
  double output_bytes = 0.0;
  if (exported) {
    std::vector<double> beta(static_cast<std::size_t>(nrec) * p), s(beta.size());
    std::vector<double> s_shape(nrec), s_rate(nrec);
    double accept = 0.0;
    const double tau = 0.5, mh_sd = 0.1, hyper_a = 1.0, hyper_b = 1.0;
    vantrel_(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
             beta.data(), s.data(), s_shape.data(), s_rate.data(), &accept);
    // The final 1 counts accept. The sum is 300 + 300 + 6 + 6 + 1 = 613 doubles, or 4,904 bytes.
    output_bytes = 8.0 * (beta.size() + s.size() + s_shape.size() + s_rate.size() + 1);
    // Only a NaN compares unequal to itself, and NaN is how the exported routine reports a failed
    // call.
    if (!(accept == accept)) {
      std::fprintf(stderr, "the fit failed\n");
      return 1;
    }
  } else {
    const Problem pr = make_problem(Family::kContinuous, n, p, x.data(), y.data(), 0.5, nsim, thin);
    const std::vector<ChainDraws> draws =
        run_chain_jobs(make_chain_jobs(pr, calibrated_options(), 1u, 1), RunnerSettings{});
    const ChainDraws& d = draws.front();
    // Starts at the size of one double, matching the single accept value counted in the other
    // branch; the loop then adds whatever series the chain recorded.
    output_bytes = 8.0;
    for (const DrawSeries& s : d.series) {
      output_bytes += 8.0 * static_cast<double>(s.values.size());
    }
    if (d.status != RunStatus::kCompleted) {
      std::fprintf(stderr, "the fit failed\n");
      return 1;
    }
  }
  // The output vectors of both branches are out of scope by now, but the high-water mark still
  // includes them.
  std::printf("%s %ld %.0f %ld\n", exported ? "exported" : "runner", peak_kib(),
              (input_bytes + output_bytes) / 1024.0, baseline);
  return 0;
}
