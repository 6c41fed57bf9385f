# Standardisation, the native runs, and turning their draws into the fit object.

design_scaling <- function(x, y, family, standardize, intercept) {
  p <- ncol(x)
  center <- rep(0, p)
  scale <- rep(1, p)
  y_scale <- 1
  if (standardize) {
    varying <- apply(x, 2L, function(col) any(col != col[1L]))
    if (intercept) center[varying] <- colMeans(x[, varying, drop = FALSE])
    scale[varying] <- apply(x[, varying, drop = FALSE], 2L, sd)
    if (family == "continuous") y_scale <- sd(y)
  }
  list(center = center, scale = scale, y_scale = y_scale,
       intercept = if (intercept) match("(Intercept)", colnames(x)) else 0L)
}

scale_design <- function(x, scaling) {
  sweep(sweep(x, 2L, scaling$center), 2L, scaling$scale, "/")
}

# Coefficient draws (rows) from the working scale back to the data's units.
unscale_draws <- function(beta, scaling) {
  b <- sweep(beta, 2L, scaling$y_scale / scaling$scale, "*")
  if (scaling$intercept > 0L) {
    j <- scaling$intercept
    b[, j] <- b[, j] - drop(b[, -j, drop = FALSE] %*% scaling$center[-j])
  }
  b
}

# The native call for some chains of some levels: a list of per-job draws, tau-major.
run_native <- function(x, y, binary, tau, chains, seed, iter, thin, mh_sd, prior, calibrated,
                       exact, unpenalised, threads, progress, interrupt_after = -1L) {
  .Call(qrshrink_run_chains, x, y, binary, as.double(tau), as.integer(chains),
        as.integer(seed), as.integer(iter), as.integer(thin), as.double(mh_sd),
        as.double(prior$hyper_a), as.double(prior$hyper_b), calibrated, exact,
        as.logical(unpenalised), as.integer(threads), progress,
        as.integer(max(1L, min(50L, iter %/% 20L))), as.integer(interrupt_after))
}

run_jobs <- function(x, y, family, tau, chains, seed, iter, thin, mh_sd, prior, calibrated,
                     exact, unpenalised, cores, progress, future) {
  storage.mode(x) <- "double"
  y <- as.double(y)
  binary <- family == "binary"
  if (!future) {
    return(run_native(x, y, binary, tau, seq_len(chains), seed, iter, thin, mh_sd, prior,
                      calibrated, exact, unpenalised, cores, progress,
                      getOption("qrshrink.interrupt_after", -1L)))
  }
  jobs <- expand.grid(chain = seq_len(chains), tau = tau)
  out <- future.apply::future_lapply(seq_len(nrow(jobs)), function(k) {
    run_native(x, y, binary, jobs$tau[k], jobs$chain[k], seed, iter, thin, mh_sd, prior,
               calibrated, exact, unpenalised, 1L, FALSE)[[1L]]
  }, future.seed = NULL, future.packages = "qrshrink")
  out
}

assemble_fit <- function(raw, x, tau, chains, iter, warmup, thin, scaling) {
  p <- ncol(x)
  names_p <- colnames(x)
  recorded <- iter %/% thin
  keep <- which(seq_len(recorded) * thin > warmup)
  draws <- vector("list", length(tau))
  hyper <- vector("list", length(tau))
  zero_share <- matrix(NA_real_, p, length(tau), dimnames = list(names_p, tau_labels(tau)))
  accept <- matrix(NA_real_, chains, length(tau),
                   dimnames = list(paste("chain", seq_len(chains)), tau_labels(tau)))
  for (t in seq_along(tau)) {
    beta <- array(NA_real_, c(length(keep), chains, p),
                  dimnames = list(NULL, NULL, names_p))
    h <- array(NA_real_, c(length(keep), chains, 2L),
               dimnames = list(NULL, NULL, c("s_shape", "s_rate")))
    for (k in seq_len(chains)) {
      job <- raw[[(t - 1L) * chains + k]]
      if (job$status != "completed") {
        stop("chain ", k, " at tau = ", format(tau[t]), " did not complete (", job$status,
             " after ", job$sweeps_done, " sweeps); check the data for extreme values",
             call. = FALSE)
      }
      b <- job$beta[keep, , drop = FALSE]
      beta[, k, ] <- unscale_draws(b, scaling)
      h[, k, 1L] <- job$s_shape[keep]
      h[, k, 2L] <- job$s_rate[keep]
      accept[k, t] <- job$accept_stat
    }
    zero_share[, t] <- apply(beta, 3L, function(d) mean(d == 0))
    draws[[t]] <- beta
    hyper[[t]] <- h
  }
  names(draws) <- names(hyper) <- tau_labels(tau)
  list(draws = draws, hyper = hyper, zero_share = zero_share, accept_stat = accept,
       scaling = scaling)
}

# Column labels of several levels, in the style of quantile-regression output.
tau_labels <- function(tau) paste("tau=", format(round(tau, 3)))
