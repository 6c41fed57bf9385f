# See scripts/prior-study/run. Every fit is on the standardised scale the R package uses
# (covariates centred and scaled to sd 1, response divided by its sd, intercept unpenalised);
# posterior medians and intervals are transformed back to the data's units.
suppressPackageStartupMessages({
  library(quantreg)
  library(coda)
})

# --name=value arguments by name; --quick alone.
flags <- sub("^--", "", commandArgs(trailingOnly = TRUE))
given <- setNames(sub("^[^=]*=?", "", flags), sub("=.*$", "", flags))
option <- function(name, default = NULL) if (name %in% names(given)) given[[name]] else default
quick <- "quick" %in% names(given)
chain_draws <- option("chain-draws")
priors <- strsplit(option("priors", "lasso_ridge,horseshoe,flat,routines"), ",")[[1]]
# Hyper-parameters other than the defaults, e.g. --settings=lasso_rate=0.5,ridge_rate=2
settings <- strsplit(option("settings", ""), ",")[[1]]
reps <- as.integer(option("reps", if (quick) 4 else 20))
threads <- as.integer(option("threads", 4))
options(width = 200)

# Draws of the standardised fit, back in the data's units: list(kept x p matrix per chain).
fit_chains <- function(x, y, tau, prior, sweeps, warmup, chains, seed) {
  n <- nrow(x)
  p <- ncol(x) + 1
  centre <- colMeans(x)
  scale <- apply(x, 2, sd)
  xs <- cbind(1, sweep(sweep(x, 2, centre), 2, scale, "/"))
  ys <- y / sd(y)
  input <- tempfile()
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  con <- file(input, "wb")
  writeBin(as.integer(c(n, p, sweeps, warmup, chains, min(chains, threads), seed)), con, size = 4)
  writeBin(c(tau, c(1, rep(0, p - 1)), as.vector(xs), ys), con, size = 8)
  close(con)
  if (system2(chain_draws, c(input, output, prior, settings)) != 0) stop("chain_draws failed")
  con <- file(output, "rb")
  readBin(con, "double", 1)
  kept <- sweeps - warmup
  out <- lapply(seq_len(chains), function(k) {
    b <- matrix(readBin(con, "double", kept * p), kept, p)
    slopes <- sweep(b[, -1, drop = FALSE], 2, sd(y) / scale, "*")
    intercept <- b[, 1] * sd(y) - drop(slopes %*% centre)
    cbind(intercept, slopes)
  })
  close(con)
  out
}

# The sandwich-adjusted covariance sigma^2 tau (1 - tau) S X'X S (docs/calibrated-sampler.md),
# S the posterior covariance, sigma estimated as n / sum rho_tau(y - X median).
adjusted_sd <- function(all, x, y, tau) {
  X <- cbind(1, x)
  med <- apply(all, 2, median)
  r <- y - drop(X %*% med)
  sigma <- length(y) / sum(r * (tau - (r < 0)))
  S <- cov(all)
  sqrt(diag(sigma^2 * tau * (1 - tau) * S %*% crossprod(X) %*% S))
}

summarise_draws <- function(chains, x = NULL, y = NULL, tau = 0.5) {
  all <- do.call(rbind, chains)
  adj <- if (is.null(x)) NULL else adjusted_sd(all, x, y, tau)
  list(median = apply(all, 2, median), adjusted_sd = adj,
       lower = apply(all, 2, quantile, 0.025), upper = apply(all, 2, quantile, 0.975),
       zeros = colMeans(all == 0),
       ess = effectiveSize(mcmc.list(lapply(chains, mcmc))))
}

# ---------------------------------------------------------------- Boston
boston <- function() {
  d <- MASS::Boston
  x <- as.matrix(d[, setdiff(names(d), "medv")])
  y <- d$medv
  sweeps <- if (quick) 4000L else 20000L
  warmup <- sweeps %/% 4L
  rows <- list()
  for (tau in c(0.5, 0.75)) {
    rq_fit <- summary(rq(y ~ x, tau = tau), se = "nid")$coefficients
    est <- rq_fit[-1, 1]
    se <- rq_fit[-1, 2]
    z <- est / se
    strong <- abs(z) > 3
    for (prior in priors) {
      s <- summarise_draws(fit_chains(x, y, tau, prior, sweeps, warmup, 4, 20261222L))
      dist <- abs(s$median[-1] - est) / se
      rows[[length(rows) + 1]] <- data.frame(
        tau = tau, prior = prior, strong = sum(strong),
        within2 = sum(dist[strong] <= 2), worst_se = round(max(dist[strong]), 2),
        worst_all_se = round(max(dist), 2),
        zero_share_max = round(max(s$zeros[-1]), 3),
        ess_min = round(min(s$ess[-1])), ess_median = round(median(s$ess[-1])))
      if (prior == priors[1]) {
        cat(sprintf("tau %.2f: slopes with |z| > 3: %s\n", tau,
                    paste(colnames(x)[strong], collapse = " ")))
      }
    }
  }
  cat("\nBoston, medv ~ ., ", paste(settings, collapse = " "), " ", sweeps, " sweeps (", warmup, " warm-up) x 4 chains\n", sep = "")
  print(do.call(rbind, rows), row.names = FALSE)
}

# ---------------------------------------------------------------- AR(0.8) design
ar_design <- function() {
  beta <- c(1, 0.5, 0, 0, 1, 0, 0, 0.25, 0, 0)
  p <- length(beta)
  nonnull <- beta != 0
  sigma_chol <- chol(0.8^abs(outer(seq_len(p), seq_len(p), "-")))
  rows <- list()
  for (n in c(100L, 500L, 2000L)) {
    sweeps <- if (quick) 3000L else 8000L
    warmup <- sweeps %/% 4L
    err <- list()
    for (r in seq_len(reps)) {
      set.seed(1000L * n + r)
      x <- matrix(rnorm(n * p), n) %*% sigma_chol
      y <- 1 + drop(x %*% beta) + rnorm(n)  # median regression: slopes = beta
      fit <- rq(y ~ x, tau = 0.5)
      err$rq[[r]] <- coef(fit)[-1] - beta
      for (prior in priors) {
        chains <- fit_chains(x, y, 0.5, prior, sweeps, warmup, 1, 7L * r + n)
        s <- summarise_draws(chains, x, y, 0.5)
        err[[prior]]$est[[r]] <- s$median[-1] - beta
        err[[prior]]$cover[[r]] <- (s$lower[-1] <= beta & beta <= s$upper[-1])[nonnull]
        half <- qnorm(0.975) * s$adjusted_sd[-1]
        err[[prior]]$adjusted[[r]] <- (abs(s$median[-1] - beta) <= half)[nonnull]
        err[[prior]]$zeros[[r]] <- max(s$zeros[-1])
        err[[prior]]$ess[[r]] <- min(s$ess[-1])
      }
    }
    rmse <- function(e, which) sqrt(mean(do.call(rbind, e)[, which]^2))
    for (prior in priors) {
      e <- err[[prior]]
      rows[[length(rows) + 1]] <- data.frame(
        n = n, prior = prior,
        rmse_nonnull = round(rmse(e$est, nonnull), 3), rq_nonnull = round(rmse(err$rq, nonnull), 3),
        rmse_null = round(rmse(e$est, !nonnull), 3), rq_null = round(rmse(err$rq, !nonnull), 3),
        coverage = round(mean(unlist(e$cover)), 3), adjusted = round(mean(unlist(e$adjusted)), 3),
        zero_share_max = round(max(unlist(e$zeros)), 3),
        ess_min = round(min(unlist(e$ess))))
    }
  }
  cat("\nAR(0.8) design ", paste(settings, collapse = " "), ", p = 10, slopes ", paste(beta, collapse = " "), ", normal errors sd 1, tau 0.5, ",
      reps, " replications, one chain of ", if (quick) 3000L else 8000L, " sweeps each\n", sep = "")
  print(do.call(rbind, rows), row.names = FALSE)
}

what <- option("what", "both")
if (what %in% c("both", "boston")) boston()
if (what %in% c("both", "ar")) ar_design()
