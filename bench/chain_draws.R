# Helpers shared by the R benchmarks: simulated designs, the C++ chain runner (bench/chain_draws)
# on a standardised problem, and convergence summaries of its draws (posterior::rhat and
# posterior::ess_bulk per coefficient).

# Value of --name=VALUE among the script's arguments, or `default`.
bench_option <- function(name, default = NULL) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}

# Intercept plus p - 1 covariates, independent or AR(rho) across columns; coefficients
# 1, then 1, -0.5, 0, 0 repeated; noise whose tau-quantile is 0.
simulate_design <- function(n, p, tau, rho = 0, seed = 20261222L) {
  set.seed(seed + n + p)
  z <- matrix(rnorm(n * (p - 1)), n)
  if (rho != 0 && p > 2) {
    for (j in 2:(p - 1)) z[, j] <- rho * z[, j - 1] + sqrt(1 - rho^2) * z[, j]
  }
  x <- cbind(1, z)
  beta <- c(1, rep(c(1, -0.5, 0, 0), length.out = p - 1))
  y <- drop(x %*% beta) + (rnorm(n) - qnorm(tau))
  list(x = x, y = y, frame = data.frame(y = y, z))
}

# The package's standardisation: centred unit-sd covariates, unit-sd response (intercept kept).
standardise <- function(x, y) {
  xs <- x
  xs[, -1] <- scale(x[, -1, drop = FALSE])
  list(x = xs, y = y / sd(y))
}

# Runs `chains` chains through bench/chain_draws; `flat` marks the unpenalised columns;
# `settings` are further NAME=VALUE arguments of chain_draws (e.g. "binary=1").
# Returns the wall-clock seconds and the kept draws as an array [kept, chains, p].
run_chain_draws <- function(binary, x, y, tau, sweeps, warmup, chains, threads = 1L,
                            seed = 20261222L, flat = c(1, rep(0, ncol(x) - 1)),
                            prior = "lasso_ridge", algorithm = "incremental",
                            settings = character()) {
  n <- nrow(x)
  p <- ncol(x)
  input <- tempfile()
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  con <- file(input, "wb")
  writeBin(as.integer(c(n, p, sweeps, warmup, chains, threads, seed)), con, size = 4)
  writeBin(c(tau, flat, as.vector(x), y), con, size = 8)
  close(con)
  status <- system2(binary, c(input, output, prior, algorithm, settings))
  if (status != 0) stop("chain_draws failed")
  con <- file(output, "rb")
  on.exit(close(con), add = TRUE)
  seconds <- readBin(con, "double", 1)
  kept <- sweeps - warmup
  draws <- array(NA_real_, c(kept, chains, p))
  for (k in seq_len(chains)) draws[, k, ] <- matrix(readBin(con, "double", kept * p), kept, p)
  list(seconds = seconds, draws = draws)
}

# Min bulk ESS and max Rhat over the coefficients of an array [kept, chains, p].
convergence <- function(draws) {
  p <- dim(draws)[3]
  ess <- vapply(seq_len(p), function(j) posterior::ess_bulk(draws[, , j, drop = TRUE]), 0)
  rhat <- vapply(seq_len(p), function(j) posterior::rhat(draws[, , j, drop = TRUE]), 0)
  c(min_ess = min(ess), median_ess = stats::median(ess), max_rhat = max(rhat))
}

# The options of a with/without comparison script: --chain-draws, --sweeps (half of them
# warm-up), --seeds and --out.
comparison_options <- function() {
  sweeps <- as.integer(bench_option("sweeps", "4000"))
  list(binary = bench_option("chain-draws"), sweeps = sweeps, warmup = sweeps %/% 2L,
       seeds = as.integer(bench_option("seeds", "3")), out = bench_option("out"))
}

# One row of a comparison of a sampler step left out (`off`) and made (`on`), from the two runs'
# c(seconds, convergence(...)), labelled by `...`; ratio: min bulk ESS per second, on / off.
# Printed as it comes, so that a long comparison shows its progress.
move_comparison_row <- function(off, on, ...) {
  row <- data.frame(..., off_s = off[["seconds"]], on_s = on[["seconds"]],
                    off_ess = off[["min_ess"]], on_ess = on[["min_ess"]],
                    off_rhat = off[["max_rhat"]], on_rhat = on[["max_rhat"]])
  row$ratio <- (row$on_ess / row$on_s) / (row$off_ess / row$off_s)
  print(row, digits = 3, row.names = FALSE)
  row
}

# The comparison's rows as one table, printed and written to `out` as CSV when given.
report_comparison <- function(rows, out) {
  table <- do.call(rbind, rows)
  print(table, digits = 3, row.names = FALSE)
  if (!is.null(out)) utils::write.csv(table, out, row.names = FALSE)
}
