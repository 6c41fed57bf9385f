# Every bad argument is refused in R, before any native call, by an error that names it.

base <- local({
  set.seed(10)
  d <- data.frame(y = rnorm(40), x = rnorm(40), z = rnorm(40),
                  f = factor(rep(c("a", "b"), 20)), b = rbinom(40, 1, 0.5))
  d$k <- 3
  d
})
with_value <- function(column, rows, value) {
  d <- base
  d[[column]][rows] <- value
  d
}
fit_quick <- function(...) qrshrink(y ~ x, data = base, iter = 200, chains = 1, seed = 1, ...)

bad_inputs <- list(
  list("formula", "model formula", quote(qrshrink("y ~ x", data = base))),
  list("formula", "response", quote(qrshrink(~ x, data = base))),
  list("data", "data frame", quote(qrshrink(y ~ x, data = 1:10))),
  list("tau", "strictly between 0 and 1", quote(fit_quick(tau = 0))),
  list("tau", "strictly between 0 and 1", quote(fit_quick(tau = 1))),
  list("tau", "strictly between 0 and 1", quote(fit_quick(tau = c(0.5, -0.2)))),
  list("tau", "NA or NaN", quote(fit_quick(tau = NA_real_))),
  list("tau", "NA or NaN", quote(fit_quick(tau = c(0.5, NaN)))),
  list("tau", "numeric vector", quote(fit_quick(tau = "0.5"))),
  list("tau", "numeric vector", quote(fit_quick(tau = numeric(0)))),
  list("family", "continuous", quote(fit_quick(family = "poisson"))),
  list("iter", "between 1 and", quote(qrshrink(y ~ x, data = base, iter = -5))),
  list("iter", "whole number", quote(qrshrink(y ~ x, data = base, iter = 10.5))),
  list("iter", "single whole number", quote(qrshrink(y ~ x, data = base, iter = NA))),
  list("iter", "between 1 and", quote(qrshrink(y ~ x, data = base, iter = 1e12))),
  list("iter", "single whole number", quote(qrshrink(y ~ x, data = base, iter = "100"))),
  list("iter", "estimated .* GB .*qrshrink.max_memory_gb", quote(qrshrink(y ~ x, data = base, iter = 2e9, chains = 1000))),
  list("warmup", "less than `iter`", quote(qrshrink(y ~ x, data = base, iter = 200, warmup = 200))),
  list("warmup", "between 0 and", quote(qrshrink(y ~ x, data = base, iter = 200, warmup = -1))),
  list("thin", "between 1 and", quote(fit_quick(thin = 0))),
  list("thin", "whole number", quote(fit_quick(thin = 2.5))),
  list("thin", "no draw after the warm-up", quote(fit_quick(thin = 250))),
  list("chains", "between 1 and", quote(qrshrink(y ~ x, data = base, chains = 0))),
  list("chains", "whole number", quote(qrshrink(y ~ x, data = base, chains = 1.5))),
  list("cores", "between 1 and", quote(fit_quick(cores = 0))),
  list("seed", "between 0 and", quote(qrshrink(y ~ x, data = base, seed = -3))),
  list("seed", "whole number", quote(qrshrink(y ~ x, data = base, seed = 1.5))),
  list("seed", "single whole number", quote(qrshrink(y ~ x, data = base, seed = NA))),
  list("prior", "qrshrink_prior", quote(fit_quick(prior = list(hyper_a = 1)))),
  list("hyper_a", "positive", quote(fit_quick(prior = qrshrink_prior("routines", hyper_a = 0)))),
  list("hyper_a", "single number", quote(qrshrink_prior("routines", hyper_a = NA))),
  list("hyper_b", "finite", quote(qrshrink_prior("routines", hyper_b = Inf))),
  list("hyper_a", "not a hyper-parameter of the auto prior", quote(qrshrink_prior(hyper_a = 2))),
  list("global_scale", "belongs to qrshrink_prior\\(\"horseshoe\"\\)", quote(qrshrink_prior("flat", global_scale = 2))),
  list("lasso_rate", "positive", quote(qrshrink_prior("lasso_ridge", lasso_rate = -1))),
  list("ridge_shape", "finite", quote(qrshrink_prior("lasso_ridge", ridge_shape = Inf))),
  list("t_scale", "positive", quote(qrshrink_prior(t_scale = 0))),
  list("t_df", "finite", quote(qrshrink_prior("student_t", t_df = Inf))),
  list("global_scale", "positive", quote(qrshrink_prior("horseshoe", global_scale = 0))),
  list("sigma_rate", "single number", quote(qrshrink_prior("horseshoe", sigma_rate = c(1, 2)))),
  list("kind", "one of \"auto\", \"student_t\", \"horseshoe\"", quote(qrshrink_prior("laplace"))),
  list("mh_sd", "positive", quote(fit_quick(prior = qrshrink_prior("routines", mh_sd = 0),
                                            sampler = "routines"))),
  list("mh_sd", "single number", quote(qrshrink_prior("routines", mh_sd = NaN))),
  list("mh_sd", "routines' prior only", quote(suppressWarnings(fit_quick(mh_sd = 0.2)))),
  list("prior", "qrshrink_prior\\(\"routines\"\\) with sampler", quote(fit_quick(sampler = "routines",
                                                                              prior = qrshrink_prior()))),
  list("standardize", "TRUE or FALSE", quote(fit_quick(standardize = NA))),
  list("progress", "TRUE or FALSE", quote(fit_quick(progress = "yes"))),
  list("future", "TRUE or FALSE", quote(fit_quick(future = NA))),
  list("sampler", "calibrated", quote(fit_quick(sampler = "gibbs"))),
  list("algorithm", "\"auto\", \"block\", \"coordinate\", \"exact\"", quote(fit_quick(algorithm = "slow"))),
  list("weights", "not supported", quote(fit_quick(weights = rep(1, 40)))),
  list("offset", "not supported", quote(fit_quick(offset = base$x))),
  list("formula", "offset\\(\\) term", quote(qrshrink(y ~ x + offset(z), data = base))),
  list("data", "non-finite values .* 'x'", quote(qrshrink(y ~ x, data = with_value("x", 3, Inf)))),
  list("data", "response has non-finite", quote(qrshrink(y ~ x, data = with_value("y", 5, -Inf)))),
  list("data", "missing values", quote(qrshrink(y ~ x, data = with_value("x", 2, NA), na.action = na.fail))),
  list("data", "no complete observations", quote(qrshrink(y ~ x, data = base[0, ]))),
  list("data", "3 observations for 4 coefficients: with the flat prior", quote(qrshrink(y ~ x + z + b, data = base[1:3, ],
                                                                                        prior = qrshrink_prior("flat")))),
  list("data", "flat prior the posterior is improper", quote(qrshrink(y ~ x + z + b, data = base[1:4, ],
                                                                      prior = qrshrink_prior("flat")))),
  list("data", "response is constant", quote(qrshrink(k ~ x, data = base))),
  list("formula", "rank-deficient design: 'k'", quote(qrshrink(y ~ x + k, data = base))),
  list("formula", "rank-deficient design: 'I\\(x \\+ z\\)'", quote(qrshrink(y ~ x + z + I(x + z), data = base))),
  list("formula", "numeric for the continuous family", quote(qrshrink(f ~ x, data = base))),
  list("formula", "two levels, not 3", quote(qrshrink(factor(rep(c("u", "v", "w"), length.out = 40)) ~ x,
                                                      data = base, family = "binary"))),
  list("formula", "must be 0 or 1, not 2", quote(qrshrink(I(b * 2) ~ x, data = base, family = "binary"))),
  list("data", "only one class", quote(qrshrink(I(b * 0) ~ x, data = base, family = "binary"))),
  list("formula", "0/1, logical or a two-level factor", quote(qrshrink(as.character(b) ~ x, data = base,
                                                                        family = "binary")))
)

test_that("each bad argument gets an error naming it and saying what was expected", {
  expect_gte(length(bad_inputs), 30)
  # Any native call before the argument error turns into a different error.
  suppressMessages(trace("run_native", quote(stop("native code reached")), print = FALSE,
                         where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("run_native", where = asNamespace("qrshrink"))), add = TRUE)
  for (case in bad_inputs) {
    err <- tryCatch(eval(case[[3]]), qrshrink_argument_error = function(e) e,
                    error = function(e) stop("not an argument error for ", deparse(case[[3]]), ": ",
                                             conditionMessage(e)))
    expect_s3_class(err, "qrshrink_argument_error")
    expect_identical(err$argument, case[[1]], label = deparse(case[[3]]))
    expect_match(conditionMessage(err), paste0("^`", case[[1]], "` "), label = deparse(case[[3]]))
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[3]]))
  }
})

test_that("the methods check their arguments too", {
  fit <- fit_quick()
  bfit <- qrshrink(b ~ x, data = base, family = "binary", iter = 200, chains = 1, seed = 1)
  method_cases <- list(
    list("newdata", quote(predict(fit, newdata = 1:3))),
    list("newdata", quote(predict(fit, newdata = data.frame(q = 1)))),
    list("type", quote(predict(fit, type = "class"))),
    list("level", quote(predict(fit, interval = "credible", level = 0))),
    list("interval", quote(predict(bfit, interval = "wide"))),
    list("prob", quote(summary(fit, prob = 1.5))),
    list("pars", quote(plot(fit, pars = "nope"))),
    list("tau", quote(plot(fit, type = "trace", tau = 0.3)))
  )
  for (case in method_cases) {
    err <- tryCatch(suppressWarnings(eval(case[[2]])), qrshrink_argument_error = function(e) e)
    expect_s3_class(err, "qrshrink_argument_error")
    expect_identical(err$argument, case[[1]], label = deparse(case[[2]]))
  }
})
