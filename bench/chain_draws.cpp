// Runs calibrated chains on a problem read from a file and writes the coefficient draws, for
// the R benchmarks (bench/peers.R, bench/mixing.R).
//   chain_draws IN OUT [PRIOR [ALGORITHM]]
//     PRIOR: lasso_ridge (default), horseshoe, flat or routines
//     ALGORITHM: incremental (default, one coefficient at a time), block or auto
// IN  (native byte order): int32 n, p, sweeps, warmup, chains, threads, seed; double tau;
//     p doubles (non-zero: unpenalised column); x (n * p, column-major); y (n).
// OUT: double seconds (wall clock, all chains, warm-up included); then for each chain the
//     kept draws, (sweeps - warmup) x p column-major.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "samplers/chain_runner.hpp"

namespace {

template <class T>
bool read(std::FILE* f, T* out, std::size_t count) {
  return std::fread(out, sizeof(T), count, f) == count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qrshrink;
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: chain_draws IN OUT [PRIOR [ALGORITHM]]\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::int32_t head[7];
  double tau = 0.5;
  if (!read(in, head, 7) || !read(in, &tau, 1)) {
    std::fprintf(stderr, "short header\n");
    return 1;
  }
  const int n = head[0], p = head[1], sweeps = head[2], warmup = head[3], chains = head[4];
  std::vector<double> flags(p), x(static_cast<std::size_t>(n) * p), y(n);
  if (!read(in, flags.data(), flags.size()) || !read(in, x.data(), x.size()) ||
      !read(in, y.data(), y.size())) {
    std::fprintf(stderr, "short input\n");
    return 1;
  }
  std::fclose(in);

  const Problem pr = make_problem(Family::kContinuous, n, p, x.data(), y.data(), tau, sweeps);
  SamplerOptions options = calibrated_options();
  if (argc > 3) {
    const std::string kind = argv[3];
    options.prior.kind = kind == "horseshoe"  ? PriorKind::kHorseshoe
                         : kind == "flat"     ? PriorKind::kFlat
                         : kind == "routines" ? PriorKind::kRoutines
                                              : PriorKind::kLassoRidge;
  }
  if (argc > 4) {
    const std::string algorithm = argv[4];
    options.algorithm = algorithm == "block"  ? CoefficientAlgorithm::kBlock
                        : algorithm == "auto" ? CoefficientAlgorithm::kAuto
                                              : CoefficientAlgorithm::kIncremental;
  }
  std::vector<ChainJob> jobs =
      make_chain_jobs(pr, options, static_cast<std::uint32_t>(head[6]), chains);
  for (ChainJob& job : jobs) {
    job.unpenalised.assign(p, 0);
    for (int j = 0; j < p; ++j) {
      job.unpenalised[j] = flags[j] != 0.0 ? 1 : 0;
    }
  }
  RunnerSettings settings;
  settings.threads = head[5];
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ChainDraws> draws = run_chain_jobs(jobs, settings);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fwrite(&seconds, sizeof seconds, 1, out);
  const std::size_t kept = static_cast<std::size_t>(sweeps - warmup);
  for (const ChainDraws& d : draws) {
    if (d.status != RunStatus::kCompleted) {
      std::fprintf(stderr, "a chain did not complete\n");
      return 1;
    }
    for (int j = 0; j < p; ++j) {
      const double* column = d.find("beta")->values.data() + static_cast<std::size_t>(j) * d.nrec;
      std::fwrite(column + warmup, sizeof(double), kept, out);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
