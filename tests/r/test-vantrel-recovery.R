# vantrel_ on simulated data with known quantile coefficients: posterior medians near the truth
# and near quantreg::rq at the same tau. The yardstick is rq's standard error ("nid"), so the
# limits are in units of the data's own noise.
#   near rq: over 120 coefficient fits (30 data sets, both noises, tau 0.5 and 0.25) a correct
#   sampler stayed within 0.28 se of rq; the limit is 0.75 se. Losing tau (fitting the median at
#   tau = 0.25), flipping the sign of theta, or a wrong latent-weight or coefficient draw moves a
#   median by several se.
#   near the truth: rq itself is within 2.8 se of the truth in all 120 fits; the limit is 4 se.
# All true coefficients are far from 0, where the prior's threshold would legitimately set a
# median to exactly 0.

suppressPackageStartupMessages(library(quantreg))

continuous_cases <- expand.grid(noise = c("heteroscedastic", "ald"), tau = c(0.5, 0.25),
                                stringsAsFactors = FALSE)
continuous_n <- 400L
continuous_nsim <- 4000L
continuous_burn_in <- 1000L
limit_rq_se <- 0.75
limit_truth_se <- 4

for (k in seq_len(nrow(continuous_cases))) {
  cs <- continuous_cases[k, ]
  sim <- simulate_continuous(continuous_n, cs$tau, cs$noise, seed = 100 + k)
  seed_stream(k)
  res <- call_vantrel(sim$y, sim$x, tau = cs$tau, nsim = continuous_nsim)
  med <- posterior_median(res, continuous_burn_in)
  rq_fit <- rq(sim$y ~ sim$x - 1, tau = cs$tau)
  rq_coef <- unname(coef(rq_fit))
  rq_se <- unname(summary(rq_fit, se = "nid")$coefficients[, 2])
  off_rq <- abs(med - rq_coef) / rq_se
  off_truth <- abs(med - sim$truth) / rq_se
  label <- sprintf("vantrel_ %s noise, tau=%.2f, n=%d:", cs$noise, cs$tau, continuous_n)
  cat(sprintf("  ..    %s truth %s | median %s | rq %s | rq se %s | accept_stat %.3f\n", label,
              fmt(sim$truth), fmt(med), fmt(rq_coef), fmt(rq_se), res$accept_stat))
  check(all(off_rq <= limit_rq_se),
        sprintf("%s |median - rq| / se = %s (limit %.2f)", label, fmt(off_rq, 2), limit_rq_se))
  check(all(off_truth <= limit_truth_se),
        sprintf("%s |median - truth| / se = %s (limit %.1f)", label, fmt(off_truth, 2),
                limit_truth_se))
}
