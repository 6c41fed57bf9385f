# Failures inside a fit: memory is released, R's own condition arrives, and no non-finite
# result is returned as a fit.

d <- simulated_continuous(60)

rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("^VmRSS:\\s*(\\d+).*", "\\1", grep("^VmRSS:", status, value = TRUE))) / 1024
}

test_that("a fit that fails while its draws are copied to R leaves no memory behind", {
  # Each attempt records about 41 MB of native series (two chains of 60000 sweeps, 20
  # coefficients); the copy fails after the first chain, so the second chain's native series
  # are live when R's error jumps. Kept storage would add at least 20 MB per attempt, 80 MB
  # over the four measured ones; a released run leaves only allocator noise.
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists("/proc/self/status"))
  set.seed(5)
  wide <- as.data.frame(matrix(rnorm(60 * 19), 60))
  wide$y <- rnorm(60)
  old <- options(qrshrink.fail_copy_after = 1L)
  on.exit(options(old))
  attempt <- function() {
    err <- tryCatch(qrshrink(y ~ ., data = wide, iter = 60000, warmup = 59000, chains = 2,
                             cores = 1, seed = 1),
                    error = function(e) e)
    expect_match(conditionMessage(err), "cannot allocate the draws of job 2")
    invisible(gc())
    rss_mb()
  }
  first <- attempt()
  later <- vapply(1:4, function(i) attempt(), numeric(1))
  expect_lt(max(later) - first, 30)
  options(old)
  # The package still fits afterwards.
  expect_length(coef(qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 1)), 2)
})

test_that("a time limit reaches an error handler with R's own condition, an interrupt stays one", {
  # A glue that turns every jump out of its interrupt check into an interrupt gives
  # "interrupt" for the time limit; one that swallows the jump never stops. (Long runs, little
  # storage: thin = 1000.)
  for (cores in c(1, 2)) {
    res <- tryCatch({
      setTimeLimit(elapsed = 1, transient = TRUE)
      qrshrink(y ~ x1 + x2, data = d, iter = 5e6, thin = 1000, chains = 2, cores = cores,
               seed = 1)
    }, error = function(e) e, interrupt = function(e) "interrupt")
    setTimeLimit(elapsed = Inf)
    expect_s3_class(res, "error")
    expect_match(conditionMessage(res), "time limit")
    old <- options(qrshrink.interrupt_after = 2L)
    res <- tryCatch(qrshrink(y ~ x1, data = d, iter = 5e6, thin = 1000, chains = 2,
                             cores = cores, seed = 1),
                    error = function(e) "error", interrupt = function(e) "interrupt")
    options(old)
    expect_identical(res, "interrupt")
  }
  expect_length(coef(qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 1)), 2)
})

test_that("an error inside the glue becomes an R error and leaves R usable", {
  # A C++ exception that left the .Call entry would abort the process.
  good <- qrshrink:::run_config(model.matrix(~ x1, d), d$y, family = "continuous", tau = 0.5,
                                chains = 1L, seed = 1L, iter = 50L, warmup = 0L, thin = 1L,
                                prior = qrshrink_prior(), sampler = "calibrated",
                                algorithm = "coordinate", unpenalised = c(TRUE, FALSE),
                                threads = 1L, progress = FALSE)
  for (broken in list(within(good, rm(iter)), within(good, iter <- 50),
                      within(good, sampler <- "gibbs"),
                      within(good, unpenalised <- TRUE))) {
    expect_error(qrshrink:::run_native(broken), "configuration|sampler")
  }
  expect_identical(qrshrink:::run_native(good)[[1]]$status, "completed")
})

test_that("extreme but legal units fit on the standardised scale, or are refused", {
  # Powers of two rescale the standardised data exactly, so the draws must be the base fit's
  # times the factor; sds that overflow (1e160), underflow (1e-170) or whose squares overflow
  # (1e200) gave NA, +-Inf or an exact 0 before.
  fit <- function(data, ...) {
    qrshrink(y ~ x1, data = data, iter = 400, chains = 2, seed = 6, ...)
  }
  base <- fit(d)
  wild <- "squares are outside double precision"
  cases <- list(
    list(y = 2^532, x = 1, warn = wild),        # about 1.4e160
    list(y = 1, x = 2^-565, warn = wild),       # about 1.7e-170
    list(y = 1, x = 2^664, warn = wild),        # about 1.2e200
    list(y = 2^-40, x = 2^40, warn = NA)
  )
  for (case in cases) {
    scaled <- transform(d, y = y * case$y, x1 = x1 * case$x)
    expect_warning(f <- fit(scaled), case$warn)
    expect_identical(f$draws[[1]][, , "x1"], base$draws[[1]][, , "x1"] * (case$y / case$x))
    expect_identical(f$draws[[1]][, , "(Intercept)"], base$draws[[1]][, , "(Intercept)"] * case$y)
    expect_identical(f$sigma[[1]], base$sigma[[1]] * case$y)
  }
  # The issue's own factors: finite, and the same answer up to Monte Carlo error.
  sd_base <- apply(base$draws[[1]], 3, sd)
  for (case in list(c(y = 1e160, x = 1), c(y = 1, x = 1e-170), c(y = 1, x = 1e200))) {
    scaled <- transform(d, y = y * case[["y"]], x1 = x1 * case[["x"]])
    f <- suppressWarnings(fit(scaled))
    expect_true(all(is.finite(f$draws[[1]])))
    back <- coef(f) / c(case[["y"]], case[["y"]] / case[["x"]])
    expect_true(all(abs(back - coef(base)) < 0.5 * sd_base), label = paste(case, collapse = " "))
  }
  # A slope of order 1e400 cannot be represented: refused, not returned as Inf.
  err <- tryCatch(fit(transform(d, y = y * 1e100, x1 = x1 * 1e-300)), error = function(e) e)
  expect_s3_class(err, "qrshrink_numerical_error")
  expect_match(conditionMessage(err), "'x1'.*outside double precision")
  # One observation, intercept only: its scale is its magnitude, and the posterior median sits
  # at the observation.
  # (Its marginal is proportional to (1 + rho(r))^-2: the median's Monte Carlo sd is about
  # 2 / sqrt(ess) |y|, under 0.1 |y| here.)
  one <- qrshrink(y ~ 1, data = d[1, , drop = FALSE], iter = 4000, chains = 2, seed = 3)
  expect_true(all(is.finite(one$draws[[1]])))
  # The plain posterior's median: with one observation the sandwich behind the adjusted draws
  # has no residual spread to estimate, and their median lands anywhere (measured from -8372
  # to 359 over seeds 3 to 6 and two priors, against 1.92).
  expect_lt(abs(coef(one, adjusted = FALSE) - d$y[1]), 0.5 * abs(d$y[1]))
  expect_s3_class(suppressWarnings(summary(one)), "summary.qrshrink")
})

test_that("the memory cap counts every copy, refuses before allocating and names the option", {
  # 25 chains x 2000 recorded sweeps: counted as the draws of beta, s, omega and two
  # hyper-parameters alone (the old cap) they are 6.8 MB, under the 8 MB cap; with every copy
  # (R's copy of the series, the fit's arrays, the design) about 16 MB.
  old <- options(qrshrink.max_memory_gb = 8 / 1024)
  on.exit(options(old))
  big <- function(chains) qrshrink(y ~ x1 + x2 + g, data = d, iter = 2000, chains = chains, seed = 1)
  suppressMessages(trace("run_native", quote(stop("native code reached")), print = FALSE,
                         where = asNamespace("qrshrink")))
  err <- tryCatch(big(25), qrshrink_argument_error = function(e) e)
  suppressMessages(untrace("run_native", where = asNamespace("qrshrink")))
  expect_match(conditionMessage(err), "estimated 0.0[0-9]+ GB .*qrshrink.max_memory_gb")
  expect_length(big(4)$draws, 1)
})

test_that("the peak memory of a fit stays within its estimate", {
  # The peak resident set of a fresh R process during a fit, against the estimate, with and
  # without a warm-up (whose rows are recorded natively but never copied to R). Measured: 56
  # and 106 MB against estimates of 78 and 131 MB. Counting the native draws alone (26 MB), or
  # them and one copy (39 and 52 MB), misses the peak, so an estimate that forgot copies fails.
  # A fresh process, because a heap that already holds freed pages hides the growth.
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists("/proc/self/clear_refs") && file.exists("/proc/self/status"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    'library(qrshrink)',
    'mb <- function(field) { s <- readLines("/proc/self/status")',
    '  as.numeric(sub("^\\\\w+:\\\\s*(\\\\d+).*", "\\\\1", grep(paste0("^", field, ":"), s, value = TRUE))) / 1024 }',
    'set.seed(8); wide <- as.data.frame(matrix(rnorm(200 * 19), 200)); wide$y <- rnorm(200)',
    'w <- as.numeric(commandArgs(TRUE)[1]); invisible(gc()); writeLines("5", "/proc/self/clear_refs")',
    'start <- mb("VmRSS")',
    'fit <- qrshrink(y ~ ., data = wide, iter = 40000, warmup = w, chains = 2, cores = 1, seed = 2)',
    'cat(mb("VmHWM") - start, "\\n")'
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  for (warmup in c(20000, 0)) {
    out <- suppressWarnings(system2(rscript, c("--vanilla", script, warmup), stdout = TRUE,
                                    stderr = TRUE, env = env))
    grown <- as.numeric(utils::tail(out, 1))
    skip_if(is.na(grown), paste(out, collapse = "\n"))
    parts <- 1024 * qrshrink:::memory_estimate_gb(200, 20, 1, 2, 40000, warmup, 1,
                                                  "continuous", "calibrated", qrshrink_prior())
    expect_gt(grown, parts[["native"]] + parts[["r_copy"]])
    expect_lt(grown, sum(parts))
  }
})
