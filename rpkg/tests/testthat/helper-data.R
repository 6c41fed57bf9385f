# Small simulated data sets shared by the tests.
simulated_continuous <- function(n = 120, seed = 20) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = runif(n, 0, 5), g = factor(sample(c("lo", "mid", "hi"), n, TRUE)))
  d$y <- 1 + 2 * d$x1 - 0.5 * d$x2 + c(lo = 0, mid = 1, hi = -1)[as.character(d$g)] + rnorm(n)
  d
}

# Draws from the binary family's own working model at tau (latent scale sigma = 1), so the
# coefficients are identified at their true values.
simulated_binary <- function(n, beta, tau, seed) {
  set.seed(seed)
  x <- cbind(1, matrix(rnorm(n * (length(beta) - 1)), n))
  v <- rexp(n, rate = tau * (1 - tau))
  latent <- drop(x %*% beta) + (1 - 2 * tau) * v + sqrt(2 * v) * rnorm(n)
  d <- as.data.frame(x[, -1, drop = FALSE])
  names(d) <- paste0("x", seq_len(ncol(d)))
  d$y <- as.numeric(latent > 0)
  d$rule <- as.numeric(drop(x %*% beta) > 0)
  d
}

chain_draws <- function(fit, chain = 1, tau = 1) fit$draws[[tau]][, chain, , drop = TRUE]
