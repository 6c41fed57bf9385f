# Min bulk ESS per second of the calibrated binary sampler with and without the latent scale
# move (docs/calibrated-sampler.md, binary response): 4 chains run one after another on one
# thread, the default coefficient draw (auto), the default prior, intercept unpenalised.
# Problems: infert (case ~ age + parity + induced + spontaneous, covariates standardised) and
# a simulated design (n = 500, intercept and 4 standard normal covariates, coefficients
# 0.3, 1, -1, 0.5, 0, latent normal error with tau-th quantile 0).
#
#   Rscript bench/binary_scale.R --chain-draws=PATH [--sweeps=4000] [--seeds=3] [--out=FILE]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "chain_draws.R"))
opt <- comparison_options()

infert_x <- with(datasets::infert, cbind(1, scale(cbind(age, parity, induced, spontaneous))))
problems <- list(infert = list(x = infert_x, y = datasets::infert$case))
set.seed(20261222L)
sim_x <- cbind(1, matrix(rnorm(500 * 4), 500))
sim_eta <- drop(sim_x %*% c(0.3, 1, -1, 0.5, 0))
sim_noise <- rnorm(500)

rows <- list()
for (name in c("infert", "simulated")) {
  for (tau in c(0.25, 0.5, 0.75)) {
    pr <- if (name == "infert") problems$infert else
      list(x = sim_x, y = as.numeric(sim_eta + sim_noise - qnorm(tau) > 0))
    for (seed in seq_len(opt$seeds)) {
      res <- lapply(c(0L, 1L), function(move) {
        r <- run_chain_draws(opt$binary, pr$x, pr$y, tau, opt$sweeps, opt$warmup, 4L,
                             threads = 1L,
                             seed = 1000L + seed, algorithm = "auto",
                             settings = c("binary=1", paste0("latent_scale_move=", move)))
        c(seconds = r$seconds, convergence(r$draws))
      })
      rows[[length(rows) + 1L]] <- move_comparison_row(res[[1]], res[[2]], problem = name,
                                                        tau = tau, seed = seed)
    }
  }
}
report_comparison(rows, opt$out)
