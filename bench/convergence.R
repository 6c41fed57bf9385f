# Convergence of 4 chains (on 4 threads) with the coordinate update and the block draw, at
# several iteration counts (half warm-up): max Rhat and min bulk ESS over the coefficients, and
# min ESS per second. Problems: AR(0.9) covariates (2000, 20) and MASS::Boston, both
# standardised with the intercept unpenalised and the lasso-plus-ridge prior; then a p > n fit
# (n = 60, p = 100, three strong effects) with the automatic choice.
#
#   Rscript bench/convergence.R --chain-draws=PATH [--iters=1000,2000,4000]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "chain_draws.R"))
binary <- bench_option("chain-draws")
iters <- as.integer(strsplit(bench_option("iters", "1000,2000,4000"), ",")[[1]])

boston <- MASS::Boston
problems <- list(
  "AR(0.9) (2000, 20)" = simulate_design(2000, 20, 0.5, 0.9),
  "Boston (506, 14)" = list(x = cbind(1, as.matrix(boston[, setdiff(names(boston), "medv")])),
                            y = boston$medv))
for (label in names(problems)) {
  s <- standardise(problems[[label]]$x, problems[[label]]$y)
  for (iter in iters) for (a in c("incremental", "block")) {
    r <- run_chain_draws(binary, s$x, s$y, 0.5, iter, iter %/% 2L, 4L, threads = 4L,
                         algorithm = a)
    cv <- convergence(r$draws)
    cat(sprintf("%-20s iter %5d %-11s max Rhat %.3f  min bulk ESS %6.0f  %.2f s  min ESS/s %7.0f\n",
                label, iter, a, cv[["max_rhat"]], cv[["min_ess"]], r$seconds,
                cv[["min_ess"]] / r$seconds))
  }
}

# p > n: three strong effects among 99 covariates, normal noise, tau 0.5.
set.seed(60100)
n <- 60; p <- 100
x <- cbind(1, matrix(rnorm(n * (p - 1)), n))
truth <- c(1, 3, -2, 1.5, rep(0, p - 4))
y <- drop(x %*% truth) + rnorm(n)
s <- standardise(x, y)
scale_back <- c(1, apply(x[, -1], 2, sd))
for (prior in c("lasso_ridge", "horseshoe")) {
  r <- run_chain_draws(binary, s$x, s$y, 0.5, 4000L, 2000L, 4L, threads = 4L, prior = prior,
                       algorithm = "auto")
  cv <- convergence(r$draws)
  draws <- sweep(r$draws, 3, sd(y) / scale_back, `*`)  # slopes in the data's units
  post <- apply(draws, 3, mean)
  lo <- apply(draws, 3, quantile, 0.025)
  hi <- apply(draws, 3, quantile, 0.975)
  cat(sprintf("p > n (60, 100), %s, auto, 4 x 2000 kept: max Rhat %.3f, min bulk ESS %.0f, %.2f s\n",
              prior, cv[["max_rhat"]], cv[["min_ess"]], r$seconds))
  for (j in 2:4) cat(sprintf("  strong effect %d: truth %.2f, posterior mean %.3f, 95%% [%.3f, %.3f]\n",
                             j - 1, truth[j], post[j], lo[j], hi[j]))
  nulls <- 5:p
  cat(sprintf("  null effects: max |posterior mean| %.3f, median %.4f; intervals covering 0: %d of %d\n",
              max(abs(post[nulls])), median(abs(post[nulls])),
              sum(lo[nulls] <= 0 & hi[nulls] >= 0), length(nulls)))
}
