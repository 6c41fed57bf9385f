// Fixed-seed draws of both entry points, printed bit for bit, so that two builds (Linux and
// Windows, 32 or 64 bits) can be compared value by value.
//
//   fixed_seed_draws                 print the draws of this build
//   fixed_seed_draws compare A B     compare two printouts; exits 1 if they cannot be matched
//                                    or the first sweeps disagree beyond rounding
//
// The inputs are exact binary fractions made with integer arithmetic, so every build starts
// from the same bits; any difference comes from the platform's elementary functions.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export/qrshrink.h"

namespace {

constexpr int kN = 100;
constexpr int kP = 4;
// Column-major storage of one row per sweep relies on the calls below using thin = 1 and passing
// this count as nsim.
constexpr int kSweeps = 1000;
constexpr int kSeed = 20261222;
// Sweeps whose draws must agree to rounding: before any accept/reject decision can have
// flipped, a build with the wrong precision or a broken argument frame already shows here.
constexpr int kEarlySweeps = 3;
// Relative to the larger magnitude: 2.0 against 2.000000001 gives about 5e-10 and passes, while
// 2.0 against 2.00000001 gives about 5e-9 and counts as a mismatch.
constexpr double kEarlyRelativeTolerance = 1e-9;

struct Series {
  std::string name;
  std::vector<double> values;
  int rows;  // values are rows x (size / rows), column-major; row r is sweep r + 1
};

// Runs both entry points on the same design matrix and collects their outputs in a fixed order,
// which compare_draws requires to be equal in both printouts. The two calls share the beta, s,
// shape, rate and accept buffers, so each result is copied into a Series before the next call.
std::vector<Series> run_fixed_seed_calls() {
  std::vector<double> x(kN * kP), y(kN), yb(kN);
  for (int i = 0; i < kN; ++i) {
    x[i] = 1.0;
    // Columns follow one another in x, so column c starts at c * kN. For i = 1 this is (37 - 20) /
    // 8 = 2.125; the range is -2.5 to 2.5.
    x[kN + i] = ((i * 37) % 41 - 20) / 8.0;
    x[2 * kN + i] = ((i * 11) % 17 - 8) / 4.0;
    x[3 * kN + i] = ((i * 5) % 9 - 4) / 16.0;
    const double noise = ((i * 29) % 31 - 15) / 16.0;
    // Every term is a multiple of 1/32 and small, so the sum is exact in a double and rounding
    // cannot make the inputs differ between builds.
    y[i] = 0.5 + 1.25 * x[kN + i] - 0.75 * x[2 * kN + i] + noise;
    yb[i] = y[i] > 0.5 ? 1.0 : 0.0;
  }
  // Plain variables rather than the constants, because the entry points take every argument by
  // address.
  int n = kN, p = kP, nsim = kSweeps, thin = 1, seed = kSeed;
  double mh_sd = 0.5, hyper_a = 1.0, hyper_b = 1.0;
  std::vector<Series> out;

  double tau = 0.25;
  std::vector<double> beta(kSweeps * kP), s(kSweeps * kP), shape(kSweeps), rate(kSweeps);
  double accept = 0.0;
  qrshrink_seed_(&seed);
  vantrel_(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
           beta.data(), s.data(), shape.data(), rate.data(), &accept);
  out.push_back({"vantrel.beta", beta, kSweeps});
  out.push_back({"vantrel.s", s, kSweeps});
  out.push_back({"vantrel.s_shape", shape, kSweeps});
  out.push_back({"vantrel.s_rate", rate, kSweeps});
  out.push_back({"vantrel.accept_stat", {accept}, 1});

  tau = 0.5;
  std::vector<double> omega(kSweeps * kP);
  // Seeding again makes these draws independent of how much of the stream the previous call
  // consumed.
  qrshrink_seed_(&seed);
  qrbal_(&n, &p, &nsim, &thin, yb.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
         beta.data(), s.data(), shape.data(), rate.data(), &accept, omega.data());
  out.push_back({"qrbal.beta", beta, kSweeps});
  out.push_back({"qrbal.s", s, kSweeps});
  out.push_back({"qrbal.s_shape", shape, kSweeps});
  out.push_back({"qrbal.s_rate", rate, kSweeps});
  out.push_back({"qrbal.omega", omega, kSweeps});
  // A single value with rows = 1, which compare_draws uses to keep it out of the per-sweep
  // statistics.
  out.push_back({"qrbal.accept_stat", {accept}, 1});
  return out;
}

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double double_of(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

int print_draws() {
  for (const Series& series : run_fixed_seed_calls()) {
    std::printf("%s %d %zu\n", series.name.c_str(), series.rows, series.values.size());
    // The bit pattern is printed zero-padded to 16 hex digits, so 1.0 becomes 3ff0000000000000 and
    // no decimal conversion can round it. read_draws insists on that width.
    for (double v : series.values) std::printf("%016" PRIx64 "\n", bits_of(v));
  }
  return 0;
}

bool read_draws(const char* path, std::map<std::string, Series>& by_name,
                std::vector<std::string>& order) {
  std::ifstream in(path);
  std::string name;
  int rows = 0;
  std::size_t size = 0;
  while (in >> name >> rows >> size) {
    Series series{name, std::vector<double>(size), rows};
    for (double& v : series.values) {
      std::string hex;
      if (!(in >> hex) || hex.size() != 16) return false;
      v = double_of(std::stoull(hex, nullptr, 16));
    }
    order.push_back(name);
    by_name[name] = series;
  }
  // The loop also stops on a header whose counts are not numbers; that leaves input unread, so eof
  // tells it from a normal end. An empty printout is refused too.
  return in.eof() && !order.empty();
}

struct Tally {
  std::size_t values = 0, identical = 0, early_mismatch = 0;
  double max_abs = 0.0, max_rel = 0.0, early_max_rel = 0.0;
  int first_differing_sweep = 0;  // 0: none
};

int compare_draws(const char* path_a, const char* path_b) {
  std::map<std::string, Series> a, b;
  std::vector<std::string> order_a, order_b;
  if (!read_draws(path_a, a, order_a) || !read_draws(path_b, b, order_b) || order_a != order_b) {
    std::printf("draws: the two printouts do not hold the same series\n");
    return 1;
  }
  std::map<std::string, Tally> per_routine;
  std::vector<std::string> routines;
  for (const std::string& name : order_a) {
    const Series& sa = a[name];
    const Series& sb = b[name];
    if (sa.values.size() != sb.values.size() || sa.rows != sb.rows) {
      std::printf("draws: %s differs in size\n", name.c_str());
      return 1;
    }
    const std::string routine = name.substr(0, name.find('.'));
    // The lookup must come before the operator[] below, which inserts the key; this way each
    // routine is listed once, in printout order.
    if (per_routine.find(routine) == per_routine.end()) routines.push_back(routine);
    Tally& t = per_routine[routine];
    for (std::size_t k = 0; k < sa.values.size(); ++k) {
      const double va = sa.values[k], vb = sb.values[k];
      // Each column restarts at sweep 1: with 1000 rows, k = 2003 is the third column, sweep 4.
      const int sweep = static_cast<int>(k % sa.rows) + 1;
      ++t.values;
      // Comparing bits rather than values lets equal NaN patterns count as identical.
      if (bits_of(va) == bits_of(vb)) {
        ++t.identical;
        continue;
      }
      const double abs_diff = std::fabs(va - vb);
      const double rel_diff = abs_diff / std::fmax(std::fabs(va), std::fabs(vb));
      if (!(abs_diff <= t.max_abs)) t.max_abs = abs_diff;
      if (!(rel_diff <= t.max_rel)) t.max_rel = rel_diff;
      // Takes the minimum, since a later column or series may differ at an earlier sweep.
      if (sa.rows > 1 && (t.first_differing_sweep == 0 || sweep < t.first_differing_sweep)) {
        t.first_differing_sweep = sweep;
      }
      if (sa.rows > 1 && sweep <= kEarlySweeps) {
        if (!(rel_diff <= t.early_max_rel)) t.early_max_rel = rel_diff;
        // Written as a negated <= so that a NaN difference counts as a mismatch.
        if (!(rel_diff <= kEarlyRelativeTolerance)) ++t.early_mismatch;
      }
    }
  }
  int status = 0;
  for (const std::string& routine : routines) {
    const Tally& t = per_routine[routine];
    std::printf("%-8s %zu of %zu values bit-identical", routine.c_str(), t.identical, t.values);
    if (t.identical != t.values) {
      std::printf(
          "; first difference in sweep %d of %d; max abs diff %.3g, max rel diff %.3g"
          " (first %d sweeps: %.3g)",
          t.first_differing_sweep, kSweeps, t.max_abs, t.max_rel, kEarlySweeps, t.early_max_rel);
    }
    std::printf("\n");
    // Only early mismatches fail the comparison; later divergence is just reported. The loop goes
    // on, so every routine gets its summary.
    if (t.early_mismatch > 0) {
      std::printf("%-8s %zu values of the first %d sweeps differ by more than rounding\n",
                  routine.c_str(), t.early_mismatch, kEarlySweeps);
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return print_draws();
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare_draws(argv[2], argv[3]);
  std::fprintf(stderr, "usage: fixed_seed_draws [compare A B]\n");
  // Distinct from the 1 that a failed comparison returns.
  return 2;
}
