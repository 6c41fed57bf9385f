# The fit in the ecosystem's interfaces: posterior, coda, bayesplot, loo, rstantools, generics,
# and the standard model methods.

d <- simulated_continuous(80)
single <- qrshrink(y ~ x1 + x2 + g, data = d, tau = 0.5, iter = 400, chains = 2, seed = 1)
multi <- qrshrink(y ~ x1 + x2, data = d, tau = c(0.25, 0.75), iter = 400, chains = 2, seed = 1)
bd <- simulated_binary(150, c(0, 1.5, -1), 0.5, seed = 2)
binary <- qrshrink(y ~ x1 + x2, data = bd, family = "binary", iter = 400, chains = 2, seed = 2)
p <- ncol(single$x)
kept <- 200L

test_that("every posterior conversion holds the draws, and posterior's tools accept the fit", {
  # A conversion that drops a chain, reorders draws or mislabels a level breaks these; so does
  # one that hands out the sampler's draws where the summaries read the adjusted ones.
  conversions <- list(posterior::as_draws, posterior::as_draws_array, posterior::as_draws_df,
                      posterior::as_draws_matrix, posterior::as_draws_list)
  adjusted <- lapply(1:2, function(t) qrshrink:::coefficient_array(multi, t, TRUE))
  for (conv in conversions) {
    a <- posterior::as_draws_array(conv(multi))
    expect_identical(posterior::nchains(a), 2L)
    expect_identical(posterior::niterations(a), kept)
    expect_identical(unname(as.vector(a[, , "x1[tau=0.75]"])), as.vector(adjusted[[2]][, , "x1"]))
    raw <- posterior::as_draws_array(conv(multi, adjusted = FALSE))
    expect_identical(unname(as.vector(raw[, 2, "(Intercept)[tau=0.25]"])),
                     as.vector(multi$draws[[1]][, 2, "(Intercept)"]))
  }
  rv <- posterior::as_draws_rvars(multi)
  expect_true(all(c("(Intercept)", "x1", "x2") %in% names(rv)))
  expect_equal(posterior::ndraws(rv), 2L * kept)
  expect_equal(unname(posterior::draws_of(rv$x1)[, 2]), as.vector(adjusted[[2]][, , "x1"]))
  s <- posterior::summarise_draws(posterior::as_draws_array(single, adjusted = FALSE))
  expect_true(all(colnames(single$x) %in% s$variable))
  expect_equal(as.numeric(s$rhat[match("x1", s$variable)]),
               posterior::rhat(matrix(single$draws[[1]][, , "x1"], ncol = 2)))
  # The default summary of the draws is the package's own summary.
  sd_all <- posterior::summarise_draws(single, "median", "sd")
  tb <- suppressWarnings(summary(single))$coefficients[[1]]
  expect_equal(as.numeric(sd_all$median[match(rownames(tb), sd_all$variable)]), tb$median)
  expect_equal(as.numeric(sd_all$sd[match(rownames(tb), sd_all$variable)]), tb$sd)
  sub <- posterior::as_draws_df(single, variable = c("x1", "x2"))
  expect_identical(posterior::variables(sub), c("x1", "x2"))
  expect_error(posterior::as_draws_df(single, variable = "nope"), class = "qrshrink_argument_error")
})

test_that("coda gets one mcmc object per chain; as.mcmc refuses several chains by name", {
  m <- as.mcmc.list(single, adjusted = FALSE)
  expect_length(m, 2)
  expect_identical(unname(as.matrix(m[[2]])[, "x1"]), as.vector(single$draws[[1]][, 2, "x1"]))
  expect_identical(coda::thin(m), 1)
  one <- qrshrink(y ~ x1, data = d, iter = 200, chains = 1, seed = 4)
  mc <- coda::as.mcmc(one, adjusted = FALSE)
  expect_s3_class(mc, "mcmc")
  expect_identical(as.vector(mc[, "x1"]), as.vector(one$draws[[1]][, 1, "x1"]))
  expect_error(coda::as.mcmc(single), "as.mcmc.list")
})

test_that("bayesplot draws traces of the fit and pp_check compares replicated data", {
  skip_if_not_installed("bayesplot")
  expect_s3_class(bayesplot::mcmc_trace(single, pars = c("x1", "x2")), "ggplot")
  expect_s3_class(bayesplot::mcmc_dens_overlay(multi, regex_pars = "^x1"), "ggplot")
  expect_s3_class(bayesplot::pp_check(single, ndraws = 10, seed = 1), "ggplot")
  expect_s3_class(bayesplot::pp_check(binary, ndraws = 10, seed = 1), "ggplot")
  expect_error(bayesplot::pp_check(single, type = "nonsense"), class = "qrshrink_argument_error")
})

test_that("log_lik is the working likelihood: a density in y with its tau-quantile at x'beta", {
  # A wrong normalising constant, a check loss with the wrong sign or sigma used as a
  # precision instead of the scale it now is break the integral or the quantile.
  for (fit in list(single, multi)) {
    t <- length(fit$tau)
    tau <- fit$tau[t]
    ll <- log_lik(fit, tau = tau)
    expect_equal(dim(ll), c(2L * kept, nrow(d)))
    s <- 17
    eta <- drop(fit$x[3, ] %*% matrix(fit$draws[[t]], ncol = ncol(fit$x))[s, ])
    dens <- function(v) {
      nd <- d[rep(3, length(v)), ]
      nd$y <- v
      exp(log_lik(fit, newdata = nd, tau = tau)[s, ])
    }
    expect_equal(exp(ll[s, 3]), dens(d$y[3]))
    expect_equal(integrate(dens, -Inf, eta)$value, tau, tolerance = 1e-4)
    expect_equal(integrate(dens, eta, Inf)$value, 1 - tau, tolerance = 1e-4)
  }
  # Binary: the two classes' probabilities add to one and P(y = 1) = 1 - tau where x'beta = 0.
  lb <- log_lik(binary)
  flipped <- bd
  flipped$y <- 1 - bd$y
  expect_equal(exp(lb) + exp(log_lik(binary, newdata = flipped)), matrix(1, nrow(lb), ncol(lb)),
               ignore_attr = TRUE)
  expect_error(log_lik(multi), class = "qrshrink_argument_error")
  expect_error(log_lik(single, foo = 1), class = "qrshrink_argument_error")
})

test_that("posterior_predict draws the working model; linpred is its quantile, epred its mean", {
  # Replicates from the wrong law (normal noise, exponentials with swapped rates) miss the
  # share below the quantile or the mean by far more than the Monte Carlo error.
  nd <- d[rep(5, 4000), ]
  lin <- posterior_linpred(multi, newdata = nd[1, ], tau = 0.25, draws = 1, adjusted = FALSE)
  yrep <- posterior_predict(multi, newdata = nd, tau = 0.25, draws = 1, seed = 3)
  expect_equal(dim(yrep), c(1L, 4000L))
  # Binomial sd of the share at 4000 draws is under 0.007.
  expect_lt(abs(mean(yrep < lin[1, 1]) - 0.25), 0.03)
  ep <- posterior_epred(multi, newdata = nd[1, ], tau = 0.25, draws = 1)
  expect_lt(abs(mean(yrep) - ep[1, 1]), 4 * sd(yrep) / sqrt(4000))
  expect_gt(ep[1, 1], lin[1, 1])
  expect_identical(posterior_linpred(multi, transform = TRUE, newdata = nd[1, ], tau = 0.25),
                   posterior_epred(multi, newdata = nd[1, ], tau = 0.25))
  # linpred is the quantile predict() summarises: the same (adjusted) draws by default.
  lp <- posterior_linpred(multi, newdata = d[1:3, ], tau = 0.75)
  pr <- predict(multi, newdata = d[1:3, ], interval = "credible")[, , "tau=0.75"]
  expect_equal(unname(t(apply(lp, 2, quantile, c(0.5, 0.025, 0.975)))), unname(pr))
  expect_equal(posterior_linpred(multi, newdata = d[1:3, ], tau = 0.75, adjusted = FALSE),
               tcrossprod(matrix(multi$draws[[2]], ncol = 3), model.matrix(~ x1 + x2, d[1:3, ])),
               ignore_attr = TRUE)
  brep <- posterior_predict(binary, draws = 50, seed = 1)
  expect_true(all(brep %in% c(0, 1)))
  expect_equal(dim(brep), c(50L, nrow(bd)))
  expect_identical(posterior_predict(single, draws = 5, seed = 9),
                   posterior_predict(single, draws = 5, seed = 9))
})

test_that("loo and waic run on the fit, one pointwise row per observation", {
  skip_if_not_installed("loo")
  l <- suppressWarnings(loo::loo(single))
  expect_s3_class(l, "psis_loo")
  expect_identical(nrow(l$pointwise), nrow(d))
  # elpd_loo is at most the in-sample log predictive density.
  lpd <- sum(log(colMeans(exp(log_lik(single)))))
  expect_lt(l$estimates["elpd_loo", "Estimate"], lpd)
  w <- suppressWarnings(loo::waic(multi, tau = 0.75))
  expect_s3_class(w, "waic")
  expect_s3_class(suppressWarnings(loo::loo(binary)), "psis_loo")
  expect_error(loo::loo(multi), class = "qrshrink_argument_error")
})

test_that("vcov and confint give the adjusted covariance and intervals, or the plain ones", {
  # The adjusted draws must have the sandwich covariance exactly (the affine map's defining
  # property) and keep the posterior mean; intervals, vcov and summary must read one set of
  # draws. A map that used the wrong square root, a wrong centre or the plain draws fails here.
  b <- matrix(single$draws[[1]], ncol = p, dimnames = list(NULL, colnames(single$x)))
  sandwich <- qrshrink:::native_adjusted_cov(b, single$x, single$y, 0.5, 1 / as.vector(single$sigma[[1]]))
  adj <- qrshrink:::coefficient_draws(single, 1, TRUE)
  expect_equal(cov(adj), sandwich, ignore_attr = TRUE, tolerance = 1e-8)
  expect_equal(colMeans(adj), colMeans(b), tolerance = 1e-10)
  expect_equal(vcov(single), sandwich, ignore_attr = TRUE)
  expect_equal(vcov(single, adjusted = FALSE), cov(b), ignore_attr = TRUE)
  expect_identical(rownames(vcov(single)), colnames(single$x))
  ci <- confint(single, level = 0.9)
  expect_equal(unname(ci), unname(t(apply(adj, 2, quantile, c(0.05, 0.95)))))
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(confint(single, prob = 0.9), ci)
  plain <- confint(single, level = 0.9, adjusted = FALSE)
  expect_equal(unname(plain), unname(t(apply(b, 2, quantile, c(0.05, 0.95)))))
  s <- suppressWarnings(summary(single, prob = 0.9))$coefficients[[1]]
  expect_equal(unname(ci), unname(cbind(s$lower, s$upper)))
  expect_identical(rownames(confint(multi, "x1")), c("x1[tau=0.25]", "x1[tau=0.75]"))
  expect_identical(rownames(confint(multi, 2, tau = 0.75)), "x1")
  expect_error(vcov(multi), class = "qrshrink_argument_error")
  expect_error(confint(single, level = 0.9, prob = 0.9), class = "qrshrink_argument_error")
  # A binary fit shows the plain posterior and refuses an adjustment it does not have.
  bb <- matrix(binary$draws[[1]], ncol = 3)
  expect_equal(unname(confint(binary)), unname(t(apply(bb, 2, quantile, c(0.025, 0.975)))))
  expect_error(confint(binary, adjusted = TRUE), class = "qrshrink_argument_error")
})

test_that("the adjusted draws do not depend on the covariates' units and are the identity on ALD data", {
  # The principal root of S M is the one map that commutes with rescaling a covariate; a
  # Cholesky factor or a symmetric root taken in the data's units would change the adjusted
  # draws of the other coefficients when one covariate is rescaled. With a sandwich equal to
  # the posterior covariance the map must leave every draw where it is.
  set.seed(3)
  S <- crossprod(matrix(rnorm(40), 10, 4)) / 10
  M <- crossprod(matrix(rnorm(80), 20, 4)) / 20
  A <- qrshrink:::covariance_map(S, S %*% M %*% S)
  expect_equal(A %*% S %*% t(A), S %*% M %*% S, tolerance = 1e-10)
  D <- diag(c(1e4, 1, 1e-3, 7))
  Di <- diag(1 / diag(D))
  A_units <- qrshrink:::covariance_map(D %*% S %*% D, D %*% S %*% M %*% S %*% D)
  expect_equal(A_units, D %*% A %*% Di, tolerance = 1e-8)
  expect_equal(qrshrink:::covariance_map(S, S), diag(4), tolerance = 1e-10)
  # A coefficient without spread keeps its draws; the others still get the sandwich.
  S0 <- S
  S0[2, ] <- S0[, 2] <- 0
  T0 <- S0 %*% M %*% S0
  A0 <- qrshrink:::covariance_map(S0, T0)
  expect_equal(A0[2, ], c(0, 1, 0, 0))
  expect_equal(A0 %*% S0 %*% t(A0), T0, tolerance = 1e-10)
  # Its p x p work is estimated first: refused above the memory limit, naming the way round.
  fresh <- qrshrink(y ~ x1 + x2, data = d, iter = 100, chains = 1, seed = 2)
  old <- options(qrshrink.max_memory_gb = 1e-9)
  on.exit(options(old), add = TRUE)
  expect_error(print(fresh), "adjusted = FALSE", class = "qrshrink_memory_error")
  expect_output(print(fresh, adjusted = FALSE), "credible interval")
})

test_that("binary fits predict the working model's event probability", {
  pr <- predict(binary, type = "response")
  expect_length(pr, nrow(bd))
  expect_true(all(pr > 0 & pr < 1))
  expect_equal(pr, apply(posterior_epred(binary), 2, median), ignore_attr = TRUE)
  # At tau = 0.5 the event is more likely than not exactly where the latent median is positive.
  expect_identical(unname(pr > 0.5), unname(predict(binary) > 0))
  expect_error(predict(single, type = "response"), "quantile")
})

test_that("the help pages render markdown and document every summary column", {
  db <- tools::Rd_db("qrshrink")
  text <- vapply(db, function(rd) paste(capture.output(tools::Rd2txt(rd, options = list(underline_titles = FALSE))),
                                        collapse = "\n"), "")
  # Raw markdown left in the rendered text: link brackets or backticks.
  expect_false(any(grepl("\\[stats::|\\]\\(|`", text)), label = paste(names(text)[grepl("\\[stats::|`", text)], collapse = ", "))
  help_summary <- text[["summary.qrshrink.Rd"]]
  columns <- unique(c(names(suppressWarnings(summary(single))$coefficients[[1]]),
                      names(suppressWarnings(summary(binary))$coefficients[[1]]), "shrinkage", "zero_share"))
  for (col in columns) expect_match(help_summary, col, fixed = TRUE, label = col)
  expect_match(help_summary, "negative")
  expect_match(text[["qrshrink-predictive.Rd"]], "working likelihood")
})

test_that("print is compact and computes the diagnostics once; summary keeps the full table", {
  five <- qrshrink(y ~ x1, data = d, tau = c(0.1, 0.25, 0.5, 0.75, 0.9), iter = 200, chains = 2,
                   seed = 5)
  seen <- new.env()
  seen$calls <- 0
  suppressMessages(trace("draw_diagnostics", bquote(assign("calls", get("calls", .(seen)) + 1, .(seen))),
                         print = FALSE, where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("draw_diagnostics", where = asNamespace("qrshrink"))), add = TRUE)
  out <- capture.output(expect_no_warning(print(five)))
  capture.output(print(five), suppressWarnings(summary(five)))
  expect_identical(seen$calls, 1)
  expect_lte(length(out), 10)
  expect_true(any(grepl("^Diagnostics: largest Rhat", out)))
  expect_true(any(grepl("[95% adjusted interval]", out, fixed = TRUE)))
  expect_true(any(grepl("[95% credible interval]", capture.output(print(five, adjusted = FALSE)),
                        fixed = TRUE)))
  expect_true(any(grepl("[95% credible interval]", capture.output(print(binary)), fixed = TRUE)))
  # No number padded to the widest in its column.
  expect_false(any(grepl("\\.[0-9]*0000\\b", out)))
  full <- capture.output(suppressWarnings(print(summary(five))))
  expect_gt(length(full), length(out))
  expect_true(any(grepl("ess_bulk", full)))
})

test_that("plot takes graphical arguments, honours tau, pars and which, and states its band", {
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file, width = 800, height = 600)
  on.exit({grDevices::dev.off(); unlink(png_file)}, add = TRUE)
  usr_after <- function(...) {
    plot(...)
    graphics::par("usr")
  }
  # main, xlab, ylab and ylim replace the defaults instead of clashing with them.
  u <- usr_after(multi, pars = "x1", main = "slope", xlab = "level", ylab = "b", ylim = c(-5, 5))
  expect_equal(u[3:4], c(-5, 5) + c(-1, 1) * 0.4)
  # The default band is the summary's 95% interval, the adjusted one its adjusted interval,
  # and the y-axis spans the band alone, without a forced 0.
  for (adjusted in c(FALSE, TRUE)) {
    u <- usr_after(multi, pars = "x1", rq = FALSE, adjusted = adjusted)
    ci <- confint(multi, "x1", adjusted = adjusted)
    expect_equal(u[3:4], range(ci) + c(-1, 1) * 0.04 * diff(range(ci)))
  }
  expect_gt(u[3], 0)
  u <- usr_after(multi, which = 2, tau = 0.25, type = "trace")
  r <- range(multi$draws[[1]][, , "x1"])
  expect_equal(u[3:4], r + c(-1, 1) * 0.04 * diff(r))
  seen <- new.env()
  seen$labels <- character()
  suppressMessages(trace("legend", bquote(assign("labels", c(get("labels", .(seen)), legend), .(seen))),
                         print = FALSE, where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("legend", where = asNamespace("qrshrink"))), add = TRUE)
  plot(multi, pars = "x1")
  plot(multi, pars = "x1", prob = 0.8, adjusted = FALSE)
  expect_true("95% adjusted band" %in% seen$labels)
  expect_true("80% credible band" %in% seen$labels)
  if (requireNamespace("quantreg", quietly = TRUE)) expect_true("quantreg::rq" %in% seen$labels)
  seen$panels <- 0
  suppressMessages(trace("polygon", bquote(assign("panels", get("panels", .(seen)) + 1, .(seen))),
                         print = FALSE, where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("polygon", where = asNamespace("qrshrink"))), add = TRUE)
  plot(multi, which = c(1, 3), tau = c(0.25, 0.75))
  expect_identical(seen$panels, 2)
  expect_error(plot(multi, type = "trace", tau = c(0.25, 0.75)), class = "qrshrink_argument_error")
  expect_error(plot(multi, tau = 0.5), class = "qrshrink_argument_error")
})

test_that("in-sample summaries in row blocks equal the one-block result", {
  # The block bookkeeping: the last, partial block and the order of the rows.
  whole <- predict(multi, interval = "credible")
  old <- options(qrshrink.block_doubles = 3 * kept * 2)
  on.exit(options(old), add = TRUE)
  expect_equal(predict(multi, interval = "credible"), whole)
  expect_equal(fitted(multi), whole[, "fit", ])
  expect_equal(qrshrink:::row_blocks(10L, 3L, budget = 12),
               list(1:4, 5:8, 9:10))
})

test_that("the default number of threads is getOption(\"mc.cores\", 1), with a hint once", {
  # As brms and rstan: every core only when asked. A default that took detectCores(), or a
  # hint shown on every fit or when mc.cores is set, fails here.
  expect_identical(formals(qrshrink)$cores, quote(qrshrink_cores()))
  old_opt <- options(mc.cores = 3L)
  old_env <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  on.exit({
    options(old_opt)
    if (is.na(old_env)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else Sys.setenv(`_R_CHECK_LIMIT_CORES_` = old_env)
  }, add = TRUE)
  Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
  expect_identical(qrshrink_cores(), 3L)
  options(mc.cores = 8L)
  Sys.setenv(`_R_CHECK_LIMIT_CORES_` = "TRUE")
  expect_identical(qrshrink_cores(), 2L)
  options(mc.cores = NULL)
  Sys.setenv(`_R_CHECK_LIMIT_CORES_` = "false")
  expect_identical(qrshrink_cores(), 1L)
  skip_if(parallel::detectCores() < 2L)
  rm(list = ls(qrshrink:::hints), envir = qrshrink:::hints)
  expect_message(qrshrink(y ~ x1, data = d, iter = 50, chains = 2, seed = 1), "mc.cores")
  expect_no_message(qrshrink(y ~ x1, data = d, iter = 50, chains = 2, seed = 1))
  rm(list = ls(qrshrink:::hints), envir = qrshrink:::hints)
  expect_no_message(qrshrink(y ~ x1, data = d, iter = 50, chains = 2, seed = 1, cores = 1))
  expect_no_message(qrshrink(y ~ x1, data = d, iter = 50, chains = 1, seed = 1))
  options(mc.cores = 1L)
  expect_no_message(qrshrink(y ~ x1, data = d, iter = 50, chains = 2, seed = 1))
})

test_that("tidy and as.data.frame give one row per term and level", {
  tb <- tidy(multi)
  expect_named(tb, c("term", "tau", "estimate", "std.error", "conf.low", "conf.high", "p_sign",
                     "rhat", "ess_bulk", "ess_tail"))
  expect_identical(tb$term, rep(colnames(multi$x), 2))
  expect_identical(tb$tau, rep(c(0.25, 0.75), each = 3))
  expect_equal(tb$estimate, as.vector(coef(multi)))
  expect_equal(tb[, c("conf.low", "conf.high")], as.data.frame(confint(multi)), ignore_attr = TRUE)
  expect_equal(tidy(multi, adjusted = FALSE)$conf.low, confint(multi, adjusted = FALSE)[, 1],
               ignore_attr = TRUE)
  expect_equal(tidy(multi)$p_sign, as.data.frame(suppressWarnings(summary(multi)))$p_sign)
  df <- as.data.frame(suppressWarnings(summary(multi)))
  expect_identical(names(df)[1:3], c("term", "tau", "mean"))
  expect_identical(nrow(df), 6L)
})

test_that("predict has one documented shape rule", {
  # Rows are observations, the level dimension comes last and is dropped for one level.
  nd <- d[1:4, ]
  shapes <- list(
    list(single, "none", 4L),
    list(single, "credible", c(4L, 3L)),
    list(multi, "none", c(4L, 2L)),
    list(multi, "credible", c(4L, 3L, 2L))
  )
  for (case in shapes) {
    pr <- predict(case[[1]], newdata = nd, interval = case[[2]])
    expect_identical(if (is.null(dim(pr))) length(pr) else dim(pr), case[[3]])
    expect_identical(if (is.null(dim(pr))) names(pr) else dimnames(pr)[[1]], rownames(nd))
  }
})

test_that("mistakes no longer pass silently", {
  named <- function(expr, argument) {
    err <- tryCatch(expr, qrshrink_argument_error = function(e) e)
    expect_s3_class(err, "qrshrink_argument_error")
    expect_identical(err$argument, argument)
    err
  }
  expect_match(conditionMessage(named(summary(single, probs = 0.9), "probs")), "`prob`")
  expect_match(conditionMessage(named(predict(single, new_data = d[1:3, ]), "new_data")), "`newdata`")
  named(coef(single, tau = 0.5), "tau")
  named(fitted(single, type = "x"), "type")
  named(print(single, digts = 2), "digts")
  # deviance is rq's objective at the posterior median fit; df.residual says why it is undefined.
  expect_equal(deviance(multi), c(sum(residuals(multi)[, 1] * (0.25 - (residuals(multi)[, 1] < 0))),
                                  sum(residuals(multi)[, 2] * (0.75 - (residuals(multi)[, 2] < 0)))),
               ignore_attr = TRUE)
  expect_error(df.residual(single), "p_loo")
  expect_error(deviance(binary), "binary")
  expect_identical(model.matrix(single), single$x)
  # na.exclude pads, NA in newdata gives an NA row.
  holes <- d
  holes$x1[c(2, 7)] <- NA
  ex <- qrshrink(y ~ x1, data = holes, na.action = na.exclude, tau = c(0.3, 0.6), iter = 200,
                 chains = 1, seed = 1)
  expect_identical(dim(fitted(ex)), c(nrow(d), 2L))
  expect_true(all(is.na(fitted(ex)[c(2, 7), ])))
  expect_false(anyNA(fitted(ex)[-c(2, 7), ]))
  expect_identical(dim(residuals(ex)), c(nrow(d), 2L))
  expect_identical(dim(predict(ex, interval = "credible")), c(nrow(d), 3L, 2L))
  pn <- predict(ex, newdata = holes[1:3, ], interval = "credible")
  expect_true(all(is.na(pn[2, , ])))
  expect_false(anyNA(pn[c(1, 3), , ]))
})

test_that("the flagship examples of the README and the vignette run clean with the defaults", {
  # The README's and vignette's Engel and infert fits, default settings: a default too short
  # for the default prior warns here.
  skip_if_not_installed("quantreg")
  data(engel, package = "quantreg")
  engel_fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.25, 0.5, 0.75, 0.9), seed = 1)
  expect_no_warning(summary(engel_fit))
  infert_fit <- qrshrink(case ~ age + parity + induced + spontaneous, data = infert,
                         family = "binary", seed = 2)
  expect_no_warning(summary(infert_fit))
})
