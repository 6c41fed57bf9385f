# Shared by the R host tests: the two .C calls exactly as a host makes them, a check counter,
# and the simulated data sets.

# ---- calls into libqrshrink -------------------------------------------------------------------

# Rows of every draw matrix; a refused call (thin <= 0) gets none.
record_rows <- function(nsim, thin) if (thin >= 1L) max(nsim %/% thin, 0L) else 0L

# One raw .C call. Counts go in as integer vectors, everything else as double vectors; the output
# arrays are allocated here with nrec = nsim %/% thin rows, as the caller must, filled with
# `fill` and followed by `spare` extra elements each (to see what the routine writes, and where).
call_sampler <- function(routine, y, x, tau, nsim, thin = 1L, mh_sd = 0.5,
                         hyper_a = 0.1, hyper_b = 0.1, accept_stat = 0, fill = 0, spare = 0L) {
  x <- as.matrix(x)
  nrec <- record_rows(nsim, thin)
  p <- ncol(x)
  out <- function(len) rep(as.double(fill), len + spare)
  args <- list(routine,
               n = as.integer(nrow(x)), p = as.integer(p),
               nsim = as.integer(nsim), thin = as.integer(thin),
               y = as.double(y), tau = as.double(tau), mh_sd = as.double(mh_sd),
               x = as.double(x), hyper_a = as.double(hyper_a), hyper_b = as.double(hyper_b),
               beta_draws = out(nrec * p), s_draws = out(nrec * p),
               s_shape_draws = out(nrec), s_rate_draws = out(nrec),
               accept_stat = as.double(accept_stat))
  if (routine == "qrbal_") args$omega_draws <- out(nrec * p)
  do.call(.C, args)
}

call_vantrel <- function(...) call_sampler("vantrel_", ...)
call_qrbal <- function(...) call_sampler("qrbal_", ...)

seed_stream <- function(seed) invisible(.C("qrshrink_seed_", as.integer(seed)))

draw_matrix <- function(res, name = "beta_draws") {
  matrix(res[[name]], ncol = res$p)
}

posterior_median <- function(res, burn_in) {
  draws <- draw_matrix(res)
  apply(draws[-seq_len(burn_in), , drop = FALSE], 2, median)
}

# ---- check counter ----------------------------------------------------------------------------

tally <- new.env()
tally$passed <- 0L
tally$failed <- 0L

check <- function(ok, label) {
  ok <- isTRUE(ok)
  if (ok) tally$passed <- tally$passed + 1L else tally$failed <- tally$failed + 1L
  cat(if (ok) "  ok    " else "  FAIL  ", label, "\n", sep = "")
  invisible(ok)
}

fmt <- function(v, digits = 3) paste(formatC(v, digits = digits, format = "f"), collapse = " ")

# ---- simulated data ---------------------------------------------------------------------------

# Linear model with an intercept and two covariates whose tau-quantile coefficients are known.
# "heteroscedastic": normal noise with scale 1.5 + 0.5 * x2, so the intercept and the x2
# coefficient move with tau; "ald": asymmetric Laplace noise whose tau-quantile is 0, so the
# coefficients are the same at every tau.
simulate_continuous <- function(n, tau, noise, seed) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- runif(n, -1, 1)
  x <- cbind(1, x1, x2)
  beta <- c(2, 1.5, -1)
  if (noise == "heteroscedastic") {
    e <- rnorm(n) * (1.5 + 0.5 * x2)
    truth <- beta + c(1.5, 0, 0.5) * qnorm(tau)
  } else {
    e <- 0.5 * (rexp(n) / tau - rexp(n) / (1 - tau))
    truth <- beta
  }
  list(x = x, y = drop(x %*% beta) + e, truth = truth)
}

# Binary outcome of a latent linear model with standard normal noise: outcome 1 when the latent
# value is positive. Only the direction of beta is identified.
binary_beta <- c(0.5, 2, -1, 1.5)

simulate_binary <- function(n) {
  x <- cbind(1, rnorm(n), rnorm(n), runif(n, -1, 1))
  latent <- drop(x %*% binary_beta) + rnorm(n)
  list(x = x, y = as.double(latent > 0))
}
