// Runs calibrated chains on a problem read from a file and writes the coefficient draws, for
// the R benchmarks (bench/peers.R, bench/mixing.R) and the prior study.
//   chain_draws IN OUT [PRIOR [ALGORITHM] [NAME=VALUE ...]]
//     PRIOR: lasso_ridge (default), horseshoe, student_t, flat or routines
//     ALGORITHM: incremental (default, one coefficient at a time), block or auto
//     NAME: lasso_shape, lasso_rate, ridge_shape, ridge_rate, global_scale, t_df or t_scale (otherwise the
//     defaults); binary=1 for the binary family (y is then read as 0 / non-0);
//     latent_scale_move=0 or 1 (binary family; the calibrated default otherwise);
//     horseshoe_scale_move=0 or 1 (horseshoe; on by default)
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: chain_draws IN OUT [PRIOR [ALGORITHM] [NAME=VALUE ...]]\n");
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

  Family family = Family::kContinuous;
  SamplerOptions options = calibrated_options();
  if (argc > 3) {
    const std::string kind = argv[3];
    options.prior.kind = kind == "horseshoe"  ? PriorKind::kHorseshoe
                         : kind == "flat"     ? PriorKind::kFlat
                         : kind == "routines" ? PriorKind::kRoutines
                         : kind == "student_t" ? PriorKind::kStudentT
                                              : PriorKind::kLassoRidge;
  }
  for (int k = 4; k < argc; ++k) {
    const std::string arg = argv[k];
    const std::size_t eq = arg.find('=');
    if (k == 4 && eq == std::string::npos) {
      options.algorithm = arg == "block"  ? CoefficientAlgorithm::kBlock
                          : arg == "auto" ? CoefficientAlgorithm::kAuto
                                          : CoefficientAlgorithm::kIncremental;
      continue;
    }
    const std::string name = arg.substr(0, eq);
    const double value = eq == std::string::npos ? 0.0 : std::stod(arg.substr(eq + 1));
    if (name == "binary" && eq != std::string::npos) {
      family = value != 0.0 ? Family::kBinary : Family::kContinuous;
      continue;
    }
    if (name == "latent_scale_move" && eq != std::string::npos) {
      options.latent_scale_move = value != 0.0;
      continue;
    }
    if (name == "horseshoe_scale_move" && eq != std::string::npos) {
      options.prior.horseshoe_scale_move = value != 0.0;
      continue;
    }
    PriorSettings& ps = options.prior;
    double* slot = name == "lasso_shape"    ? &ps.lasso_shape
                   : name == "lasso_rate"   ? &ps.lasso_rate
                   : name == "ridge_shape"  ? &ps.ridge_shape
                   : name == "ridge_rate"   ? &ps.ridge_rate
                   : name == "global_scale" ? &ps.global_scale
                   : name == "t_df"         ? &ps.t_df
                   : name == "t_scale"      ? &ps.t_scale
                                            : nullptr;
    if (slot == nullptr || eq == std::string::npos) {
      std::fprintf(stderr, "unknown setting %s\n", arg.c_str());
      return 2;
    }
    *slot = value;
  }
  const Problem pr = make_problem(family, n, p, x.data(), y.data(), tau, sweeps);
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
