/* C interface of libqrshrink: Bayesian linear quantile regression with a lasso-plus-ridge
 * shrinkage prior, sampled by MCMC. Every argument is passed by reference; matrices are
 * column-major. A call that cannot run (thin <= 0 with nsim >= 1, sizes too large, no memory,
 * a step that could never finish) reports it by leaving *accept_stat as a quiet NaN. */
#ifndef QRSHRINK_H
#define QRSHRINK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QRSHRINK_API __declspec(dllexport)
#else
#define QRSHRINK_API __attribute__((visibility("default")))
#endif

/* Continuous response. Draw matrices have nrec = max(nsim / thin, 0) rows and p columns. */
QRSHRINK_API void vantrel_(const int* n, const int* p, const int* nsim, const int* thin,
                           const double* y, const double* tau, const double* mh_sd,
                           const double* x, const double* hyper_a, const double* hyper_b,
                           double* beta_draws, double* s_draws, double* s_shape_draws,
                           double* s_rate_draws, double* accept_stat);

/* Binary response (0 or non-zero); also records the prior precision terms in omega_draws. */
QRSHRINK_API void qrbal_(const int* n, const int* p, const int* nsim, const int* thin,
                         const double* y, const double* tau, const double* mh_sd,
                         const double* x, const double* hyper_a, const double* hyper_b,
                         double* beta_draws, double* s_draws, double* s_shape_draws,
                         double* s_rate_draws, double* accept_stat, double* omega_draws);

/* Restarts the process-wide uniform stream as std::mt19937_64 seeded with (uint32_t)*seed. */
QRSHRINK_API void qrshrink_seed_(const int* seed);

#ifdef __cplusplus
}
#endif

#endif
