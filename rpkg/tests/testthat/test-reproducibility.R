# Seeds, threads and the .C path: the same seed gives the same draws, whatever runs them.

d <- simulated_continuous(60)

dotc_draws <- function(routine, y, x, seed, nsim, tau = 0.5, mh_sd = 0.1, a = 1, b = 1) {
  n <- nrow(x)
  p <- ncol(x)
  .C("qrshrink_seed_", as.integer(seed), PACKAGE = "qrshrink")
  args <- list(routine, as.integer(n), as.integer(p), as.integer(nsim), 1L, as.double(y),
               as.double(tau), as.double(mh_sd), as.double(x), as.double(a), as.double(b),
               beta = double(nsim * p), s = double(nsim * p), s_shape = double(nsim),
               s_rate = double(nsim), accept = double(1))
  if (routine == "qrbal_") args$omega <- double(nsim * p)
  out <- do.call(.C, c(args, PACKAGE = "qrshrink"))
  list(beta = matrix(out$beta, nsim, p), s_shape = out$s_shape, accept = out$accept)
}

test_that("chain 1 of the routines sampler is the .C routine's run, bit for bit", {
  # Catches a different seed derivation, option, start value or warm-up bookkeeping in the
  # package path, and any rescaling applied when standardize = FALSE.
  x <- model.matrix(~ x1 + x2, d)
  cont <- qrshrink(y ~ x1 + x2, data = d, tau = 0.3, iter = 150, warmup = 0, chains = 2,
                   seed = 77, sampler = "routines", standardize = FALSE)
  ref <- dotc_draws("vantrel_", d$y, x, 77, 150, tau = 0.3)
  expect_identical(unname(chain_draws(cont)), ref$beta)
  expect_identical(cont$prior_draws[[1]][, 1, "s_shape"], ref$s_shape)
  expect_identical(cont$accept_stat[1, 1], ref$accept)
  expect_false(identical(chain_draws(cont, 2), chain_draws(cont, 1)))

  bd <- simulated_binary(80, c(0.3, 1, -1), 0.5, seed = 3)
  bx <- model.matrix(~ x1 + x2, bd)
  bin <- qrshrink(y ~ x1 + x2, data = bd, family = "binary", iter = 120, warmup = 0, chains = 1,
                  seed = 5, sampler = "routines", standardize = FALSE)
  expect_identical(unname(chain_draws(bin)), dotc_draws("qrbal_", bd$y, bx, 5, 120)$beta)
})

test_that("warm-up sweeps are run and then dropped", {
  full <- qrshrink(y ~ x1, data = d, iter = 100, warmup = 0, chains = 1, seed = 9)
  kept <- qrshrink(y ~ x1, data = d, iter = 100, warmup = 40, chains = 1, seed = 9)
  thinned <- qrshrink(y ~ x1, data = d, iter = 100, warmup = 40, thin = 3, chains = 1, seed = 9)
  expect_identical(chain_draws(kept), chain_draws(full)[41:100, ])
  expect_identical(chain_draws(thinned), chain_draws(full)[seq(42, 99, by = 3), ])
})

test_that("set.seed, seed and the number of cores do not change a fit", {
  fit <- function(...) qrshrink(y ~ x1 + g, data = d, tau = c(0.25, 0.75), iter = 200,
                                chains = 4, ...)
  set.seed(1)
  a <- fit()
  set.seed(1)
  b <- fit()
  expect_identical(a$draws, b$draws)
  expect_identical(a$seed, b$seed)
  one <- fit(seed = 11, cores = 1)
  four <- fit(seed = 11, cores = 4)
  expect_identical(one$draws, four$draws)
  expect_identical(one$prior_draws, four$prior_draws)
  expect_identical(one$sigma, four$sigma)
  expect_false(identical(one$draws, a$draws))
})

test_that("futures under a multisession plan give the local run's draws", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.3, 0.6), iter = 150, chains = 2, seed = 21)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  remote <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.3, 0.6), iter = 150, chains = 2, seed = 21,
                     future = TRUE)
  expect_identical(remote$draws, local$draws)
  expect_identical(remote$accept_stat, local$accept_stat)
})

test_that("futures report one progressr step per chain and level, and only when asked", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # progressr reports nothing outside interactive sessions unless enabled.
  old_options <- options(progressr.enable = TRUE)
  on.exit(options(old_options), add = TRUE)
  # Catches a progressor that is never stepped, stepped per sweep instead of per job, or that
  # signals although progress = FALSE.
  steps <- function(progress) {
    n <- 0
    withCallingHandlers(
      qrshrink(y ~ x1 + x2, data = d, tau = c(0.3, 0.6), iter = 60, chains = 3, seed = 5,
               future = TRUE, progress = progress),
      progression = function(c) if (identical(c$type, "update")) n <<- n + c$amount)
    n
  }
  expect_equal(steps(TRUE), 6)
  expect_equal(steps(FALSE), 0)
})
