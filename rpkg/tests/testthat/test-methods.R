# Every method on a single-level and a multi-level fit, for both families.

d <- simulated_continuous(80)
single <- qrshrink(y ~ x1 + x2 + g, data = d, tau = 0.5, iter = 300, chains = 2, seed = 1)
multi <- qrshrink(y ~ x1 + x2 + g, data = d, tau = c(0.75, 0.25, 0.5, 0.25), iter = 300,
                  chains = 2, seed = 1)
p <- ncol(single$x)

test_that("tau is sorted, de-duplicated and spelled one way in every label", {
  expect_identical(multi$tau, c(0.25, 0.5, 0.75))
  labels <- c("tau=0.25", "tau=0.5", "tau=0.75")
  # The level fitted alone and within several levels are the same chains.
  expect_identical(multi$draws[["tau=0.5"]], single$draws[[1]])
  s <- suppressWarnings(summary(multi))
  spelled <- list(colnames(coef(multi)), names(multi$draws), names(multi$sigma),
                  names(multi$prior_draws), names(s$coefficients), dimnames(predict(multi, interval = "credible"))[[3]],
                  colnames(fitted(multi)), names(deviance(multi)), names(sigma(multi)),
                  sub("^.*\\[(.*)\\]$", "\\1", grep("^x1\\[", variables(multi), value = TRUE)),
                  sub("^x1\\[(.*)\\]$", "\\1", rownames(confint(multi, "x1"))))
  for (v in spelled) expect_identical(v, labels)
  out <- capture.output(print(multi), print(s), print(prior_summary(multi)))
  expect_match(conditionMessage(tryCatch(vcov(multi), error = identity)), "(0.25, 0.5, 0.75)",
               fixed = TRUE)
  expect_true(all(vapply(labels, function(l) any(grepl(l, out, fixed = TRUE)), TRUE)))
  expect_false(any(grepl("tau= |tau = [0-9]", out)))
  expect_identical(unique(tidy(multi)$tau), c(0.25, 0.5, 0.75))
})

test_that("the design is lm's: factors, interactions, subset and na.action", {
  formula <- y ~ x1 * g + poly(x2, 2)
  fit <- qrshrink(formula, data = d, iter = 100, chains = 1, seed = 1)
  expect_identical(colnames(fit$x), names(coef(lm(formula, data = d))))
  expect_identical(fit$xlevels, list(g = levels(d$g)))
  sub <- qrshrink(y ~ x1, data = d, subset = g != "lo", iter = 100, chains = 1, seed = 1)
  expect_identical(nobs(sub), sum(d$g != "lo"))
  holes <- d
  holes$x1[c(2, 7)] <- NA
  omitted <- qrshrink(y ~ x1, data = holes, na.action = na.omit, iter = 100, chains = 1, seed = 1)
  expect_identical(nobs(omitted), nrow(d) - 2L)
  expect_identical(unname(c(omitted$na.action)), c(2L, 7L))
})

test_that("coef, fitted and residuals agree with the draws", {
  expect_identical(names(coef(single)), colnames(single$x))
  expect_equal(coef(single, adjusted = FALSE), apply(matrix(single$draws[[1]], ncol = p), 2, median),
               ignore_attr = TRUE)
  expect_equal(coef(single), apply(qrshrink:::coefficient_draws(single, 1, TRUE), 2, median))
  expect_equal(dim(coef(multi)), c(p, 3L))
  expect_length(fitted(single), nrow(d))
  expect_equal(dim(fitted(multi)), c(nrow(d), 3L))
  expect_equal(residuals(single), d$y - fitted(single))
  expect_equal(residuals(multi), d$y - fitted(multi))
  expect_identical(nobs(single), nrow(d))
})

test_that("summary reports intervals, the selection readout of its prior, and diagnostics", {
  s <- suppressWarnings(summary(multi, prob = 0.8))
  expect_length(s$coefficients, 3)
  tb <- s$coefficients[[2]]
  expect_named(tb, c("mean", "median", "sd", "lower", "upper", "p_sign", "sd_ratio",
                     "prior_shift", "rhat", "ess_bulk", "ess_tail"))
  expect_true(all(tb$lower <= tb$median & tb$median <= tb$upper))
  # The sign probability is the share of the adjusted draws on the side of the median, so 1
  # for the slope of x1 (2, many sds from 0) and never below one half: the same draws as the
  # interval beside it.
  b <- qrshrink:::coefficient_draws(multi, 2, TRUE)
  expect_equal(tb$upper, apply(b, 2, quantile, 0.9), ignore_attr = TRUE)
  expect_equal(tb$p_sign, colMeans(sign(b) == rep(sign(apply(b, 2, median)), each = nrow(b))),
               ignore_attr = TRUE)
  expect_identical(tb["x1", "p_sign"], 1)
  # Exact zeros come only from the routines' prior steps; the horseshoe reports its shrinkage
  # factor, in (0, 1), and none for the unpenalised intercept.
  routines <- qrshrink(y ~ x1 + x2 + g, data = d, iter = 300, chains = 2, seed = 1,
                       sampler = "routines")
  zs <- suppressWarnings(summary(routines))$coefficients[[1]]$zero_share
  expect_true(all(zs >= 0 & zs <= 1))
  hs <- qrshrink(y ~ x1 + x2 + g, data = d, iter = 300, chains = 2, seed = 1,
                 prior = qrshrink_prior("horseshoe"))
  ht <- suppressWarnings(summary(hs))$coefficients[[1]]
  expect_false("zero_share" %in% names(ht))
  expect_true(is.na(ht["(Intercept)", "shrinkage"]))
  expect_true(all(ht$shrinkage[-1] > 0 & ht$shrinkage[-1] < 1))
  # A strong slope is left nearly alone, so it is shrunk less than the weakest coefficient.
  expect_lt(ht["x1", "shrinkage"], max(ht$shrinkage[-1]))
  out <- capture.output(print(s))
  expect_true(any(grepl("tau=0.75", out)))
  expect_true(any(grepl("l-80%", out)))
  expect_true(any(grepl("Intervals: 80%, sandwich-adjusted", out)))
  plain <- suppressWarnings(summary(multi, prob = 0.8, adjusted = FALSE))
  expect_false(plain$adjusted)
  b_plain <- matrix(multi$draws[[2]], ncol = p)
  expect_equal(plain$coefficients[[2]]$lower, apply(b_plain, 2, quantile, 0.1), ignore_attr = TRUE)
  expect_equal(plain$coefficients[[2]]$p_sign,
               colMeans(sign(b_plain) == rep(sign(apply(b_plain, 2, median)), each = nrow(b_plain))),
               ignore_attr = TRUE)
  expect_true(any(grepl("plain posterior", capture.output(print(plain)))))
  expect_true(any(grepl("acceptance statistic by chain",
                        capture.output(print(suppressWarnings(summary(routines)))))))
})

test_that("summary warns, saying what to do, when the chains have not mixed", {
  short <- qrshrink(y ~ x1 + x2 + g, data = d, iter = 40, chains = 2, seed = 3)
  expect_warning(summary(short), "run more\\s+iterations")
})

test_that("the adjusted draws come from the one sandwich with the recorded sigma draws", {
  # An R-side sandwich, a sigma estimated from the check loss, or the scale passed where the
  # sandwich takes the precision would not see these arguments.
  fresh <- qrshrink(y ~ x1 + x2 + g, data = d, tau = 0.5, iter = 300, chains = 2, seed = 1)
  seen <- new.env()
  suppressMessages(trace("native_adjusted_cov", bquote(assign("sigma", sigma, .(seen))),
                         print = FALSE, where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("native_adjusted_cov", where = asNamespace("qrshrink"))),
          add = TRUE)
  tb <- suppressWarnings(summary(fresh))$coefficients[[1]]
  expect_identical(seen$sigma, 1 / as.vector(fresh$sigma[[1]]))
  v <- qrshrink:::native_adjusted_cov(matrix(fresh$draws[[1]], ncol = p), fresh$x, fresh$y, 0.5,
                                      1 / as.vector(fresh$sigma[[1]]))
  expect_equal(tb$sd, sqrt(diag(v)), ignore_attr = TRUE, tolerance = 1e-8)
})

test_that("predict gives the conditional quantile, keeps factor levels, and rearranges", {
  nd <- data.frame(x1 = c(0, 1), x2 = c(1, 2), g = factor(c("hi", "lo"), levels = c("hi", "lo")))
  pr <- predict(single, newdata = nd, interval = "credible", prob = 0.9)
  expect_equal(dim(pr), c(2L, 3L))
  expect_true(all(pr[, "lwr"] <= pr[, "fit"] & pr[, "fit"] <= pr[, "upr"]))
  x_new <- model.matrix(~ x1 + x2 + g, transform(nd, g = factor(g, levels = levels(d$g))))
  q_adj <- x_new %*% t(qrshrink:::coefficient_draws(single, 1, TRUE))
  expect_equal(unname(pr), unname(t(apply(q_adj, 1, quantile, c(0.5, 0.05, 0.95)))))
  plain <- predict(single, newdata = nd, interval = "credible", prob = 0.9, adjusted = FALSE)
  expect_equal(plain[, "fit"], apply(x_new %*% t(matrix(single$draws[[1]], ncol = p)), 1, median),
               ignore_attr = TRUE)
  pm <- predict(multi, newdata = nd)
  expect_equal(dim(pm), c(2L, 3L))
  expect_equal(dim(predict(multi, newdata = nd, interval = "credible")), c(2L, 3L, 3L))
  # Rearranged curves never cross.
  wide <- predict(multi, newdata = d, rearrange = TRUE, interval = "credible")
  expect_true(all(apply(wide[, "fit", ], 1, function(r) all(diff(r) >= 0))))
  expect_true(all(apply(wide[, "lwr", ], 1, function(r) all(diff(r) >= 0))))
  expect_error(predict(single, newdata = data.frame(x1 = 0, x2 = 1, g = "new")), "newdata")
})

test_that("binary predictions come back in the response's own coding", {
  bd <- simulated_binary(150, c(0, 1.5, -1), 0.5, seed = 2)
  bd$yes <- factor(ifelse(bd$y == 1, "yes", "no"), levels = c("no", "yes"))
  bd$flag <- bd$y == 1
  for (coding in list(list("y", "numeric"), list("yes", "factor"), list("flag", "logical"))) {
    fit <- qrshrink(stats::reformulate(c("x1", "x2"), coding[[1]]), data = bd, family = "binary",
                    tau = c(0.4, 0.6), iter = 300, chains = 1, seed = 2)
    cls <- predict(fit, type = "class")
    expect_s3_class(cls, "data.frame")
    expect_true(is(cls[[1]], coding[[2]]))
    latent <- predict(fit)
    expect_identical(as.vector(cls[[1]] == bd[[coding[[1]]]][1]) ,
                     as.vector((latent[, 1] > 0) == (bd$y[1] == 1)))
    expect_equal(residuals(fit), bd$y - (fitted(fit) > 0))
  }
  one <- qrshrink(yes ~ x1 + x2, data = bd, family = "binary", iter = 300, chains = 1, seed = 2)
  expect_identical(levels(predict(one, type = "class")), c("no", "yes"))
  plain <- suppressWarnings(summary(one))
  expect_false(plain$adjusted)
  expect_false("prior_shift" %in% names(plain$coefficients[[1]]))
  expect_equal(plain$coefficients[[1]]$lower,
               apply(matrix(one$draws[[1]], ncol = 3), 2, quantile, 0.025), ignore_attr = TRUE)
})

test_that("draws convert to posterior and coda objects with labelled variables", {
  a <- as_draws_array(single)
  expect_s3_class(a, "draws_array")
  # The coefficients, then the likelihood precision the calibrated sampler draws.
  expect_identical(posterior::variables(a), c(colnames(single$x), "sigma"))
  expect_identical(unname(as.vector(a[, , "sigma"])), as.vector(single$sigma[[1]]))
  expect_identical(posterior::niterations(a), 150L)
  am <- as_draws_array(multi)
  expect_identical(posterior::nvariables(am), 3L * (p + 1L))
  expect_true("x1[tau=0.75]" %in% posterior::variables(am))
  expect_identical(unname(as.vector(as_draws_array(multi, adjusted = FALSE)[, , "x1[tau=0.75]"])),
                   as.vector(multi$draws[[3]][, , "x1"]))
  m <- as.mcmc.list(multi)
  expect_s3_class(m, "mcmc.list")
  expect_length(m, 2)
  expect_identical(coda::varnames(m), posterior::variables(am))
})

test_that("plots render to a PNG file", {
  for (case in list(list(multi, "auto"), list(single, "auto"), list(single, "trace"),
                    list(multi, "density"))) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 800, height = 600)
    plot(case[[1]], type = case[[2]])
    grDevices::dev.off()
    expect_gt(file.size(file), 5000)
    expect_identical(readBin(file, "raw", 8), as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
    unlink(file)
  }
})
