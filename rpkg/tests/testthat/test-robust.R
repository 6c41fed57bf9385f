# Gross errors in the response: the default fit's location and intervals, the robust precision
# and scale it uses, and the warning that names the rows.

outlier_data <- function() {
  set.seed(42)
  d <- data.frame(x1 = rnorm(100))
  d$y <- 1 + d$x1 + rnorm(100)
  d
}

test_that("a few gross errors leave the default fit where rq puts it", {
  # With sigma drawn from its conditional and the response divided by its sd (robust = FALSE),
  # one response at 1e10 puts the slope's median near 1e4 and its interval at +-5e6; five at
  # 1e8, near 1e3. A precision or a scale that the errors can move fails every line here.
  skip_if_not_installed("quantreg")
  d <- outlier_data()
  cases <- list(list(rows = 1L, value = 1e10), list(rows = 1:5, value = 1e8))
  for (case in cases) {
    dd <- d
    dd$y[case$rows] <- case$value
    label <- paste(length(case$rows), "at", case$value)
    expect_warning(fit <- qrshrink(y ~ x1, data = dd, iter = 2000, chains = 2, cores = 2,
                                   seed = 3),
                   paste0("rows? ", paste(case$rows, collapse = ", "), " holds? "))
    r <- quantreg::rq(y ~ x1, data = dd)
    expect_lt(max(abs(coef(fit) - coef(r))), 0.2, label = label)
    s <- suppressWarnings(summary(fit))$coefficients[[1]]["x1", ]
    rq_se <- summary(r, se = "nid")$coefficients["x1", "Std. Error"]
    expect_true(s$lower <= 1 && 1 <= s$upper, label = label)
    expect_lt(s$upper - s$lower, 2 * (2 * qnorm(0.975) * rq_se), label = label)
    expect_true(all(fit$sigma[[1]] == fit$sigma[[1]][1]), label = label)
  }
})

test_that("the robust precision is rows over check loss of rq's residuals, gross ones skipped", {
  # Would catch a fit of another quantile, the interpolated residuals kept in, or the two gross
  # errors counted; rq's exact fit and the library's iterative one (whose weights carry a
  # perturbation of 1e-7 of the median absolute residual) agree to 1e-5 here.
  skip_if_not_installed("quantreg")
  set.seed(8)
  x <- cbind(1, rnorm(60), runif(60))
  y <- drop(x %*% c(1, 2, -1)) + rexp(60) - 1
  y[c(4, 9)] <- c(1e6, -3e5)
  for (tau in c(0.25, 0.5, 0.9)) {
    r <- quantreg::rq.fit(x, y, tau = tau)$residuals
    loss <- qrshrink:::check_loss(r[order(abs(r))][-(1:3)], tau)
    loss <- loss[loss <= 20 * median(loss)]
    expected <- (1 - 20 * log(2) * 2^-20 / (1 - 2^-20)) * length(loss) / sum(loss)
    expect_equal(qrshrink:::native_calibrated_sigma(x, y, tau), expected, tolerance = 1e-5,
                 label = paste("tau", tau))
  }
  expect_true(is.nan(qrshrink:::native_calibrated_sigma(x[1:5, ], y[1:5], 0.5)))
})

test_that("the response's robust scale falls back when most responses are equal", {
  # The median absolute deviation is 0 once more than half the responses are equal; the scale
  # must then come from the interquartile range, then the mean absolute deviation, never 0.
  cases <- list(
    list(y = c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3), scale = stats::mad(c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3))),
    list(y = c(rep(0, 6), 1:4), scale = stats::IQR(c(rep(0, 6), 1:4)) / 1.349),
    list(y = c(rep(0, 9), 5), scale = 0.5)
  )
  x <- cbind("(Intercept)" = 1, x = seq_len(10))
  for (case in cases) {
    s <- qrshrink:::design_scaling(x, case$y, "continuous", TRUE, TRUE, robust = TRUE)
    expect_equal(s$y_scale, case$scale, tolerance = 1e-12)
    expect_equal(qrshrink:::design_scaling(x, case$y, "continuous", TRUE, TRUE)$y_scale,
                 sd(case$y), tolerance = 1e-12)
  }
})

test_that("sigma is held where the data give a robust precision and drawn where they do not", {
  # Held: every draw is the calibrated precision's scale in the data's units. Too few rows for
  # the quantile-regression fit (n < 2 p), or robust = FALSE: sigma is drawn.
  d <- outlier_data()
  held <- qrshrink(y ~ x1, data = d, tau = c(0.3, 0.8), iter = 300, chains = 2, seed = 1)
  for (t in 1:2) {
    expect_equal(as.vector(held$sigma[[t]]),
                 rep(held$scaling$y_scale / held$fixed_sigma[t], 300), tolerance = 1e-15)
  }
  drawn <- qrshrink(y ~ x1, data = d, iter = 300, chains = 2, seed = 1, robust = FALSE)
  expect_gt(sd(drawn$sigma[[1]]), 0)
  expect_equal(drawn$scaling$y_scale, sd(d$y))
  small <- data.frame(y = c(1, 3, 2, 5, 4), a = c(1, 2, 4, 3, 5), b = c(2, 1, 1, 3, 5))
  few <- qrshrink(y ~ a + b, data = small, iter = 200, chains = 1, seed = 1)
  expect_true(is.nan(few$fixed_sigma))
  expect_gt(sd(few$sigma[[1]]), 0)
})

test_that("the rows that dominate are named, and only they", {
  # A rule that fires on ordinary heavy tails (t3 rows, the top 5% of a normal sample) or on
  # a row that is merely the largest of a few would warn on clean data; one that counts rows
  # without their share would miss five equal errors.
  cases <- list(
    list(loss = c(rep(1, 99), 1e3), rows = 100L),
    list(loss = c(rep(1, 95), rep(1e3, 5)), rows = 96:100),
    list(loss = c(1e4, rep(1, 98), 30), rows = c(1L, 100L)),
    list(loss = rep(1, 100), rows = integer()),
    list(loss = c(rep(1, 80), rep(10, 20)), rows = integer()),
    list(loss = c(rep(1, 9), 25), rows = 10L),
    list(loss = c(rep(1, 9), 15), rows = integer()),
    list(loss = c(1, 1, 100), rows = integer()),
    list(loss = rep(0, 10), rows = integer())
  )
  for (case in cases) {
    expect_identical(qrshrink:::dominating_rows(case$loss), case$rows)
  }
  set.seed(5)
  for (noise in list(rnorm(400), rt(400, 3))) {
    d <- data.frame(x1 = rnorm(400))
    d$y <- 1 + d$x1 + noise
    expect_no_warning(qrshrink(y ~ x1, data = d, iter = 300, chains = 1, seed = 2))
  }
  d <- outlier_data()
  d$y[17] <- -1e7
  rownames(d) <- paste0("obs", seq_len(nrow(d)))
  expect_warning(qrshrink(y ~ x1, data = d, iter = 300, chains = 1, seed = 2, robust = FALSE),
                 "row obs17 holds.*set the drawn sigma")
})

test_that("a heavier-tailed latent law keeps far mislabelled outcomes from flattening the slope", {
  # Three outcomes of 0 at x = 6, 8, 10, where the event is all but certain: with the
  # asymmetric-Laplace latent law the slope keeps 55-60% of its clean value over five seeds,
  # with latent_df = 4 78-84%. A mixture step that lost its precision factors (in the latent
  # draw, the weights or the coefficients) would behave like the former.
  set.seed(1)
  x <- rnorm(300)
  clean <- data.frame(x = x, y = as.numeric(0.3 + x + rnorm(300) > 0))
  bad <- rbind(clean, data.frame(x = c(6, 8, 10), y = 0))
  slope <- function(d, df) {
    fit <- qrshrink(y ~ x, data = d, family = "binary", iter = 4000, chains = 2, cores = 2,
                    seed = 1, latent_df = df)
    expect_identical(fit$mixture_df, if (is.null(df)) 0 else df)
    coef(fit)[["x"]]
  }
  plain <- slope(bad, NULL) / slope(clean, NULL)
  heavy <- slope(bad, 4) / slope(clean, 4)
  expect_gt(heavy, 0.7)
  expect_gt(heavy - plain, 0.1)
})

test_that("latent_df is refused where it does not apply", {
  d <- outlier_data()
  expect_error(qrshrink(y ~ x1, data = d, latent_df = 4), "binary response",
               class = "qrshrink_argument_error")
  b <- transform(d, y = as.numeric(y > 1))
  for (bad in list(0, -2, Inf, "4", c(2, 4))) {
    expect_error(qrshrink(y ~ x1, data = b, family = "binary", latent_df = bad), "latent_df",
                 class = "qrshrink_argument_error")
  }
  expect_error(qrshrink(y ~ x1, data = b, family = "binary", latent_df = 4, sampler = "routines"),
               "calibrated", class = "qrshrink_argument_error")
})
