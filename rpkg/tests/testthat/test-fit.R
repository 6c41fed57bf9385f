# Statistical behaviour: agreement with rq, mixing, scale handling, binary recovery.

test_that("Engel: posterior medians lie inside rq's rank intervals at every tau", {
  # A wrong sigma update, intercept handling or back-transformation moves the medians well
  # outside these intervals (the unstandardised routines sampler shrinks income to 0).
  skip_if_not_installed("quantreg")
  data(engel, package = "quantreg")
  taus <- c(0.1, 0.25, 0.5, 0.75, 0.9)
  fit <- qrshrink(foodexp ~ income, data = engel, tau = taus, iter = 2000, chains = 2,
                  seed = 2024, cores = 2)
  med <- coef(fit)
  for (t in seq_along(taus)) {
    ci <- summary(quantreg::rq(foodexp ~ income, tau = taus[t], data = engel), se = "rank")$coefficients
    expect_true(all(med[, t] >= ci[, "lower bd"] & med[, t] <= ci[, "upper bd"]),
                label = paste("tau", taus[t]))
  }
})

test_that("Engel mixes well enough once income is centred", {
  # Uncentred income mixes at under 20 effective draws per 1000 sweeps; this fails if the
  # centring is lost. Measured over 12 seeds (bulk ESS, worst coefficient, per 1000 sweeps):
  # 98-149 at tau 0.5, 42-77 at tau 0.1, 75-105 at tau 0.9.
  skip_if_not_installed("quantreg")
  data(engel, package = "quantreg")
  fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.5, 0.9), iter = 3000,
                  warmup = 1000, chains = 2, seed = 99, cores = 3)
  per_1000 <- vapply(suppressWarnings(summary(fit))$coefficients, function(tb) min(tb$ess_bulk),
                     numeric(1)) / (2 * 2000 / 1000)
  expect_true(all(per_1000 >= c(35, 80, 35)), label = paste(round(per_1000), collapse = ", "))
})

test_that("rescaling a covariate rescales its coefficient and nothing else", {
  # A power of two rescales the standardised design exactly, so every draw must match; any
  # use of the raw covariate's scale (in the prior, the centring or the back-transformation)
  # breaks the equality.
  d <- simulated_continuous(150)
  d$x2_scaled <- d$x2 * 1024
  fit <- function(formula, tau) qrshrink(formula, data = d, tau = tau, iter = 300, chains = 2, seed = 4)
  for (tau in c(0.3, 0.5)) {
    a <- fit(y ~ x1 + x2 + g, tau)$draws[[1]]
    b <- fit(y ~ x1 + x2_scaled + g, tau)$draws[[1]]
    expect_identical(b[, , "x2_scaled"] * 1024, a[, , "x2"])
    others <- setdiff(dimnames(a)[[3]], "x2")
    expect_identical(b[, , others], a[, , others])
  }
})

test_that("an unstandardised fit in large units is shrunk, the standardised one is not", {
  # The documented scale dependence: income in dollars against food in dollars x 1000.
  skip_if_not_installed("quantreg")
  data(engel, package = "quantreg")
  engel$food_k <- engel$foodexp / 1000
  std <- qrshrink(food_k ~ income, data = engel, iter = 600, chains = 1, seed = 3)
  raw <- qrshrink(food_k ~ income, data = engel, iter = 600, chains = 1, seed = 3,
                  sampler = "routines", standardize = FALSE)
  expect_gt(coef(std)[["income"]], 4e-4)
  expect_lt(abs(coef(raw)[["income"]]), 1e-4)
})

test_that("binary family recovers the working model's coefficients and its rule", {
  # Data drawn from the binary working model at tau: a sampler with the wrong latent scale,
  # or a class rule with the wrong sign, misses the coefficients or the held-out rule.
  beta <- c(0.5, 1.5, -1)
  for (tau in c(0.25, 0.5)) {
    train <- simulated_binary(2000, beta, tau, seed = 31)
    test <- simulated_binary(2000, beta, tau, seed = 32)
    fit <- qrshrink(y ~ x1 + x2, data = train, tau = tau, family = "binary", iter = 3000,
                    chains = 2, seed = 8, cores = 2)
    s <- suppressWarnings(summary(fit, prob = 0.99))$coefficients[[1]]
    expect_true(all(s$lower <= beta & beta <= s$upper), label = paste("tau", tau))
    agree_truth <- mean(predict(fit, newdata = test, type = "class") == test$y)
    agree_rule <- mean(test$rule == test$y)
    expect_gt(agree_truth, agree_rule - 0.03)
  }
})
