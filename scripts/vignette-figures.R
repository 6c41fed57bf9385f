# The figures quoted in the vignette's "Why these defaults" section, from the installed package:
#   R_LIBS=build/rpkg-lib Rscript scripts/vignette-figures.R [seeds]
# Every fit uses the package's defaults (4 chains, iter = 4000, half warm-up) unless stated.
suppressPackageStartupMessages({library(qrshrink); library(posterior)})
seeds <- seq_len(if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 5L)
options(mc.cores = 4L)
diag_of <- function(d) {
  c(rhat = max(apply(d, 3, rhat)), ess = min(apply(d, 3, ess_bulk)))
}
timed <- function(expr) {
  t0 <- proc.time()[[3]]
  value <- suppressWarnings(expr)
  list(value = value, seconds = proc.time()[[3]] - t0)
}

cat("== Engel, tau 0.1 ... 0.9: bulk ESS per 1000 kept draws (min over coefficients), max Rhat\n")
data(engel, package = "quantreg")
taus <- c(0.1, 0.25, 0.5, 0.75, 0.9)
for (s in seeds) {
  f <- timed(qrshrink(foodexp ~ income, data = engel, tau = taus, seed = s))
  kept <- prod(dim(f$value$draws[[1]])[1:2])
  dg <- sapply(f$value$draws, diag_of)
  cat(sprintf("seed %d (%.2f s): ESS/1000 %s; max Rhat %.4f\n", s, f$seconds,
              paste(round(1000 * dg["ess", ] / kept), collapse = " "), max(dg["rhat", ])))
}

cat("\n== Engel without standardisation (income in francs, and in thousands of francs), tau 0.5\n")
rq_slope <- coef(quantreg::rq(foodexp ~ income, data = engel))[2]
for (scale in c(1, 1000)) {
  e <- transform(engel, income = income / scale)
  for (std in c(TRUE, FALSE)) {
    fit <- suppressWarnings(qrshrink(foodexp ~ income, data = e, standardize = std, seed = 1))
    d <- fit$draws[[1]]
    cat(sprintf("income / %g, standardize = %s: slope median %.4g (rq %.4g), 95%% [%.4g, %.4g]; max Rhat %.3f, min ESS %.0f\n",
                scale, std, median(d[, , 2]), rq_slope * scale, quantile(d[, , 2], 0.025),
                quantile(d[, , 2], 0.975), diag_of(d)[1], diag_of(d)[2]))
  }
}

cat("\n== Boston medv ~ ., tau 0.5: algorithm auto (block here) against coordinate, and the priors\n")
data(Boston, package = "MASS")
for (alg in c("auto", "coordinate")) {
  for (s in seeds) {
    f <- timed(qrshrink(medv ~ ., data = Boston, seed = s, algorithm = alg))
    dg <- diag_of(f$value$draws[[1]])
    cat(sprintf("%s seed %d: max Rhat %.4f, min bulk ESS %.0f, %.2f s\n", alg, s, dg[1], dg[2], f$seconds))
  }
}
r <- summary(quantreg::rq(medv ~ ., data = Boston, tau = 0.5), se = "nid")$coefficients
strong <- which(abs(r[-1, 3]) > 3) + 1
for (kind in c("lasso_ridge", "horseshoe", "flat", "routines")) {
  fit <- suppressWarnings(qrshrink(medv ~ ., data = Boston, seed = 1, prior = qrshrink_prior(kind)))
  d <- fit$draws[[1]]
  dist <- abs(apply(d, 3, median)[strong] - r[strong, 1]) / r[strong, 2]
  zeros <- max(apply(d, 3, function(v) mean(v == 0)))
  cat(sprintf("%s: strong slopes within 2 rq se %d/%d (worst %.2f se); largest share of exact zeros %.2f; max Rhat %.4f, min ESS %.0f\n",
              kind, sum(dist <= 2), length(strong), max(dist), zeros, diag_of(d)[1], diag_of(d)[2]))
}

cat("\n== p > n: n = 60, p = 100 (intercept + 99 independent covariates), slopes 3, -2, 1.5, 96 zeros\n")
set.seed(60)
n <- 60; k <- 99
X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, paste0("x", seq_len(k))))
beta <- c(3, -2, 1.5, rep(0, k - 3))
sim <- data.frame(y = drop(1 + X %*% beta + rnorm(n)), X)
for (kind in c("lasso_ridge", "horseshoe")) {
  f <- timed(qrshrink(y ~ ., data = sim, prior = qrshrink_prior(kind), seed = 1))
  d <- f$value$draws[[1]]
  m <- apply(d, 3, mean)
  lo <- apply(d, 3, quantile, 0.025); hi <- apply(d, 3, quantile, 0.975)
  nulls <- 5:(k + 1)
  cat(sprintf("%s (%.1f s): max Rhat %.3f, min ESS %.0f\n  strong: %s\n  nulls: median |mean| %.3f, max |mean| %.2f, intervals covering 0: %d/%d\n",
              kind, f$seconds, diag_of(d)[1], diag_of(d)[2],
              paste(sprintf("%.2f [%.2f, %.2f]", m[2:4], lo[2:4], hi[2:4]), collapse = ", "),
              median(abs(m[nulls])), max(abs(m[nulls])), sum(lo[nulls] < 0 & hi[nulls] > 0), length(nulls)))
}

cat("\n== infert (binary), tau 0.5: min bulk ESS and max Rhat by iter\n")
for (iter in c(4000, 12000)) {
  for (s in seeds) {
    f <- timed(qrshrink(case ~ age + parity + induced + spontaneous, data = infert,
                        family = "binary", seed = s, iter = iter))
    dg <- diag_of(f$value$draws[[1]])
    cat(sprintf("iter %d seed %d: max Rhat %.4f, min bulk ESS %.0f, %.2f s\n", iter, s, dg[1], dg[2], f$seconds))
  }
}
