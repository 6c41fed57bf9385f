# What the summaries claim: calibrated intervals by default, how far the prior moved each
# coefficient, and a horseshoe shrinkage factor that accounts for the data.

grid_data <- function(n, tau, seed) {
  # The calibrated sampler's coverage design: intercept and five standard normal covariates,
  # tau-th quantile coefficients (1, 1, -0.75, 0.5, 0, 0), normal errors shifted to have their
  # tau-th quantile at 0.
  set.seed(seed)
  x <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  d <- as.data.frame(x)
  d$y <- drop(1 + x %*% c(1, -0.75, 0.5, 0, 0)) + rnorm(n) - qnorm(tau)
  d
}

test_that("the default intervals cover the non-null coefficients at tau = 0.9 with normal errors", {
  # The working likelihood's plain posterior covers 0.83 here (docs/calibrated-sampler.md);
  # the adjusted draws cover 0.95-0.99. 30 data sets x 4 non-null coefficients: a default that
  # showed the plain posterior, or adjusted draws with the wrong covariance, stays below 0.9
  # (measured here: 0.967 shown, 0.750 plain).
  truth <- c(`(Intercept)` = 1, x1 = 1, x2 = -0.75, x3 = 0.5)
  covered <- plain <- 0
  for (seed in 1:30) {
    fit <- qrshrink(y ~ ., data = grid_data(200, 0.9, seed), tau = 0.9, iter = 1000, chains = 2,
                    seed = seed, cores = 2)
    ci <- confint(fit)[names(truth), ]
    covered <- covered + sum(ci[, 1] <= truth & truth <= ci[, 2])
    cp <- confint(fit, adjusted = FALSE)[names(truth), ]
    plain <- plain + sum(cp[, 1] <= truth & truth <= cp[, 2])
  }
  expect_gte(covered / 120, 0.9)
  expect_lt(plain / 120, covered / 120)
})

test_that("prior_shift and sd_ratio measure the prior against quantreg's data-only fit", {
  # With the flat prior the posterior is the data's: shifts near 0, sd ratios near 1. A strong
  # ridge prior (prior sd about 0.07 on the standardised scale) pulls the slope of x1 many
  # data-only standard errors towards 0 and makes its spread far smaller than the data's;
  # the summary must say so in one line naming it. A readout taken against the posterior
  # itself, with the wrong sign or against rq's estimate at another tau, fails here.
  skip_if_not_installed("quantreg")
  set.seed(5)
  d <- data.frame(x1 = rnorm(200), x2 = rnorm(200))
  d$y <- 1 + 0.8 * d$x1 + rnorm(200)
  flat <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.3, 0.7), iter = 2000, chains = 2, seed = 1,
                   prior = qrshrink_prior("flat"))
  expect_no_warning(s <- summary(flat))
  # The ratio is of two estimates of a spread from 200 observations (rq's nid standard error
  # is itself rough), so its bounds are wide; the shift is the sharp readout.
  for (tb in s$coefficients) {
    expect_true(all(abs(tb$prior_shift) < 0.5))
    expect_true(all(tb$sd_ratio > 0.4 & tb$sd_ratio < 2.5))
  }
  rq_fit <- quantreg::rq(y ~ x1 + x2, data = d, tau = 0.7)
  ref <- summary(rq_fit, se = "nid")$coefficients
  tb <- s$coefficients[["tau=0.7"]]
  expect_equal(tb$prior_shift, (tb$median - ref[, 1]) / ref[, 2], ignore_attr = TRUE)
  strong <- qrshrink(y ~ x1 + x2, data = d, iter = 2000, chains = 2, seed = 1,
                     prior = qrshrink_prior("lasso_ridge", ridge_shape = 500, ridge_rate = 1))
  said <- capture_warnings(st <- summary(strong))
  expect_true(any(grepl("^the prior, not the data, sets x1 \\(tau=0.5\\):", said)))
  expect_length(grep("the prior, not the data", said), 1)
  tb <- st$coefficients[[1]]
  expect_lt(tb["x1", "prior_shift"], -2)
  expect_lt(tb["x1", "sd_ratio"], 0.6 * s$coefficients[[1]]["x1", "sd_ratio"])
  expect_identical(st$dominated, "x1 (tau=0.5)")
  # With more coefficients than observations there is no data-only fit, and it says why.
  wide <- as.data.frame(matrix(rnorm(20 * 30), 20))
  wide$y <- rnorm(20)
  wfit <- qrshrink(y ~ ., data = wide, iter = 200, chains = 1, seed = 1,
                   prior = qrshrink_prior("horseshoe"))
  ws <- suppressWarnings(summary(wfit))
  expect_true(all(is.na(ws$coefficients[[1]]$prior_shift)))
  expect_match(paste(capture.output(print(ws)), collapse = "\n"), "data alone do not determine")
})

test_that("the horseshoe shrinkage factor reads near 0 for a strong slope and near 1 for a null", {
  # 1 / (1 + lambda^2 tau^2) ignored n and the likelihood's precision: a slope 15 data-only
  # standard errors from 0 read about 0.75 (nearly "shrunk to zero"). Weighted by the
  # likelihood's information it must read near 0 there and near 1 for the nulls, in both
  # families.
  # One strong slope and 15 nulls (measured: strong 0.005 and 0.03, nulls 0.61-0.77 and
  # 0.69-0.81).
  set.seed(8)
  n <- 300
  d <- as.data.frame(matrix(rnorm(n * 16), n, dimnames = list(NULL, paste0("x", 1:16))))
  d$y <- 1 + 1 * d$x1 + rnorm(n)
  hs <- qrshrink(y ~ . , data = d, iter = 3000, chains = 2, seed = 2,
                 prior = qrshrink_prior("horseshoe"))
  k <- suppressWarnings(summary(hs))$coefficients[[1]]$shrinkage
  names(k) <- colnames(hs$x)
  expect_true(is.na(k[["(Intercept)"]]))
  expect_lt(k[["x1"]], 0.05)
  expect_true(all(k[paste0("x", 2:16)] > 0.5))
  d$b <- as.numeric(1.5 * d$x1 + rnorm(n) > 0)
  d$y <- NULL
  hb <- qrshrink(b ~ ., data = d, family = "binary", iter = 3000, chains = 2, seed = 2,
                 prior = qrshrink_prior("horseshoe"))
  kb <- suppressWarnings(summary(hb))$coefficients[[1]]$shrinkage
  expect_lt(kb[2], 0.1)
  expect_true(all(kb[3:17] > 0.5))
})
