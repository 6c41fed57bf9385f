# The priors as the package offers them: their recorded series, summaries and names.

d <- simulated_continuous(80)

test_that("each prior records its own series under the names of the fit object", {
  # A series routed to the wrong field, a per-coefficient series that keeps the unpenalised
  # intercept, or a prior whose settings do not reach the glue shows up as a wrong name set.
  cases <- list(
    list(prior = qrshrink_prior("lasso_ridge"), sampler = "calibrated",
         names = c("omega[x1]", "omega[x2]", "lambda2", "kappa"), global = c("lambda2", "kappa")),
    list(prior = qrshrink_prior("student_t", t_df = 5, t_scale = 2), sampler = "calibrated",
         names = c("local_scale2[x1]", "local_scale2[x2]"), global = NULL),
    list(prior = qrshrink_prior("horseshoe", global_scale = 0.5), sampler = "calibrated",
         names = c("local_scale2[x1]", "local_scale2[x2]", "global_scale2"),
         global = "global_scale2"),
    list(prior = qrshrink_prior("flat"), sampler = "calibrated", names = character(),
         global = NULL),
    list(prior = qrshrink_prior("routines"), sampler = "calibrated",
         names = c("omega[x1]", "omega[x2]", "s[x1]", "s[x2]", "s_shape", "s_rate"),
         global = c("s_shape", "s_rate")),
    list(prior = qrshrink_prior("routines", hyper_a = 2), sampler = "routines",
         names = c(paste0("omega[", c("(Intercept)", "x1", "x2"), "]"),
                   paste0("s[", c("(Intercept)", "x1", "x2"), "]"), "s_shape", "s_rate"),
         global = c("s_shape", "s_rate"))
  )
  for (case in cases) {
    label <- paste(case$prior$kind, case$sampler)
    fit <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.3, 0.7), iter = 300, chains = 2, seed = 4,
                    prior = case$prior, sampler = case$sampler)
    expect_identical(fit$prior, case$prior)
    pd <- fit$prior_draws[["tau=0.7"]]
    expect_identical(dim(pd), c(150L, 2L, length(case$names)), label = label)
    expect_identical(as.character(dimnames(pd)[[3]]), case$names, label = label)
    expect_true(all(is.finite(pd)), label = label)
    if (case$sampler == "calibrated") {
      expect_identical(dim(fit$sigma[["tau=0.3"]]), c(150L, 2L), label = label)
      expect_true(all(fit$sigma[[1]] > 0), label = label)
    } else {
      expect_null(fit$sigma)
    }
    expect_identical(is.null(fit$zero_share), case$prior$kind != "routines", label = label)
    ps <- prior_summary(fit)
    expect_identical(rownames(ps$global[[2]]), case$global, label = label)
    out <- capture.output(print(ps))
    hyper <- unlist(unclass(case$prior)[-1])
    expect_true(all(vapply(paste(names(hyper), "=", format(hyper)), function(h) any(grepl(h, out, fixed = TRUE)),
                           logical(1))), label = label)
  }
  bin <- qrshrink(y ~ x1, data = transform(d, y = as.numeric(y > 1)), family = "binary",
                  iter = 200, chains = 1, seed = 1)
  expect_null(bin$sigma)
})

test_that("sigma is the asymmetric-Laplace scale in the response's units, as brms's", {
  # Doubling the response doubles the working likelihood's scale. A sigma left as the
  # sampler's precision halves instead, and sits near 1 / (mean check loss), not near it.
  a <- qrshrink(y ~ x1, data = d, iter = 300, chains = 2, seed = 9)
  b <- qrshrink(y ~ x1, data = transform(d, y = 2 * y), iter = 300, chains = 2, seed = 9)
  expect_identical(b$sigma, lapply(a$sigma, function(s) s * 2))
  # The scale's maximum-likelihood estimate is the mean check loss at the fit.
  loss <- mean(qrshrink:::check_loss(d$y - fitted(a), 0.5))
  expect_lt(abs(log(median(a$sigma[[1]]) / loss)), log(1.5))
  # One meaning everywhere: sigma(), the draws conversions and the summary of the draws.
  expect_identical(sigma(a), median(a$sigma[[1]]))
  expect_identical(unname(as.vector(as_draws_array(a)[, , "sigma"])), as.vector(a$sigma[[1]]))
  two <- qrshrink(y ~ x1, data = d, tau = c(0.3, 0.6), iter = 200, chains = 1, seed = 9)
  expect_identical(sigma(two), c(`tau=0.3` = median(two$sigma[[1]]), `tau=0.6` = median(two$sigma[[2]])))
  bin <- qrshrink(y ~ x1, data = transform(d, y = as.numeric(y > 1)), family = "binary",
                  iter = 200, chains = 1, seed = 1)
  expect_identical(sigma(bin), 1)
  routines <- qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2, sampler = "routines")
  expect_error(sigma(routines), "does not record")
})

test_that("old names still work, with a warning where they are deprecated", {
  routines <- qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2, sampler = "routines")
  expect_warning(old <- qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2,
                                 sampler = "specified"), "deprecated")
  expect_identical(old$draws, routines$draws)
  expect_identical(old$sampler, "routines")
  expect_warning(moved <- qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2,
                                   sampler = "routines", mh_sd = 0.3), "deprecated")
  expect_identical(moved$prior$mh_sd, 0.3)
  expect_identical(moved$draws, qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2,
                                         sampler = "routines",
                                         prior = qrshrink_prior("routines", mh_sd = 0.3))$draws)
  fast <- qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2, algorithm = "fast")
  expect_identical(fast$draws, qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 2,
                                        algorithm = "coordinate")$draws)
  expect_identical(fast$algorithm, "coordinate")
})

test_that("the adjusted covariance is the library's sandwich of the draws", {
  # Direct computation on a fixed fixture: a transposed product, a missing tau (1 - tau), the
  # wrong sigma estimate or dropped draws all change the numbers.
  set.seed(12)
  x <- cbind(1, rnorm(15))
  y <- drop(x %*% c(1, 2)) + rnorm(15)
  beta <- cbind(rnorm(40, 1, 0.2), rnorm(40, 2, 0.3) + 0.1 * rnorm(40))
  colnames(beta) <- c("a", "b")
  sigma <- rgamma(40, 20, 10)
  s <- cov(beta)
  sandwich <- function(sig) sig^2 * 0.3 * 0.7 * s %*% crossprod(x) %*% s
  expect_equal(qrshrink:::native_adjusted_cov(beta, x, y, 0.3, sigma), sandwich(mean(sigma)),
               ignore_attr = TRUE, tolerance = 1e-12)
  sigma_hat <- mean(apply(beta, 1, function(b) 15 / sum(qrshrink:::check_loss(y - x %*% b, 0.3))))
  expect_equal(qrshrink:::native_adjusted_cov(beta, x, y, 0.3), sandwich(sigma_hat),
               ignore_attr = TRUE, tolerance = 1e-12)
  expect_identical(dimnames(qrshrink:::native_adjusted_cov(beta, x, y, 0.3)), list(c("a", "b"), c("a", "b")))
  expect_error(qrshrink:::native_adjusted_cov(beta, x[, 1, drop = FALSE], y, 0.3), "columns")
})

test_that("more coefficients than observations fit with a shrinkage prior, not with a flat one", {
  # 60 covariates, 30 observations, two real effects: the block draw's n x n form. A sampler
  # that ignored the prior precision has no proper posterior here and wanders off; one that
  # dropped or permuted columns misplaces the effects. The horseshoe finds both (measured 2.98
  # and -2.10 over two seeds, every null below 0.01); the lasso-plus-ridge prior's common ridge
  # weight shrinks everything here (0.45-0.49 and -0.29 to -0.31, nulls up to 0.27), so it is
  # held only to finite draws, the right signs and the largest effect first.
  set.seed(41)
  x <- matrix(rnorm(30 * 60), 30)
  d <- as.data.frame(x)
  d$y <- 3 * x[, 1] - 2 * x[, 2] + rnorm(30, sd = 0.5)
  for (prior in list(qrshrink_prior("lasso_ridge"), qrshrink_prior("horseshoe"))) {
    fit <- suppressMessages(qrshrink(y ~ ., data = d, iter = 2000, chains = 2, seed = 3,
                                     prior = prior))
    b <- coef(fit)
    expect_true(all(is.finite(fit$draws[[1]])))
    expect_gt(b[["V1"]], 0)
    expect_lt(b[["V2"]], 0)
    expect_identical(names(which.max(abs(b[-1]))), "V1", label = prior$kind)
    if (prior$kind == "horseshoe") {
      expect_lt(max(abs(b[2:3] - c(3, -2))), 0.4)
      expect_lt(max(abs(b[-(1:3)])), 0.2)
    }
  }
  expect_error(qrshrink(y ~ ., data = d, iter = 100, chains = 1, prior = qrshrink_prior("flat")),
               "improper", class = "qrshrink_argument_error")
  # The lasso-plus-ridge prior says once that it over-shrinks here; the default is the
  # horseshoe here, and quiet.
  expect_message(qrshrink(y ~ ., data = d, iter = 50, chains = 1, seed = 1,
                          prior = qrshrink_prior("lasso_ridge")), "horseshoe")
  expect_no_message(auto <- qrshrink(y ~ ., data = d, iter = 50, chains = 1, seed = 1))
  expect_identical(auto$prior$kind, "horseshoe")
})

test_that("the default prior is the Student-t one when n > p and the horseshoe otherwise", {
  # Each resolution carries the hyper-parameters of its own kind from the default's, is
  # marked as the default's choice, and gets the default chain length; a design of n = p is
  # not identified by the data and so takes the horseshoe.
  set.seed(7)
  wide <- as.data.frame(matrix(rnorm(8 * 8), 8))
  wide$y <- rnorm(8)
  cases <- list(
    list(data = d, formula = y ~ x1 + x2, kind = "student_t", iter = 12000),
    list(data = wide, formula = y ~ . - V8, kind = "horseshoe", iter = 12000)
  )
  for (case in cases) {
    fit <- qrshrink(case$formula, data = case$data, chains = 1, seed = 1, warmup = 10,
                    thin = 100, prior = qrshrink_prior(t_scale = 3, global_scale = 0.5))
    expect_identical(fit$prior$kind, case$kind)
    expect_true(isTRUE(attr(fit$prior, "auto")))
    expect_identical(fit$iter, case$iter, label = case$kind)
    expected <- if (case$kind == "student_t") list(t_df = 3, t_scale = 3) else list(global_scale = 0.5)
    expect_identical(unclass(fit$prior)[names(expected)], expected)
    expect_match(capture.output(print(fit$prior)), "default prior for this design")
  }
  # Given, iter is kept whatever the prior resolves to.
  expect_identical(qrshrink(y ~ x1, data = d, iter = 60, chains = 1, seed = 1)$iter, 60L)
})

test_that("the flat prior refuses binary outcomes that the covariates separate", {
  # Complete separation (x1 > 0 exactly when y = 1), quasi-complete separation (a dummy that is
  # 1 for some outcomes 1 and never for an outcome 0) and overlapping outcomes (the same
  # dummy once also 1 for an outcome 0; and infert). A check that missed quasi-complete
  # separation, or took a collinear design for separation, fails one of the rows.
  set.seed(3)
  x1 <- rnorm(60)
  y <- as.numeric(x1 + rnorm(60) > 0)
  dummy <- as.numeric(seq_along(y) %in% which(y == 1)[1:4])
  overlap <- dummy
  overlap[which(y == 0)[1]] <- 1
  cases <- list(
    list(x = cbind(1, x1), y = as.numeric(x1 > 0), separated = TRUE),
    list(x = cbind(1, x1, dummy), y = y, separated = TRUE),
    list(x = cbind(1, x1, overlap), y = y, separated = FALSE),
    list(x = cbind(1, x1, 2 * x1), y = y, separated = FALSE),
    list(x = model.matrix(case ~ age + parity + induced + spontaneous, infert), y = infert$case,
         separated = FALSE)
  )
  for (k in seq_along(cases)) {
    expect_identical(qrshrink:::binary_separation(cases[[k]]$x, cases[[k]]$y),
                     cases[[k]]$separated, label = paste("case", k))
  }
  sep <- data.frame(y = y, x1 = x1, dummy = dummy)
  expect_error(qrshrink(y ~ x1 + dummy, data = sep, family = "binary", iter = 100, chains = 1,
                        prior = qrshrink_prior("flat")),
               "separate.*proper prior.*student_t", class = "qrshrink_argument_error")
  # The default fits the same data with the horseshoe, since the data alone do not identify
  # the coefficients, and overlapping outcomes with the Student-t prior.
  fit <- qrshrink(y ~ x1 + dummy, data = sep, family = "binary", iter = 400, chains = 1, seed = 2)
  expect_true(all(is.finite(fit$draws[[1]])))
  expect_identical(fit$prior$kind, "horseshoe")
  fit <- qrshrink(y ~ x1, data = sep, family = "binary", iter = 100, chains = 1, seed = 2)
  expect_identical(fit$prior$kind, "student_t")
})

test_that("the block and coordinate draws give the same posterior", {
  # Two exact samplers of one posterior: medians agree to Monte Carlo error (about 0.005
  # here); a block draw with the wrong precision or mean moves them by far more.
  set.seed(42)
  d <- data.frame(x1 = rnorm(200), x2 = rnorm(200))
  d$y <- 1 + d$x1 - 0.5 * d$x2 + rnorm(200)
  fits <- lapply(c("block", "coordinate"), function(a) {
    qrshrink(y ~ x1 + x2, data = d, iter = 3000, chains = 2, seed = 5, algorithm = a)
  })
  expect_identical(fits[[1]]$algorithm, "block")
  expect_lt(max(abs(coef(fits[[1]]) - coef(fits[[2]]))), 0.05)
  expect_lt(abs(median(fits[[1]]$sigma[[1]]) / median(fits[[2]]$sigma[[1]]) - 1), 0.05)
})
