// libFuzzer target for the C boundary: arbitrary bytes become the arguments of vantrel_ or
// qrbal_, every array exactly as long as the call contract says (so AddressSanitizer sees any
// access beyond it), and the call's report is checked against what the contract promises.
//
// A second mode sends the same problem through the chain runner with the calibrated options
// the R package uses (conditional sigma step, incremental coefficient step, stable
// inverse-Gaussian, unpenalised columns) and a stop request after some sweep. Run to the end,
// its chains run again on as many threads as chains and must give the same bits.
//
// Input layout: mode byte (bit 0 binary family, bit 1 chain runner, bits 2-4 the options, bits
// 5-7 and the next byte the unpenalised columns and the stop), seed (4 bytes), one selector each for n, p, nsim and thin (a
// raw selector takes 4 more bytes), tau, mh_sd, hyper_a, hyper_b, then y and x element by
// element. Reals come from a selector byte: a table of awkward values (signed zeros,
// infinities, NaNs, subnormals, extremes), a small grid, or 8 raw bytes. Data that run out are
// filled with a fixed spread of moderate values.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "export/qrshrink.h"
#include "samplers/chain_runner.hpp"
#include "tests/export/test_stress_support.hpp"

namespace {

using Limits = std::numeric_limits<double>;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Work budget of one input: a sweep of the exact coefficient step costs about n * p^2.
constexpr std::int64_t kMaxN = 300;
constexpr std::int64_t kMaxP = 12;
constexpr std::int64_t kMaxNsim = 40;
constexpr std::int64_t kMaxWork = std::int64_t{1} << 20;
// Arrays longer than this are passed as null when the call is one that must not touch them.
constexpr std::int64_t kMaxUntouchedCells = std::int64_t{1} << 16;
// Largest element count whose byte offset a pointer can still express.
constexpr std::uint64_t kAddressableCells =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);

// A signalling NaN with a payload that no arithmetic produces: marks unwritten cells.
double sentinel() {
  const std::uint64_t bits = 0x7FF4DEADBEEF0001ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool is_sentinel(double d) {
  const double s = sentinel();
  return std::memcmp(&d, &s, sizeof d) == 0;
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  std::uint8_t byte() {
    if (left_ == 0) {
      return 0;
    }
    --left_;
    return *data_++;
  }
  std::uint64_t bits(int count) {
    std::uint64_t v = 0;
    for (int k = 0; k < count; ++k) {
      v = (v << 8) | byte();
    }
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

std::int32_t decode_count(Bytes& in) {
  const std::uint8_t sel = in.byte();
  const int k = sel >> 3;  // 0 .. 31
  switch (sel & 7) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1 + k;
    case 3:
      return -1 - k;
    case 4:
      return kInt32Max - k;
    case 5:
      return kInt32Min + k;
    case 6:
      return static_cast<std::int32_t>(std::uint32_t{1} << k);  // 2^31 wraps to INT32_MIN
    default:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(in.bits(4)));
  }
}

double from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

const double kAwkward[] = {
    0.0,  -0.0, 1.0, -1.0, 0.5, Limits::infinity(), -Limits::infinity(), Limits::quiet_NaN(),
    -Limits::quiet_NaN(), Limits::signaling_NaN(), Limits::denorm_min(), -Limits::denorm_min(),
    Limits::min(), Limits::max(), -Limits::max(), Limits::epsilon(), 1.0 - Limits::epsilon() / 2,
    1e-300, 1e300, -1e-300, 0x1.0p-1060, 2.0, 1e-8, 1e8, 0.25, 0.75, 0.1, 3500.0, 1e10, 1e154,
    -0.5, 0x1.fffffffffffffp-1023};
constexpr int kAwkwardCount = static_cast<int>(sizeof kAwkward / sizeof kAwkward[0]);

double decode_real(Bytes& in) {
  const std::uint8_t sel = in.byte();
  if (sel < 2 * kAwkwardCount) {
    return kAwkward[sel % kAwkwardCount];
  }
  if (sel < 248) {
    return (static_cast<double>(sel) - 156.0) / 8.0;  // a grid over [-11.5, 11.4]
  }
  return from_bits(in.bits(8));
}

double fill_value(std::size_t i) {
  const std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u;
  return (static_cast<double>(h >> 24) - 127.5) / 32.0;
}

std::int64_t clamp0(std::int32_t v) { return v > 0 ? v : 0; }

std::int32_t fold(std::int32_t v, std::int64_t max) {
  return v > max ? static_cast<std::int32_t>(v % (max + 1)) : v;
}

// An exactly sized heap array (new[] of 0 elements still has bounds), or null.
struct Array {
  Array(std::int64_t count, bool give, double fill) : size(count) {
    if (give) {
      data = new double[static_cast<std::size_t>(count)];
      for (std::int64_t k = 0; k < count; ++k) {
        data[k] = fill;
      }
    }
  }
  ~Array() { delete[] data; }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  bool all(bool (*pred)(double)) const {
    for (std::int64_t k = 0; data != nullptr && k < size; ++k) {
      if (!pred(data[k])) {
        return false;
      }
    }
    return true;
  }
  std::int64_t size;
  double* data = nullptr;
};

// Stops the run once the first chain has done `limit` sweeps (never when limit <= 0).
class StopAfter : public qrshrink::ChainObserver {
 public:
  explicit StopAfter(std::int32_t limit) : limit_(limit) {}
  bool on_progress(const std::vector<std::int32_t>& sweeps_done) override {
    return limit_ <= 0 || sweeps_done[0] < limit_;
  }

 private:
  std::int32_t limit_;
};

// Lets every job run on; asked from the calling thread while the workers run.
class KeepGoing : public qrshrink::ChainObserver {
 public:
  bool on_progress(const std::vector<std::int32_t>&) override { return true; }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

struct CallArgs {
  bool binary;
  int seed;
  std::int32_t n, p, nsim, thin;
  const double* y;
  double tau, mh_sd;
  const double* x;
  double hyper_a, hyper_b;
};

// What one call writes, pre-filled with the sentinel; arrays over `give_limit` cells are null.
struct Outputs {
  Outputs(std::int64_t nrec, std::int64_t cells, bool binary, std::int64_t give_limit)
      : beta(cells, cells <= give_limit, sentinel()),
        s(cells, cells <= give_limit, sentinel()),
        omega(cells, binary && cells <= give_limit, sentinel()),
        s_shape(nrec, nrec <= give_limit, sentinel()),
        s_rate(nrec, nrec <= give_limit, sentinel()) {}
  Array beta, s, omega, s_shape, s_rate;
  double accept = sentinel();
  const Array* arrays[5] = {&beta, &s, &omega, &s_shape, &s_rate};
};

bool same_bits(const double* a, const double* b, std::int64_t count) {
  return count <= 0 || a == nullptr || b == nullptr ||
         std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

bool same_bits(const Outputs& a, const Outputs& b) {
  for (int k = 0; k < 5; ++k) {
    if ((a.arrays[k]->data == nullptr) != (b.arrays[k]->data == nullptr) ||
        !same_bits(a.arrays[k]->data, b.arrays[k]->data, a.arrays[k]->size)) {
      return false;
    }
  }
  return same_bits(&a.accept, &b.accept, 1);
}

// The exported routine of the family, after seeding the process-wide stream.
void call_routine(const CallArgs& c, Outputs& o) {
  qrshrink_seed_(&c.seed);
  if (c.binary) {
    qrbal_(&c.n, &c.p, &c.nsim, &c.thin, c.y, &c.tau, &c.mh_sd, c.x, &c.hyper_a, &c.hyper_b,
           o.beta.data, o.s.data, o.s_shape.data, o.s_rate.data, &o.accept, o.omega.data);
  } else {
    vantrel_(&c.n, &c.p, &c.nsim, &c.thin, c.y, &c.tau, &c.mh_sd, c.x, &c.hyper_a, &c.hyper_b,
             o.beta.data, o.s.data, o.s_shape.data, o.s_rate.data, &o.accept);
  }
}

// A recorded series of a chain, empty when it has none of that name.
std::vector<double> series_of(const qrshrink::ChainDraws& d, const char* name) {
  const qrshrink::DrawSeries* s = d.find(name);
  return s != nullptr ? s->values : std::vector<double>();
}

// What a chain's report must say about a run of nsim sweeps with the given stop.
void check_chain(const qrshrink::ChainDraws& d, std::int32_t nsim, std::int32_t thin,
                 std::int32_t p, std::int32_t stop_after) {
  using qrshrink::RunStatus;
  const std::int64_t nrec = thin > 0 && nsim > 0 ? nsim / thin : 0;
  const std::size_t cells = static_cast<std::size_t>(nrec * clamp0(p));
  switch (d.status) {
    case RunStatus::kNothingToDo:
      if (nsim > 0) fail("a chain with sweeps to run did nothing");
      break;
    case RunStatus::kRefused:
    case RunStatus::kNumericalFailure:
      if (!std::isnan(d.accept_stat)) fail("a failed chain did not report NaN");
      break;
    case RunStatus::kStopped:
      if (stop_after <= 0 || d.sweeps_done != stop_after) fail("a chain stopped unasked");
      break;
    case RunStatus::kCompleted:
      if (d.sweeps_done != nsim || !(d.accept_stat >= -1.0 && d.accept_stat <= 1.0) ||
          series_of(d, "beta").size() != cells || series_of(d, "s").size() != cells ||
          series_of(d, "s_shape").size() != static_cast<std::size_t>(nrec)) {
        fail("a completed chain is inconsistent");
      }
      break;
  }
  if (nsim <= 0 && d.status != RunStatus::kNothingToDo) fail("nsim <= 0 ran");
  if (nsim > 0 && thin <= 0 && d.status != RunStatus::kRefused) fail("thin <= 0 was not refused");
}

// The problem through the chain runner as kChains chains, on the calling thread. With the
// options of the exported routines and no stop, chain 1 must give the routine's own bits (chain
// 1 of a seed is the routine called after seeding with it); run to the end, the chains must
// give the same bits on kChains threads.
void run_chain_mode(std::uint8_t mode, std::uint8_t extra, const CallArgs& c,
                    std::int64_t give_limit) {
  using namespace qrshrink;
  const std::int32_t n = c.n, p = c.p, nsim = c.nsim, thin = c.thin;
  const int seed = c.seed;
  Problem prob = make_problem(c.binary ? Family::kBinary : Family::kContinuous, n, p, c.x, c.y,
                              c.tau, nsim, thin);
  prob.mh_sd = c.mh_sd;
  prob.hyper_a = c.hyper_a;
  prob.hyper_b = c.hyper_b;
  SamplerOptions opt;
  opt.sigma_update = (mode & 4) != 0 ? SigmaUpdate::kConditional : SigmaUpdate::kRoutines;
  opt.algorithm = (mode & 8) != 0 ? CoefficientAlgorithm::kIncremental : CoefficientAlgorithm::kExact;
  opt.stable_invgauss = (mode & 16) != 0;
  constexpr int kChains = 3;
  std::vector<ChainJob> jobs =
      make_chain_jobs(prob, opt, static_cast<std::uint32_t>(seed), kChains);
  const unsigned flags = (mode >> 5) | (static_cast<unsigned>(extra & 0x1F) << 3);
  if (flags != 0 && p > 0 && p <= kMaxP) {
    for (ChainJob& job : jobs) {
      for (std::int32_t j = 0; j < p; ++j) {
        job.unpenalised.push_back(static_cast<unsigned char>((flags >> (j % 8)) & 1));
      }
    }
  }
  const std::int32_t stop_after = extra >> 5;  // 0: run to the end
  StopAfter observer(stop_after);
  RunnerSettings settings;
  settings.threads = 1;
  settings.progress_every = 1;
  const std::vector<ChainDraws> alone = run_chain_jobs(jobs, settings, &observer);
  const ChainDraws& d = alone[0];
  check_chain(d, nsim, thin, p, stop_after);
  const std::int64_t nrec = thin > 0 && nsim > 0 ? nsim / thin : 0;
  const std::size_t cells = static_cast<std::size_t>(nrec * clamp0(p));
  if (stop_after == 0) {
    for (const ChainDraws& other : alone) {
      check_chain(other, nsim, thin, p, 0);
    }
    RunnerSettings on_threads;
    on_threads.threads = kChains;
    on_threads.poll_milliseconds = 1;
    KeepGoing keep_going;
    const std::vector<ChainDraws> together = run_chain_jobs(jobs, on_threads, &keep_going);
    for (int k = 0; k < kChains; ++k) {
      if (!qrshrink::testing::same_bits(together[k], alone[k])) {
        fail("a chain's draws depend on the number of threads");
      }
    }
  }

  if ((mode & 0x1C) != 0 || flags != 0 || stop_after != 0) {
    return;
  }
  Outputs routine(nrec, static_cast<std::int64_t>(cells), c.binary, give_limit);
  call_routine(c, routine);
  if (is_sentinel(routine.accept)) {
    if (d.status != RunStatus::kNothingToDo) fail("the routine did nothing, the chain ran");
  } else if (std::isnan(routine.accept)) {
    if (!std::isnan(d.accept_stat)) fail("the routine failed, the chain did not");
  } else {
    const std::int64_t cell_count = static_cast<std::int64_t>(cells);
    if (d.status != RunStatus::kCompleted || !same_bits(&routine.accept, &d.accept_stat, 1) ||
        !same_bits(routine.beta.data, series_of(d, "beta").data(), cell_count) ||
        !same_bits(routine.s.data, series_of(d, "s").data(), cell_count) ||
        !same_bits(routine.omega.data, series_of(d, "omega").data(), cell_count) ||
        !same_bits(routine.s_shape.data, series_of(d, "s_shape").data(), nrec) ||
        !same_bits(routine.s_rate.data, series_of(d, "s_rate").data(), nrec)) {
      fail("chain 1 differs from the routine called after seeding");
    }
  }
}

bool written(double d) { return !is_sentinel(d); }
bool unwritten(double d) { return is_sentinel(d); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t mode = in.byte();
  const bool binary = (mode & 1) != 0;
  const bool chain_mode = (mode & 2) != 0;
  const int seed = static_cast<int>(static_cast<std::uint32_t>(in.bits(4)));
  std::int32_t n = decode_count(in);
  std::int32_t p = decode_count(in);
  std::int32_t nsim = decode_count(in);
  const std::int32_t thin = decode_count(in);
  const double tau = decode_real(in);
  const double mh_sd = decode_real(in);
  const double hyper_a = decode_real(in);
  const double hyper_b = decode_real(in);

  // Calls the contract lets return at once: no sweep, or a refusal. Their counts stay as
  // decoded, however large; anything else is folded into the work budget.
  const bool nothing_to_do = nsim <= 0;
  const bool bad_thin = !nothing_to_do && thin <= 0;
  const std::uint64_t x_cells = static_cast<std::uint64_t>(clamp0(n)) *
                                static_cast<std::uint64_t>(clamp0(p));
  const std::int64_t nrec0 = thin > 0 && nsim > 0 ? nsim / thin : 0;
  const bool unaddressable =
      !nothing_to_do && !bad_thin &&
      (x_cells > kAddressableCells ||
       static_cast<std::uint64_t>(nrec0) * static_cast<std::uint64_t>(clamp0(p)) >
           kAddressableCells);
  // The chain runner allocates the draws itself, so it only sees sizes that fit in memory.
  const bool must_not_touch = nothing_to_do || bad_thin || (unaddressable && !chain_mode);
  if (!must_not_touch) {
    n = fold(n, kMaxN);
    p = fold(p, kMaxP);
    nsim = fold(nsim, kMaxNsim);
    const std::int64_t per_sweep = (clamp0(n) + 1) * (clamp0(p) + 1) * (clamp0(p) + 1);
    while (nsim > 1 && nsim * per_sweep > kMaxWork) {
      nsim /= 2;
    }
    if (nsim <= 0) {
      nsim = 1;  // folding may have reached 0; a run of one sweep is still a run
    }
  }
  const std::int64_t nrec = thin > 0 && nsim > 0 ? nsim / thin : 0;
  const std::int64_t cells = nrec * clamp0(p);
  const std::int64_t n_cells = clamp0(n);
  const std::int64_t xn_cells = clamp0(n) * clamp0(p);
  auto give = [&](std::int64_t count) {
    return !must_not_touch || count <= kMaxUntouchedCells;
  };

  Array y(n_cells, give(n_cells), 0.0), x(xn_cells, give(xn_cells), 0.0);
  for (std::int64_t i = 0; y.data != nullptr && i < n_cells; ++i) {
    y.data[i] = in.empty() ? fill_value(static_cast<std::size_t>(i)) : decode_real(in);
  }
  for (std::int64_t i = 0; x.data != nullptr && i < xn_cells; ++i) {
    x.data[i] = in.empty() ? fill_value(static_cast<std::size_t>(i) + 7) : decode_real(in);
  }
  const std::vector<double> y_before(y.data, y.data + (y.data ? n_cells : 0));
  const std::vector<double> x_before(x.data, x.data + (x.data ? xn_cells : 0));
  auto changed = [](const Array& a, const std::vector<double>& before) {
    return !before.empty() &&
           std::memcmp(a.data, before.data(), before.size() * sizeof(double)) != 0;
  };
  const CallArgs args{binary, seed, n, p, nsim, thin, y.data, tau, mh_sd, x.data, hyper_a, hyper_b};
  const std::int64_t give_limit = must_not_touch ? kMaxUntouchedCells : cells + nrec;
  if (chain_mode) {
    run_chain_mode(mode, in.byte(), args, give_limit);
    if (changed(y, y_before) || changed(x, x_before)) {
      fail("the chain runner modified an input array");
    }
    return 0;
  }

  Outputs out(nrec, cells, binary, give_limit);
  call_routine(args, out);
  if (changed(y, y_before) || changed(x, x_before)) {
    fail("an input array was modified");
  }
  if (must_not_touch) {
    if (nothing_to_do ? !is_sentinel(out.accept) : !std::isnan(out.accept) || is_sentinel(out.accept)) {
      fail(nothing_to_do ? "nsim <= 0 wrote accept_stat" : "a refused call did not report NaN");
    }
    for (const Array* a : out.arrays) {
      if (!a->all(unwritten)) {
        fail("a call that had to return at once wrote a draw");
      }
    }
    return 0;
  }
  if (is_sentinel(out.accept)) {
    fail("a call that ran left accept_stat unwritten");
  }
  if (!std::isnan(out.accept)) {
    // Completed: 1 - accepted / nsim with 0 <= accepted <= 2 nsim, and every row recorded.
    if (!(out.accept >= -1.0 && out.accept <= 1.0)) {
      fail("accept_stat outside [-1, 1]");
    }
    for (const Array* a : out.arrays) {
      if (!a->all(written)) {
        fail("a completed call left a draw unwritten");
      }
    }
  }
  // Nothing but the stream carries over from one call to the next.
  Outputs again(nrec, cells, binary, give_limit);
  call_routine(args, again);
  if (!same_bits(out, again)) {
    fail("the same call after the same seed gave different bits");
  }
  return 0;
}
