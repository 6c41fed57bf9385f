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

test_that("progress feeds one display of counts that only grow, and progress = FALSE is silent", {
  # The observer used to print a line per tenth per chain per level (40 lines here); now it
  # hands the sweeps done by every job to one display of the total. One thread runs the four
  # jobs one after another, so the phase of the running job flips from sampling back to
  # warm-up three times: the display shows warm-up done of all jobs instead, which only grows,
  # and an ETA from the rate so far once there is one.
  seen <- new.env()
  seen$calls <- list()
  suppressMessages(trace("progress_update",
                         exit = bquote(assign("calls", c(get("calls", .(seen)),
                                                         list(list(done = done, id = progress_state$id,
                                                                   warmup = progress_state$warmup_done,
                                                                   pct = progress_state$warmup_pct,
                                                                   eta = progress_state$eta))), .(seen))),
                         print = FALSE, where = asNamespace("qrshrink")))
  on.exit(suppressMessages(untrace("progress_update", where = asNamespace("qrshrink"))), add = TRUE)
  lines <- capture.output(type = "message",
                          invisible(qrshrink(y ~ x1, data = d, tau = c(0.3, 0.7), iter = 2000,
                                             chains = 2, seed = 1, cores = 1, progress = TRUE)))
  expect_false(any(grepl("^Chain [0-9]+:", lines)))
  calls <- seen$calls
  expect_gte(length(calls), 4 * 2000 / 50)
  expect_true(all(vapply(calls, function(k) length(k$done) == 4L && !is.null(k$id), TRUE)))
  done <- vapply(calls, function(k) sum(k$done), 0)
  expect_true(all(diff(done) >= 0))
  expect_identical(max(done), 8000)
  warmup <- vapply(calls, function(k) k$warmup, 0)
  expect_true(all(diff(warmup) >= 0))
  expect_identical(max(warmup), 4000)
  expect_identical(calls[[length(calls)]]$pct, 100)
  eta <- vapply(calls, function(k) k$eta, "")
  expect_true(all(grepl("^([0-9]+s|[0-9]+m [0-9]{2}s|[0-9]+h [0-9]{2}m)$", eta[done > 0])))
  expect_identical(qrshrink:::progress_state$id, NULL)
  expect_identical(qrshrink:::eta_text(100, 400, 10), "30s")
  expect_identical(qrshrink:::eta_text(10, 1000, 10), "16m 30s")
  expect_identical(qrshrink:::eta_text(0, 1000, 10), "?")
  seen$calls <- list()
  quiet <- capture.output(type = "message",
                          invisible(qrshrink(y ~ x1, data = d, iter = 400, chains = 2, seed = 1,
                                             progress = FALSE)))
  expect_length(quiet, 0)
  expect_length(seen$calls, 0)
})

test_that("an interrupted run's last progress line says where it stopped, in whole numbers", {
  # It said "sampled 400000 sweeps" (the total) after an interrupt, and printed totals as 4e+05.
  old <- options(cli.progress_show_after = 0, qrshrink.interrupt_after = 3L)
  on.exit(options(old), add = TRUE)
  lines <- capture.output(type = "message", res <- tryCatch(
    qrshrink(y ~ x1, data = d, iter = 200000, chains = 2, cores = 1, seed = 1, progress = TRUE),
    interrupt = function(e) "interrupted"))
  expect_identical(res, "interrupted")
  last <- tail(lines[nzchar(lines)], 1)
  expect_match(last, "stopped after [0-9,]+ of 400,000 sweeps")
  expect_false(any(grepl("e\\+0|sampled", lines)))
  expect_true(all(nchar(lines) <= 80))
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
