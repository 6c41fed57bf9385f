// Slow, literal transcription of the binary-response routine: outcome indicators, call frame,
// recording, the latent-response update and the eleven-step sweep, every formula grouped as
// written (theta as 1 - (tau + tau), the cap to the double 0.01, the floor at the double 0.2,
// the threshold 1e10). It is the oracle the production sweep must match bit for bit.
//
// Beside the literal algorithm it carries the routine's mends: thin <= 0 with nsim >= 1 writes
// only accept_stat = NaN; a NaN coefficient draw falls back to the coefficient's value just
// before the draw; a NaN truncation point, or a gamma shape no attempt could accept, stops the
// call at once with accept_stat = NaN, rows already recorded left as written.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/gamma_function.hpp"

namespace qrshrink::reference {

template <class Source>
void qrbal(Source& src, int n, int p, int nsim, int thin, const double* y, double tau,
           double mh_sd, const double* x, double hyper_a, double hyper_b, double* beta_draws,
           double* s_draws, double* s_shape_draws, double* s_rate_draws, double* accept_stat,
           double* omega_draws) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double eps = 9.999999974752427e-07;
  const std::int64_t nn = n > 0 ? n : 0;
  const std::int64_t pp = p > 0 ? p : 0;
  if (nsim <= 0) {
    return;
  }
  if (thin <= 0) {
    *accept_stat = kNaN;
    return;
  }
  const std::int64_t nrec = nsim / thin;

  std::vector<double> beta(pp, 1.0), v(nn, 1.0), z(nn), omega(pp, 1.0), s(pp, 1.0);
  std::vector<int> d(nn);
  double sigma = 1.0, psi = 1.0, phi = 1.0, lambda2 = 1.0, s_rate = 1.0, s_shape = 1.0;
  std::int64_t accepted = 0;
  for (std::int64_t i = 0; i < nn; ++i) d[i] = (y[i] == 0.0) ? 0 : 1;
  const double theta = 1 - (tau + tau);
  const double zeta = tau * (1 - tau);

  std::vector<double> z_mean(nn), z_sd(nn), m(nn), q(pp), mq(pp), c(pp), r(nn);
  auto X = [&](std::int64_t i, std::int64_t j) { return x[j * nn + i]; };
  auto x_beta = [&](std::int64_t i) {
    double acc = 0.0;
    for (std::int64_t k = 0; k < pp; ++k) acc = acc + X(i, k) * beta[k];
    return acc;
  };
  auto mh_accept = [&](double rho) {
    if (rho < 1) {
      const double u = src.draw_uniform();
      return rho >= u;
    }
    return true;
  };
  auto fail = [&] { *accept_stat = kNaN; };

  for (int iter = 1; iter <= nsim; ++iter) {
    // Step 1: latent responses.
    {
      std::vector<double> xb(nn);
      for (std::int64_t i = 0; i < nn; ++i) xb[i] = x_beta(i);
      for (std::int64_t i = 0; i < nn; ++i) z_mean[i] = theta * v[i] + xb[i];
      for (std::int64_t i = 0; i < nn; ++i) z_sd[i] = std::sqrt(2 * v[i]);
      for (std::int64_t i = 0; i < nn; ++i) {
        double a = (0 - z_mean[i]) / z_sd[i];
        if (d[i] == 0) a = -a;
        if (std::isnan(a)) return fail();
        const double t = draw_truncnormal(src, a);
        if (d[i] != 0) {
          z[i] = z_mean[i] + z_sd[i] * t;
        } else {
          z[i] = z_mean[i] - z_sd[i] * t;
        }
      }
    }

    // Step 2: mixing weights.
    for (std::int64_t i = 0; i < nn; ++i) r[i] = x_beta(i);
    for (std::int64_t i = 0; i < nn; ++i) m[i] = std::sqrt(1 / ((z[i] - r[i]) * (z[i] - r[i])));
    const double h = 0.5 * sigma;
    for (std::int64_t i = 0; i < nn; ++i) v[i] = draw_invgauss(src, m[i], h);
    for (std::int64_t i = 0; i < nn; ++i) v[i] = 1 / v[i];

    // Step 3: prior precision terms.
    for (std::int64_t j = 0; j < pp; ++j) q[j] = beta[j] * beta[j] + eps;
    for (std::int64_t j = 0; j < pp; ++j) mq[j] = std::sqrt(q[j] / (s[j] * sigma));
    for (std::int64_t j = 0; j < pp; ++j) omega[j] = draw_invgauss(src, mq[j], q[j]);
    for (std::int64_t j = 0; j < pp; ++j) omega[j] = 1 / omega[j];

    // Step 4: coefficients, one at a time.
    for (std::int64_t j = 0; j < pp; ++j) {
      double A = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) A = A + X(i, j) * X(i, j) / (2 * v[i]);
      const double V = 1 / (sigma * A + omega[j] + (phi / psi) * lambda2);
      for (std::int64_t i = 0; i < nn; ++i) {
        double acc = 0.0;
        for (std::int64_t k = 0; k < pp; ++k) {
          if (k == j) continue;
          acc = acc + X(i, k) * beta[k];
        }
        r[i] = acc;
      }
      double B = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) {
        B = B + (X(i, j) / (2 * v[i])) * ((z[i] - r[i]) - theta * v[i]);
      }
      const double mu = B * (V * sigma);
      const double earlier = beta[j];
      beta[j] = mu + std::sqrt(V) * draw_normal(src);
      if (std::isnan(beta[j])) beta[j] = earlier;
      if (omega[j] > 1e10) beta[j] = 0.0;
    }

    // Step 5: likelihood precision.
    {
      for (std::int64_t i = 0; i < nn; ++i) r[i] = x_beta(i);
      double E = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) {
        const double e = (z[i] - r[i]) - theta * v[i];
        E = E + (e * e / (2 * v[i]) + zeta * v[i]);
      }
      const double shape = 1.5 * n + hyper_a;
      const double g = draw_gamma(src, shape, Scale{E + hyper_b});
      sigma = std::sqrt(g);
      if (sigma < 1) sigma = 1 / sigma;
    }

    // Step 6: gamma variables.
    {
      const double a = 1 + s_shape;
      for (std::int64_t j = 0; j < pp; ++j) c[j] = s_rate + phi / ((2 * omega[j]) * psi);
      for (std::int64_t j = 0; j < pp; ++j) {
        s[j] = draw_gamma(src, a, Scale{c[j]});
      }
    }

    // Step 7: psi.
    {
      double T = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) {
        T = T + (s[j] * phi / (2 * omega[j]) + 0.5 * (lambda2 * phi) * (beta[j] * beta[j]));
      }
      const double shape = hyper_a + p;
      const double g = draw_gamma(src, shape, Scale{1 / (T + hyper_b)});
      psi = 1 / g;
    }

    // Step 8: phi.
    {
      double T = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) {
        T = T + (s[j] / (2 * psi * omega[j]) + lambda2 * (beta[j] * beta[j]) / (2 * psi));
      }
      const double shape = p + hyper_a + 0.5;
      phi = draw_gamma(src, shape, Scale{T + hyper_b});
    }

    // Step 9: lambda2, random walk.
    {
      double t = lambda2 + mh_sd * draw_normal(src);
      while (t <= 0) t = lambda2 + mh_sd * draw_normal(src);
      double Q = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) Q = Q + beta[j] * beta[j];
      auto L = [&](double w) { return -(0.5 * w * phi * Q) / psi; };
      const double rho = std::exp(L(t) - L(lambda2));
      if (mh_accept(rho)) {
        lambda2 = t;
        accepted = accepted + 1;
      }
    }

    // Step 10: s_rate, capped.
    {
      double sum_s = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) sum_s = sum_s + s[j];
      const double shape = p * s_shape;
      s_rate = draw_gamma(src, shape, Scale{sum_s});
      if (s_rate > 0.009999999776482582) s_rate = 0.01;
    }

    // Step 11: s_shape, random walk, floored.
    {
      double t = s_shape + mh_sd * draw_normal(src);
      while (t <= 0) t = s_shape + mh_sd * draw_normal(src);
      const double L_new = shape_log_target(t, p, s_rate, s.data());
      const double L_cur = shape_log_target(s_shape, p, s_rate, s.data());
      const double rho = std::exp(L_new - L_cur);
      if (mh_accept(rho)) {
        s_shape = t;
        accepted = accepted + 1;
      }
      if (s_shape < 0.2) s_shape = 0.2;
    }

    if (iter % thin == 0) {
      const std::int64_t row = iter / thin;
      for (std::int64_t j = 0; j < pp; ++j) {
        beta_draws[j * nrec + (row - 1)] = beta[j];
        s_draws[j * nrec + (row - 1)] = s[j];
      }
      s_shape_draws[row - 1] = s_shape;
      s_rate_draws[row - 1] = s_rate;
      for (std::int64_t j = 0; j < pp; ++j) omega_draws[j * nrec + (row - 1)] = omega[j];
    }
    *accept_stat = 1.0 - static_cast<double>(accepted) / static_cast<double>(nsim);
  }
}

}  // namespace qrshrink::reference
