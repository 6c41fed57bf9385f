# The idioms of a brms or rstanarm user: the ecosystem's generics, loo in every route, the
# accessors, kfold, prediction intervals, one name per thing, and slope differences across tau.

d <- simulated_continuous(90)
fit <- qrshrink(y ~ x1 + x2, data = d, iter = 600, chains = 2, seed = 3)
multi <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.25, 0.75), iter = 600, chains = 2, seed = 3)
kept <- 300L

test_that("the generics are the ecosystem's own, so loading brms after the package masks nothing", {
  # A generic of our own (prior_summary was one) is masked by brms's and returns NULL.
  owned <- list(prior_summary = rstantools::prior_summary, log_lik = rstantools::log_lik,
                posterior_interval = rstantools::posterior_interval,
                predictive_interval = rstantools::predictive_interval,
                bayes_R2 = rstantools::bayes_R2, nsamples = rstantools::nsamples,
                ndraws = posterior::ndraws, nchains = posterior::nchains,
                niterations = posterior::niterations, variables = posterior::variables)
  for (name in names(owned)) {
    expect_identical(getExportedValue("qrshrink", name), owned[[name]], label = name)
  }
  # Runs in the suite's own stage; R CMD check --as-cran hides brms, which is not a dependency.
  skip_if_not_installed("brms")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages({library(qrshrink); library(brms)})",
    "set.seed(1); d <- data.frame(x = rnorm(40)); d$y <- d$x + rnorm(40)",
    "fit <- qrshrink(y ~ x, data = d, iter = 200, chains = 1, seed = 1)",
    "stopifnot(inherits(prior_summary(fit), 'prior_summary.qrshrink'))",
    "stopifnot(ndraws(fit) == 100, nchains(fit) == 1, dim(posterior_interval(fit)) == c(3, 2))",
    "cat('ok')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(tail(out, 1), "ok")
})

test_that("draws are counted, named and summarised as for a brms fit", {
  expect_identical(c(ndraws(multi), nchains(multi), niterations(multi), nsamples(multi)),
                   c(2L * kept, 2L, kept, 2L * kept))
  vars <- c("(Intercept)[tau=0.25]", "x1[tau=0.25]", "x2[tau=0.25]", "sigma[tau=0.25]",
            "(Intercept)[tau=0.75]", "x1[tau=0.75]", "x2[tau=0.75]", "sigma[tau=0.75]")
  expect_identical(variables(multi), vars)
  m <- as.matrix(multi)
  expect_identical(dim(m), c(2L * kept, 8L))
  expect_identical(colnames(m), vars)
  expect_equal(unname(m[, "x1[tau=0.75]"]),
               unname(qrshrink:::coefficient_draws(multi, 2, TRUE)[, "x1"]))
  expect_identical(unname(as.matrix(multi, adjusted = FALSE)[, "x1[tau=0.75]"]),
                   as.vector(multi$draws[[2]][, , "x1"]))
  expect_identical(as.data.frame(multi), as.data.frame(m, optional = TRUE))
  pi <- posterior_interval(multi, prob = 0.8)
  expect_identical(dimnames(pi), list(vars, c("10%", "90%")))
  expect_equal(unname(pi), unname(t(apply(m, 2, quantile, c(0.1, 0.9)))))
  expect_equal(pi[c("x1[tau=0.25]", "x1[tau=0.75]"), ], unname(confint(multi, "x1", prob = 0.8)),
                   ignore_attr = TRUE)
  skip_if_not_installed("bayesplot")
  rh <- bayesplot::rhat(multi)
  expect_identical(names(rh), vars)
  expect_equal(rh[["x1[tau=0.25]"]], posterior::rhat(multi$draws[[1]][, , "x1"]))
  ne <- bayesplot::neff_ratio(multi)
  expect_equal(ne[["sigma[tau=0.75]"]], posterior::ess_bulk(multi$sigma[[2]]) / (2 * kept))
  expect_s3_class(bayesplot::mcmc_rhat(rh), "ggplot")
})

test_that("bayes_R2 is the quantile R1 of every draw, and a binary fit is refused by name", {
  # Koenker and Machado's R1 against the unconditional quantile; a baseline at the mean, a
  # squared loss or the wrong tau gives other numbers.
  r <- bayes_R2(multi, summary = FALSE)
  expect_identical(dim(r), c(2L * kept, 2L))
  b <- qrshrink:::coefficient_draws(multi, 2, TRUE)
  rho <- function(u) u * (0.75 - (u < 0))
  q <- quantile(d$y, 0.75, type = 1)
  expect_equal(r[17, 2], 1 - sum(rho(d$y - multi$x %*% b[17, ])) / sum(rho(d$y - q)),
               ignore_attr = TRUE)
  expect_true(all(r < 1))
  s <- bayes_R2(multi, prob = 0.9)
  expect_identical(dimnames(s), list(c("R1[tau=0.25]", "R1[tau=0.75]"),
                                     c("Estimate", "Est.Error", "Q5", "Q95")))
  bd <- simulated_binary(100, c(0, 1), 0.5, seed = 1)
  bfit <- qrshrink(y ~ x1, data = bd, family = "binary", iter = 200, chains = 1, seed = 1)
  expect_error(bayes_R2(bfit), "loo::loo")
})

test_that("loo honours draws, goes pointwise within its memory limit, and subsamples", {
  # Pointwise and matrix routes score the same draws the same way; draws = 100 must use 100
  # draws (50 per chain), not all of them; above the limit the matrix is never made.
  skip_if_not_installed("loo")
  l100 <- suppressWarnings(loo::loo(fit, draws = 100))
  expect_identical(attr(l100, "dims"), c(100L, nrow(d)))
  expect_equal(qrshrink:::level_draws(fit, 1, 100)$chain, rep(1:2, each = 50))
  full <- suppressWarnings(loo::loo(fit))
  expect_identical(attr(full, "dims"), c(2L * kept, nrow(d)))
  pw <- suppressWarnings(loo::loo(fit, pointwise = TRUE))
  # One observation at a time or in blocks: the same sums up to rounding.
  expect_equal(pw$estimates, full$estimates, tolerance = 1e-5)
  f <- log_lik(fit, pointwise = TRUE, draws = 100)
  expect_equal(f(attr(f, "data")[7, , drop = FALSE], attr(f, "draws")), log_lik(fit, draws = 100)[, 7])
  by_hand <- suppressWarnings(loo::loo(f, data = attr(f, "data"), draws = attr(f, "draws"),
                                       r_eff = rep(1, nrow(d))))
  expect_equal(by_hand$pointwise[, "elpd_loo"], l100$pointwise[, "elpd_loo"], tolerance = 0.05)
  old <- options(qrshrink.max_memory_gb = 1e-4)
  on.exit(options(old), add = TRUE)
  suppressMessages(trace("log_lik_design", quote(stop("the matrix was made")), print = FALSE,
                         where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("log_lik_design", where = asNamespace("qrshrink"))), add = TRUE)
  expect_message(guarded <- suppressWarnings(loo::loo(fit)), "pointwise")
  expect_equal(guarded$estimates, full$estimates, tolerance = 1e-5)
  expect_error(log_lik(fit), "pointwise = TRUE", class = "qrshrink_memory_error")
  expect_error(loo::loo(fit, pointwise = FALSE), class = "qrshrink_memory_error")
  expect_error(posterior_predict(fit), "draws = ", class = "qrshrink_memory_error")
  options(old)
  set.seed(2)
  ss <- suppressWarnings(loo::loo_subsample(fit, observations = 40))
  expect_s3_class(ss, "psis_loo_ss")
  expect_identical(nrow(ss$pointwise), 40L)
  expect_lt(abs(ss$estimates["elpd_loo", "Estimate"] - full$estimates["elpd_loo", "Estimate"]),
            3 * ss$estimates["elpd_loo", "subsampling SE"] + 1)
})

test_that("kfold refits without each fold and scores it, as loo_compare expects", {
  # The held-out score of fold 1 must equal a refit by hand on the other rows with the same
  # settings (the same chains, bit for bit); a kfold that scored in-sample, or refitted with
  # other settings, differs.
  skip_if_not_installed("loo")
  folds <- rep(1:3, length.out = nrow(d))
  kf <- loo::kfold(fit, folds = folds)
  expect_s3_class(kf, c("kfold", "loo"))
  expect_identical(rownames(kf$estimates), c("elpd_kfold", "p_kfold", "kfoldic"))
  by_hand <- qrshrink(y ~ x1 + x2, data = d[folds != 1, ], iter = 600, chains = 2, seed = 3)
  nd <- d[folds == 1, ]
  ll <- log_lik(by_hand, newdata = nd)
  expect_equal(kf$pointwise[folds == 1, "elpd_kfold"], log(colMeans(exp(ll))), ignore_attr = TRUE)
  expect_equal(kf$estimates["elpd_kfold", "Estimate"], sum(kf$pointwise[, "elpd_kfold"]))
  worse <- loo::kfold(qrshrink(y ~ 1, data = d, iter = 600, chains = 2, seed = 3), folds = folds)
  cmp <- loo::loo_compare(kf, worse)
  expect_identical(nrow(cmp), 2L)
  expect_lt(cmp[2, "elpd_diff"], 0)
  expect_error(loo::kfold(fit, folds = 1:3), class = "qrshrink_argument_error")
})

test_that("prediction intervals are the working model's law of a new response", {
  # Data from the asymmetric-Laplace model itself at tau = 0.3, where the working law is the
  # true one: 90% prediction intervals must hold about 90% of new responses. Noise with the
  # precision in place of the scale, or the exponential rates swapped, misses by far.
  set.seed(11)
  tau <- 0.3
  n <- 400
  x1 <- rnorm(n)
  ald <- function(k) 0.5 * (rexp(k, tau) - rexp(k, 1 - tau))
  sim <- data.frame(x1 = x1, y = 1 + 2 * x1 + ald(n))
  pfit <- qrshrink(y ~ x1, data = sim, tau = tau, iter = 1000, chains = 2, seed = 4)
  nd <- data.frame(x1 = 0.5)
  pr <- predict(pfit, newdata = nd, interval = "prediction", prob = 0.9, seed = 1)
  new_y <- 1 + 2 * 0.5 + ald(20000)
  expect_lt(abs(mean(new_y >= pr[["lwr"]] & new_y <= pr[["upr"]]) - 0.9), 0.03)
  expect_equal(pr[["fit"]], predict(pfit, newdata = nd)[[1]])
  expect_identical(predictive_interval(pfit, newdata = nd, prob = 0.9, seed = 1),
                   matrix(pr[c("lwr", "upr")], 1, dimnames = list("1", c("5%", "95%"))))
  expect_identical(dim(predict(multi, interval = "prediction", seed = 1)), c(nrow(d), 3L, 2L))
  bd <- simulated_binary(60, c(0, 1), 0.5, seed = 1)
  bfit <- qrshrink(y ~ x1, data = bd, family = "binary", iter = 200, chains = 1, seed = 1)
  expect_error(predict(bfit, interval = "prediction"), class = "qrshrink_argument_error")
})

test_that("the interval's probability is prob everywhere; the old names work with one message", {
  # A method that ignored the old name, or nagged on every call, fails here.
  rm(list = ls(qrshrink:::hints), envir = qrshrink:::hints)
  expect_message(old <- suppressWarnings(summary(fit, level = 0.8)), "deprecated", class = "qrshrink_deprecation")
  expect_identical(old$coefficients, suppressWarnings(summary(fit, prob = 0.8))$coefficients)
  expect_no_message(suppressWarnings(summary(fit, level = 0.8)))
  expect_message(t_old <- tidy(fit, conf.level = 0.8), "`conf.level` is deprecated")
  expect_identical(t_old, tidy(fit, prob = 0.8))
  expect_identical(predict(fit, d[1:3, ], interval = "credible", level = 0.8),
                   predict(fit, d[1:3, ], interval = "credible", prob = 0.8))
  expect_error(summary(fit, prob = 0.8, level = 0.8), class = "qrshrink_argument_error")
  methods_prob <- list(summary.qrshrink = "prob", predict.qrshrink = "prob", tidy.qrshrink = "prob",
                       plot.qrshrink = "prob", posterior_interval.qrshrink = "prob",
                       predictive_interval.qrshrink = "prob", bayes_R2.qrshrink = "prob",
                       anova.qrshrink = "prob")
  for (m in names(methods_prob)) {
    f <- get(m, envir = asNamespace("qrshrink"))
    expect_true("prob" %in% names(formals(f)), label = m)
    expect_false(any(c("level", "conf.level") %in% names(formals(f))), label = m)
  }
})

test_that("anova gives the slopes' changes across tau with calibrated intervals and Wald tests", {
  # Engel's income slope grows with tau (rq's own anova rejects equality); with homoscedastic
  # errors the slopes are equal at every tau. The cross-level covariance must be that of
  # quantile regression at two levels: leaving it out (independent posteriors) or using the
  # plain posteriors makes the intervals of the change far wider or narrower than rq's.
  skip_if_not_installed("quantreg")
  data(engel, package = "quantreg")
  efit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.5, 0.75), iter = 2000,
                   chains = 2, seed = 1)
  a <- anova(efit)
  expect_identical(a$differences$term, c("income", "income"))
  expect_identical(a$differences$from, c(0.25, 0.5))
  expect_lt(a$tests$p_value, 1e-4)
  out <- capture.output(print(a))
  expect_true(any(grepl("Wald", out)))
  expect_true(any(grepl("tau=0.25", out)))
  # The change's sd against rq's bootstrap of the same difference (R = 400, fixed seed):
  # measured 0.87 of it; the plain posteriors give 0.73, the adjusted ones taken as
  # independent 1.36.
  set.seed(1)
  rq_diff <- replicate(400, {
    i <- sample.int(nrow(engel), replace = TRUE)
    co <- coef(quantreg::rq(foodexp ~ income, data = engel[i, ], tau = c(0.25, 0.5)))
    co["income", 2] - co["income", 1]
  })
  width <- (a$differences$upper[1] - a$differences$lower[1]) / (2 * qnorm(0.975))
  expect_lt(abs(log(width / sd(rq_diff))), log(1.25))
  set.seed(4)
  h <- data.frame(x1 = rnorm(300), x2 = rnorm(300))
  h$y <- 1 + h$x1 - h$x2 + rnorm(300)
  hfit <- qrshrink(y ~ x1 + x2, data = h, tau = c(0.25, 0.5, 0.75), iter = 2000, chains = 2,
                   seed = 2)
  ha <- anova(hfit)
  expect_identical(ha$tests$term, c("x1", "x2", "all slopes"))
  expect_identical(ha$tests$df, c(2, 2, 4))
  expect_true(all(ha$tests$p_value > 0.01))
  expect_error(anova(fit), class = "qrshrink_argument_error")
  expect_error(anova(hfit, fit), "loo_compare", class = "qrshrink_argument_error")
  bd <- simulated_binary(80, c(0, 1), 0.5, seed = 1)
  bfit <- qrshrink(y ~ x1, data = bd, family = "binary", tau = c(0.3, 0.6), iter = 200,
                   chains = 1, seed = 1)
  expect_error(anova(bfit), "scale", class = "qrshrink_argument_error")
})

test_that("the help of qrshrink() says when the design must have full column rank", {
  text <- paste(capture.output(tools::Rd2txt(tools::Rd_db("qrshrink")[["qrshrink.Rd"]])), collapse = " ")
  expect_match(text, "more\\s+coefficients\\s+than\\s+observations")
  expect_false(grepl("It must have full column rank\\.", text))
})
