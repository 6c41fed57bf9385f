// Slow, literal transcription of the continuous-response routine: call frame, recording and
// the ten-step sweep, every formula grouped as written and every loop run as written (the
// partial predictor summed afresh for each coefficient). It is the oracle the production sweep
// must match bit for bit; it is deliberately not organised like the production code.
//
// Beside the literal algorithm it carries the routine's mends: thin <= 0 with nsim >= 1 writes
// only accept_stat = NaN; a NaN coefficient draw falls back to the coefficient's value just
// before the draw; a gamma shape no attempt could accept stops the call with accept_stat = NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/gamma_function.hpp"

namespace qrshrink::reference {

template <class Source>
void vantrel(Source& src, int n, int p, int nsim, int thin, const double* y, double tau,
             double mh_sd, const double* x, double hyper_a, double hyper_b, double* beta_draws,
             double* s_draws, double* s_shape_draws, double* s_rate_draws, double* accept_stat) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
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

  std::vector<double> beta(pp, 1.0), v(nn, 1.0), omega(pp, 1.0), s(pp, 1.0);
  double sigma = 1.0, psi = 1.0, phi = 1.0, lambda2 = 1.0, s_shape = 1.0, s_rate = 1.0;
  std::int64_t accepted = 0;
  const double theta = 1 - 2 * tau;
  const double zeta = tau * (1 - tau);

  // Scratch.
  std::vector<double> m(nn), b(pp), mu(pp), scale(pp), partial(nn);

  auto X = [&](std::int64_t i, std::int64_t j) { return x[j * nn + i]; };
  auto fitted = [&](std::int64_t i) {
    double f = 0.0;
    for (std::int64_t k = 0; k < pp; ++k) f = f + X(i, k) * beta[k];
    return f;
  };
  auto mh_accept = [&](double L_new, double L_old) {
    const double ratio = std::exp(L_new - L_old);
    if (!(ratio < 1)) return true;
    const double U = src.draw_uniform();
    return U <= ratio;
  };

  for (int iter = 1; iter <= nsim; ++iter) {
    // Step 1: latent weights.
    for (std::int64_t i = 0; i < nn; ++i) {
      const double r = y[i] - fitted(i);
      m[i] = std::sqrt(1 / (r * r));
    }
    const double h = 0.5 * sigma;
    for (std::int64_t i = 0; i < nn; ++i) v[i] = draw_invgauss(src, m[i], h);
    for (std::int64_t i = 0; i < nn; ++i) v[i] = 1 / v[i];

    // Step 2: per-coefficient precision terms.
    for (std::int64_t j = 0; j < pp; ++j) {
      b[j] = beta[j] * beta[j] + 9.999999974752427e-07;
      mu[j] = std::sqrt(b[j] / (s[j] * sigma));
    }
    for (std::int64_t j = 0; j < pp; ++j) omega[j] = draw_invgauss(src, mu[j], b[j]);
    for (std::int64_t j = 0; j < pp; ++j) omega[j] = 1 / omega[j];

    // Step 3: coefficients, one at a time.
    for (std::int64_t j = 0; j < pp; ++j) {
      double sxx = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) sxx = sxx + X(i, j) * X(i, j) / (2 * v[i]);
      const double var = 1 / ((sxx * sigma + omega[j]) + (phi / psi) * lambda2);
      for (std::int64_t i = 0; i < nn; ++i) {
        double r = 0.0;
        for (std::int64_t k = 0; k < pp; ++k) {
          if (k != j) r = r + X(i, k) * beta[k];
        }
        partial[i] = r;
      }
      double t = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) {
        t = t + (X(i, j) / (2 * v[i])) * ((y[i] - partial[i]) - v[i] * theta);
      }
      const double mean = t * (var * sigma);
      const double before = beta[j];
      const double z = draw_normal(src);
      beta[j] = mean + std::sqrt(var) * z;
      if (std::isnan(beta[j])) beta[j] = before;
      if (omega[j] > 3500.0) beta[j] = 0;
    }

    // Step 4: likelihood precision. A shape no attempt can accept stops the call.
    {
      double S = 0.0;
      for (std::int64_t i = 0; i < nn; ++i) {
        const double e = (y[i] - fitted(i)) - theta * v[i];
        S = S + (e * e / (2 * v[i]) + zeta * v[i]);
      }
      const double shape = 1.5 * n + hyper_a;
      const double g = draw_gamma(src, shape, Scale{S + hyper_b});
      sigma = std::sqrt(g);
      if (sigma < 1) sigma = 1 / sigma;
    }

    // Step 5: per-coefficient gamma variables.
    {
      const double shape = 1 + s_shape;
      for (std::int64_t j = 0; j < pp; ++j) scale[j] = s_rate + phi / ((2 * omega[j]) * psi);
      for (std::int64_t j = 0; j < pp; ++j) s[j] = draw_gamma(src, shape, Scale{scale[j]});
    }

    // Step 6: psi.
    {
      double D = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) {
        D = D + (s[j] * phi / (2 * omega[j]) + beta[j] * beta[j] * (lambda2 * phi) * 0.5);
      }
      const double shape = hyper_a + p;
      const double g = draw_gamma(src, shape, Scale{1 / (D + hyper_b)});
      psi = 1 / g;
    }

    // Step 7: phi.
    {
      double D = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) {
        D = D + (s[j] / (omega[j] * (2 * psi)) + beta[j] * beta[j] * lambda2 / (2 * psi));
      }
      const double shape = p + hyper_a + 0.5;
      phi = draw_gamma(src, shape, Scale{D + hyper_b});
    }

    // Step 8: lambda2, random walk.
    {
      double w_new = lambda2 + mh_sd * draw_normal(src);
      while (w_new <= 0) w_new = lambda2 + mh_sd * draw_normal(src);
      double Q = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) Q = Q + beta[j] * beta[j];
      auto L = [&](double w) { return -(0.5 * w * phi * Q) / psi; };
      if (mh_accept(L(w_new), L(lambda2))) {
        lambda2 = w_new;
        accepted = accepted + 1;
      }
    }

    // Step 9: s_rate, capped.
    {
      double sum_s = 0.0;
      for (std::int64_t j = 0; j < pp; ++j) sum_s = sum_s + s[j];
      const double shape = p * s_shape;
      s_rate = draw_gamma(src, shape, Scale{sum_s});
      if (s_rate > 0.009999999776482582) s_rate = 0.009999999776482582;
    }

    // Step 10: s_shape, random walk, floored.
    {
      double a_new = s_shape + mh_sd * draw_normal(src);
      while (a_new <= 0) a_new = s_shape + mh_sd * draw_normal(src);
      const double L_new = shape_log_target(a_new, p, s_rate, s.data());
      const double L_old = shape_log_target(s_shape, p, s_rate, s.data());
      if (mh_accept(L_new, L_old)) {
        s_shape = a_new;
        accepted = accepted + 1;
      }
      if (s_shape < 0.20000000298023224) s_shape = 0.20000000298023224;
    }

    if (iter % thin == 0) {
      const std::int64_t q = iter / thin;
      for (std::int64_t j = 0; j < pp; ++j) beta_draws[j * nrec + (q - 1)] = beta[j];
      for (std::int64_t j = 0; j < pp; ++j) s_draws[j * nrec + (q - 1)] = s[j];
      s_shape_draws[q - 1] = s_shape;
      s_rate_draws[q - 1] = s_rate;
    }
    *accept_stat = 1 - static_cast<double>(accepted) / static_cast<double>(nsim);
  }
}

}  // namespace qrshrink::reference
