# Progress lines and interrupts go through the runner's observer on R's own thread.

d <- simulated_continuous(60)

interrupted_fit <- function(after, cores) {
  old <- options(qrshrink.interrupt_after = after)
  on.exit(options(old))
  tryCatch(qrshrink(y ~ x1 + x2, data = d, iter = 200000, chains = 2, cores = cores, seed = 1),
           interrupt = function(e) "interrupted")
}

test_that("an interrupt stops the run promptly and leaves R usable", {
  # Without the stop the 200000-sweep chains would run for minutes; a longjmp through the
  # runner would leave its threads running or crash the next call.
  for (cores in c(1, 2)) {
    before <- qrshrink(y ~ x1, data = d, iter = 200, chains = 2, seed = 3, cores = cores)
    started <- Sys.time()
    expect_identical(interrupted_fit(after = 3, cores = cores), "interrupted")
    expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 20)
    after <- qrshrink(y ~ x1, data = d, iter = 200, chains = 2, seed = 3, cores = cores)
    expect_identical(after$draws, before$draws)
  }
})

test_that("progress lines name the chain and count its sweeps, and progress = FALSE is silent", {
  lines <- capture.output(type = "message",
                          invisible(qrshrink(y ~ x1, data = d, iter = 400, chains = 2, seed = 1,
                                             progress = TRUE)))
  expect_true("Chain 1: 400 / 400 [100%]" %in% lines)
  expect_true("Chain 2: 200 / 400 [50%]" %in% lines)
  quiet <- capture.output(type = "message",
                          invisible(qrshrink(y ~ x1, data = d, iter = 400, chains = 2, seed = 1,
                                             progress = FALSE)))
  expect_length(quiet, 0)
})

test_that("a real SIGINT during sampling raises R's interrupt condition", {
  # The path a user's Ctrl-C takes: R's signal handler marks the interrupt pending and the
  # observer finds it through R_CheckUserInterrupt on R's own thread.
  skip_on_os("windows")
  skip_if(Sys.which("kill") == "" && !file.exists("/bin/kill"))
  for (cores in c(1, 2)) {
    system(sprintf("(sleep 1; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
    started <- Sys.time()
    result <- tryCatch(qrshrink(y ~ x1 + x2, data = d, iter = 2e6, thin = 100, chains = 2,
                                cores = cores, seed = 1),
                       interrupt = function(e) "interrupted")
    expect_identical(result, "interrupted")
    expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 20)
  }
  expect_length(coef(qrshrink(y ~ x1, data = d, iter = 100, chains = 1, seed = 1)), 2)
})
