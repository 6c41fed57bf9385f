# Effective sample size per second of the coefficients (coda::effectiveSize; min and median
# over coefficients): qrshrink's default sampler against MCMCquantreg (one chain, normal prior)
# and brms (NUTS, asymmetric Laplace, 4 chains on 4 cores, compilation not counted), on
# simulated data with the same seed.
#
#   Rscript bench/peers.R --chain-draws=PATH [--rows=FILE] [--quick]
#
# Our side runs through the installed R package when there is one, otherwise through the C++
# chain runner (bench/chain_draws) with the package's defaults: calibrated sampler, fast
# algorithm, standardised design, intercept unpenalised. Each ratio row is appended to FILE
# (tab-separated: label, ratio, op, target, detail) for scripts/bench's table.
suppressPackageStartupMessages({
  library(coda)
  library(MCMCpack)
})

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
quick <- "--quick" %in% args
chain_draws <- option("chain-draws")
rows_file <- option("rows")

sweeps <- if (quick) 1000L else 2000L
warmup <- sweeps %/% 2L
shapes <- if (quick) list(c(200, 5), c(2000, 5), c(2000, 20)) else
  list(c(200, 5), c(2000, 5), c(2000, 20), c(20000, 5), c(2000, 100))
taus <- if (quick) 0.5 else c(0.5, 0.9)
brms_shapes <- list(c(2000, 5), c(2000, 20))
seed <- 20261222L

simulate <- function(n, p, tau) {
  set.seed(seed + n + p)
  x <- cbind(1, matrix(rnorm(n * (p - 1)), n))
  beta <- c(1, rep(c(1, -0.5, 0, 0), length.out = p - 1))
  # noise whose tau-quantile is 0, so beta is the tau-th quantile regression
  y <- drop(x %*% beta) + (rnorm(n) - qnorm(tau))
  list(x = x, y = y, frame = data.frame(y = y, x[, -1, drop = FALSE]))
}

ess_summary <- function(draws, seconds) {
  ess <- effectiveSize(draws)
  c(min = min(ess) / seconds, median = median(ess) / seconds, seconds = seconds,
    nan = sum(!is.finite(as.matrix(draws))))
}

have_package <- requireNamespace("qrshrink", quietly = TRUE)

run_ours <- function(d, tau, chains) {
  if (have_package) {
    seconds <- system.time(
      fit <- qrshrink::qrshrink(y ~ ., data = d$frame, tau = tau, iter = sweeps, warmup = warmup,
                                chains = chains, cores = chains, seed = seed, progress = FALSE)
    )[["elapsed"]]
    return(ess_summary(coda::as.mcmc.list(fit), seconds))
  }
  if (is.null(chain_draws) || !file.exists(chain_draws)) stop("no R package and no chain_draws")
  n <- nrow(d$x)
  p <- ncol(d$x)
  # the package's standardisation: centred, unit-sd columns and a unit-sd response
  xs <- d$x
  xs[, -1] <- scale(d$x[, -1])
  ys <- d$y / sd(d$y)
  input <- tempfile()
  output <- tempfile()
  con <- file(input, "wb")
  writeBin(as.integer(c(n, p, sweeps, warmup, chains, chains, seed)), con, size = 4)
  writeBin(c(tau, c(1, rep(0, p - 1)), as.vector(xs), ys), con, size = 8)
  close(con)
  status <- system2(chain_draws, c(input, output))
  if (status != 0) stop("chain_draws failed")
  con <- file(output, "rb")
  seconds <- readBin(con, "double", 1)
  kept <- sweeps - warmup
  chains_draws <- lapply(seq_len(chains), function(k)
    mcmc(matrix(readBin(con, "double", kept * p), kept, p)))
  close(con)
  unlink(c(input, output))
  ess_summary(mcmc.list(chains_draws), seconds)
}

run_mcmcquantreg <- function(d, tau) {
  seconds <- system.time(
    draws <- MCMCquantreg(y ~ x - 1, data = list(y = d$y, x = d$x), tau = tau,
                          burnin = warmup, mcmc = sweeps - warmup, b0 = 0, B0 = 0.01,
                          seed = seed, verbose = 0)
  )[["elapsed"]]
  ess_summary(draws, seconds)
}

brms_ready <- !quick && requireNamespace("brms", quietly = TRUE) &&
  requireNamespace("rstan", quietly = TRUE)
brms_model <- NULL
run_brms <- function(d, tau) {
  rstan::rstan_options(boost_lib = "/usr/include")
  formula <- brms::bf(y ~ ., quantile = tau)
  prior <- brms::set_prior("normal(0, 10)", class = "b")
  if (is.null(brms_model)) {
    brms_model <<- suppressMessages(brms::brm(formula, data = d$frame,
      family = brms::asym_laplace(), prior = prior, chains = 0, silent = 2, refresh = 0))
  }
  fit <- suppressMessages(stats::update(brms_model, formula. = formula, newdata = d$frame,
    recompile = FALSE, chains = 4, cores = 4, iter = sweeps, warmup = warmup, seed = seed,
    silent = 2, refresh = 0))
  # wall clock of the parallel chains: the slowest chain's warm-up plus sampling
  seconds <- max(rowSums(rstan::get_elapsed_time(fit$fit)))
  # the coefficients only (the fixed quantile and the scale are not coefficients)
  arr <- as.array(fit)  # iterations x chains x variables
  keep <- grep("^b_", dimnames(arr)[[3]])
  draws <- mcmc.list(lapply(seq_len(dim(arr)[2]), function(k)
    mcmc(matrix(arr[, k, keep], ncol = length(keep)))))
  ess_summary(draws, seconds)
}

rows <- character()
add_row <- function(label, value, op, target, detail) {
  rows <<- c(rows, paste(label, sprintf("%.2f", value), op, target, detail, sep = "\t"))
}
fmt <- function(r) sprintf("ESS/s min %.0f, median %.0f; %.3g s per 1000 sweeps",
                           r[["min"]], r[["median"]], 1000 * r[["seconds"]] / sweeps)

cat(sprintf("our side through %s; %d sweeps (%d warm-up) per chain\n",
            if (have_package) "the R package" else "the C++ chain runner", sweeps, warmup))
for (shape in shapes) for (tau in taus) {
  n <- shape[1]; p <- shape[2]
  d <- simulate(n, p, tau)
  ours <- run_ours(d, tau, 1L)
  peer <- run_mcmcquantreg(d, tau)
  target <- if (p >= 100) 10 else 3
  where <- sprintf("(n, p) = (%d, %d), tau %.1f", n, p, tau)
  add_row(sprintf("min ESS/s per core vs MCMCquantreg, %s", where),
          ours[["min"]] / peer[["min"]], ">=", target,
          sprintf("ours: %s; MCMCquantreg: %s%s; our NaN draws: %d", fmt(ours), fmt(peer),
                  if (peer[["nan"]] > 0) sprintf(", %d NaN draws", peer[["nan"]]) else "",
                  ours[["nan"]]))
  cat(tail(rows, 1), "\n")
}
if (brms_ready) {
  for (shape in brms_shapes) for (tau in taus) {
    n <- shape[1]; p <- shape[2]
    d <- simulate(n, p, tau)
    peer <- tryCatch(run_brms(d, tau), error = function(e) {
      message("brms failed: ", conditionMessage(e))
      NULL
    })
    if (is.null(peer)) next
    ours <- run_ours(d, tau, 4L)
    add_row(sprintf("min ESS/s, 4 chains on 4 cores, vs brms, (n, p) = (%d, %d), tau %.1f",
                    n, p, tau),
            ours[["min"]] / peer[["min"]], ">=", 5,
            sprintf("ours: %s; brms (sampling only): %s", fmt(ours), fmt(peer)))
    cat(tail(rows, 1), "\n")
  }
} else {
  cat("brms comparison skipped (quick mode or brms/rstan missing)\n")
}
if (!is.null(rows_file) && length(rows)) cat(paste0(rows, "\n"), file = rows_file, sep = "", append = TRUE)
