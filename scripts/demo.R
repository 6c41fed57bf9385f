# The main job: quantile regressions of the Engel food-expenditure data through libqrshrink,
# called from R with dyn.load + .C, beside quantreg::rq.
#   Rscript scripts/demo.R        (./run demo builds first and sets BUILD)
# The library is $BUILD/libqrshrink.so; BUILD defaults to <repo root>/build, the repo root being
# $ROOT or the parent of this script's folder.
suppressPackageStartupMessages(library(quantreg))

demo_settings <- list(taus = c(0.1, 0.5, 0.9), nsim = 20000L, thin = 1L, burn_in = 5000L,
                      mh_sd = 0.5, hyper_a = 0.1, hyper_b = 0.1, seed = 1L, level = 0.95)

# ---- the library --------------------------------------------------------------------------------

repo_root <- function() {
  root <- Sys.getenv("ROOT")
  if (nzchar(root)) return(normalizePath(root))
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(script) == 0L) stop("set ROOT to the repository root, or run this file with Rscript")
  normalizePath(file.path(dirname(script[[1]]), ".."))
}

library_path <- function() {
  build <- Sys.getenv("BUILD")
  if (!nzchar(build)) build <- file.path(repo_root(), "build")
  path <- file.path(build, "libqrshrink.so")
  if (!file.exists(path)) stop("no ", path, ": build the library first (./run build)")
  path
}

load_qrshrink <- function(path = library_path()) invisible(dyn.load(path))

# Coefficient draws of one vantrel_ call (nsim %/% thin rows, one column per column of x) and its
# acceptance statistic. NaN there is the library's only failure signal.
vantrel_draws <- function(y, x, tau, settings = demo_settings) {
  x <- as.matrix(x)
  nrec <- settings$nsim %/% settings$thin
  .C("qrshrink_seed_", as.integer(settings$seed))
  res <- .C("vantrel_",
            as.integer(nrow(x)), as.integer(ncol(x)), as.integer(settings$nsim),
            as.integer(settings$thin), as.double(y), as.double(tau), as.double(settings$mh_sd),
            as.double(x), as.double(settings$hyper_a), as.double(settings$hyper_b),
            beta_draws = double(nrec * ncol(x)), s_draws = double(nrec * ncol(x)),
            s_shape_draws = double(nrec), s_rate_draws = double(nrec), accept_stat = double(1))
  if (is.nan(res$accept_stat)) stop("vantrel_ refused the call (accept_stat = NaN)")
  list(beta = matrix(res$beta_draws, nrec, ncol(x), dimnames = list(NULL, colnames(x))),
       accept_stat = res$accept_stat)
}

# ---- the model ----------------------------------------------------------------------------------

# The sampler's shrinkage prior and its precision step are not scale-free, so the regression is
# fitted on standardised variables and every draw is mapped back to the original units, where
#   slope = sd(y) / sd(x) * b1,   intercept = mean(y) + sd(y) * b0 - slope * mean(x).
fit_simple_regression <- function(y, x, tau, settings = demo_settings, sampler = vantrel_draws) {
  my <- mean(y); sy <- sd(y); mx <- mean(x); sx <- sd(x)
  design <- cbind("(Intercept)" = 1, slope = (x - mx) / sx)
  fit <- sampler((y - my) / sy, design, tau, settings)
  kept <- fit$beta[-seq_len(settings$burn_in), , drop = FALSE]
  slope <- sy / sx * kept[, 2]
  intercept <- my + sy * kept[, 1] - slope * mx
  list(draws = cbind("(Intercept)" = intercept, slope = slope), accept_stat = fit$accept_stat)
}

summarise_draws <- function(draws, level = demo_settings$level) {
  tail <- (1 - level) / 2
  q <- apply(draws, 2, quantile, probs = c(0.5, tail, 1 - tail), names = FALSE)
  data.frame(coefficient = colnames(draws), median = q[1, ], lower = q[2, ], upper = q[3, ],
             row.names = NULL, stringsAsFactors = FALSE)
}

engel_table <- function(settings = demo_settings, sampler = vantrel_draws) {
  data(engel, package = "quantreg", envir = environment())
  rows <- lapply(settings$taus, function(tau) {
    fit <- fit_simple_regression(engel$foodexp, engel$income, tau, settings, sampler)
    out <- summarise_draws(fit$draws, settings$level)
    out$coefficient[2] <- "income"
    rq_summary <- summary(rq(foodexp ~ income, tau = tau, data = engel), se = "rank",
                          alpha = 1 - settings$level)$coefficients
    out$rq <- unname(rq_summary[, 1])
    out$rq_lower <- unname(rq_summary[, 2])
    out$rq_upper <- unname(rq_summary[, 3])
    cbind(tau = tau, out, accept_stat = fit$accept_stat)
  })
  do.call(rbind, rows)
}

# ---- output -------------------------------------------------------------------------------------

# One number of decimals per coefficient, enough for four significant figures of its largest
# rq estimate, so that a coefficient's column entries line up across taus.
decimals_for <- function(values) max(0L, 3L - floor(log10(max(abs(values)))))

print_engel_table <- function(tab, settings = demo_settings) {
  pct <- function(p) paste0(format(100 * p), "%")
  tail <- (1 - settings$level) / 2
  header <- c("tau", "coefficient", "median", pct(tail), pct(1 - tail), "rq",
              paste0("rq ", format(100 * settings$level), "% (rank)"))
  decimals <- vapply(split(tab$rq, tab$coefficient), decimals_for, 1)
  cells <- t(vapply(seq_len(nrow(tab)), function(i) {
    r <- tab[i, ]
    num <- function(v) formatC(v, format = "f", digits = decimals[[r$coefficient]])
    c(formatC(r$tau, format = "f", digits = 2), r$coefficient,
      num(c(r$median, r$lower, r$upper, r$rq)),
      paste0("[", num(r$rq_lower), ", ", num(r$rq_upper), "]"))
  }, character(7)))
  cells[duplicated(tab$tau), 1] <- ""
  widths <- pmax(nchar(header), apply(nchar(cells), 2, max))
  line <- function(v) {
    cat(sprintf("%-*s", widths[1:2], v[1:2]), sprintf("%*s", widths[-(1:2)], v[-(1:2)]),
        sep = "  ")
    cat("\n")
  }
  cat("Engel food expenditure (quantreg's engel, n = 235): foodexp = b0 + b1 * income\n")
  cat("Posterior median and ", format(100 * settings$level), "% credible interval from ",
      "libqrshrink's vantrel_, beside quantreg::rq\n\n", sep = "")
  line(header)
  line(vapply(widths, function(w) strrep("-", w), ""))
  for (i in seq_len(nrow(cells))) line(cells[i, ])
  cat("\nUnits: Belgian francs a year (income and foodexp), as in the data set.\n")
  cat("Fitted on standardised income and foodexp (the shrinkage prior is not scale-free);\n",
      "each draw is transformed back to the original units.\n", sep = "")
  cat(sprintf("%d sweeps, first %d discarded, thin %d, seed %d, mh_sd %g, hyper_a %g, hyper_b %g.\n",
              settings$nsim, settings$burn_in, settings$thin, settings$seed, settings$mh_sd,
              settings$hyper_a, settings$hyper_b))
  acc <- tab[!duplicated(tab$tau), c("tau", "accept_stat")]
  cat("accept_stat (1 - accepted/nsim over both MH steps):",
      paste(sprintf("tau %.1f: %.3f", acc$tau, acc$accept_stat), collapse = ", "), "\n")
}

main <- function() {
  path <- library_path()
  load_qrshrink(path)
  cat("library:", path, "\n\n")
  print_engel_table(engel_table())
}

if (sys.nframe() == 0L) main()
