# Candidates for the default prior, fitted with the R package exactly as a user gets it (four
# chains, the package's default iter for the prior unless --iter is given), against
# quantreg::rq. Three designs:
#   grid   AR(0.8) covariates, p = 10, n = 100 / 500 / 2000, tau 0.5 / 0.9, normal, t3 or
#          heteroscedastic errors;
#   real   semi-synthetic responses on the designs of public data sets (X from the data, the
#          truth from rq, residuals resampled), with rq's full fit or a sparser refit as truth;
#   wide   more coefficients than observations (60 x 100, three strong effects), and two
#          designs with p close to n;
#   binary a binary response with p close to n (139 x 61, as in a separable data set), tau
#          0.25 / 0.5 / 0.75: the classes predicted against the true latent quantile's.
# Usage (after installing the package into build/rpkg-lib):
#   R_LIBS=build/rpkg-lib Rscript scripts/prior-study/defaults.R --what=grid,real,wide,binary \
#     --priors=student_t,horseshoe,lasso_ridge,flat --reps=20 --workers=4 --out=DIR
# (--iter=N fixes the sweeps of every fit; --taus=, --ns=, --noises= pick grid cells; a prior "lasso" is
# the Bayesian lasso, "auto" the package's default.)
# Each (design, prior) result is saved in DIR as an .rds file; --tables=DIR prints the tables
# from what is saved (--tables=DIR1,DIR2 from several, later files replacing earlier ones of
# the same name; --markdown as markdown).
suppressPackageStartupMessages({
  library(quantreg)
  library(qrshrink)
  library(parallel)
})

flags <- sub("^--", "", commandArgs(trailingOnly = TRUE))
given <- setNames(sub("^[^=]*=?", "", flags), sub("=.*$", "", flags))
option <- function(name, default = NULL) if (name %in% names(given)) given[[name]] else default
what <- strsplit(option("what", "grid,real,wide"), ",")[[1]]
priors <- strsplit(option("priors", "student_t,horseshoe,lasso_ridge,flat"), ",")[[1]]
reps <- as.integer(option("reps", 20))
workers <- as.integer(option("workers", 4))
iter_given <- option("iter")
out_dir <- option("out", "prior-study-out")
# Grid cells to run (all by default), e.g. --taus=0.9 --ns=100,500
grid_taus <- as.numeric(strsplit(option("taus", "0.5,0.9"), ",")[[1]])
grid_ns <- as.integer(strsplit(option("ns", "100,500,2000"), ",")[[1]])
grid_noises <- strsplit(option("noises", "normal,t3,hetero"), ",")[[1]]
options(width = 220, warn = 1)

# A candidate by name: a package prior, or "lasso" (the lasso-plus-ridge prior with the ridge
# weight pinned near 0 by its hyper-prior: the Bayesian lasso with a gamma prior on lambda2).
make_prior <- function(name) {
  switch(name,
         lasso = qrshrink_prior("lasso_ridge", ridge_shape = 1, ridge_rate = 1e8),
         qrshrink_prior(name))
}

# One fit as a user makes it; the summary's intervals in the data's units and whether summary()
# warned about convergence. The tables of docs/priors.md were measured when summary() gave the
# adjusted interval as adj_lower, adj_upper (posterior median +- 1.96 sandwich sd); with the
# adjusted draws behind summary() its lower, upper are the adjusted ones.
fit_summary <- function(formula, data, tau, prior, seed) {
  args <- list(formula, data = data, tau = tau, prior = make_prior(prior), seed = seed,
               cores = 1, progress = FALSE)
  if (!is.null(iter_given)) args$iter <- as.integer(iter_given)
  fit <- do.call(qrshrink, args)
  warned <- FALSE
  quietly <- function(expr) {
    withCallingHandlers(expr, warning = function(w) { warned <<- TRUE; invokeRestart("muffleWarning") })
  }
  tab <- quietly(summary(fit))$coefficients[[1]]
  if (!"adj_lower" %in% names(tab)) {
    # summary() shows the adjusted draws' intervals; the plain posterior's on request.
    plain <- quietly(summary(fit, adjusted = FALSE))$coefficients[[1]]
    tab <- data.frame(median = plain$median, lower = plain$lower, upper = plain$upper,
                      adj_lower = tab$lower, adj_upper = tab$upper, row.names = rownames(tab))
  }
  list(tab = tab[-1, c("median", "lower", "upper", "adj_lower", "adj_upper")], warned = warned)
}

# rq on the same data: estimate and its 95% interval (se = "nid", "iid" where nid fails).
rq_summary <- function(formula, data, tau) {
  fit <- rq(formula, data = data, tau = tau)
  co <- tryCatch(summary(fit, se = "nid")$coefficients,
                 error = function(e) summary(fit, se = "iid")$coefficients)
  data.frame(est = co[-1, 1], lower = co[-1, 1] - qnorm(0.975) * co[-1, 2],
             upper = co[-1, 1] + qnorm(0.975) * co[-1, 2])
}

# Per replication: errors on the standardised scale (slope times sd(x_j) / sd(y)), coverage and
# widths of the non-null slopes.
score <- function(s, r, truth, unit, nonnull) {
  tab <- s$tab
  cover <- function(lo, hi) (lo <= truth & truth <= hi)[nonnull]
  list(err = (tab$median - truth) * unit, rq_err = (r$est - truth) * unit,
       adjusted = cover(tab$adj_lower, tab$adj_upper), plain = cover(tab$lower, tab$upper),
       rq_cover = cover(r$lower, r$upper),
       width = ((tab$adj_upper - tab$adj_lower) / (r$upper - r$lower))[nonnull],
       warned = s$warned)
}

# One cell row from its replications.
cell_row <- function(label, prior, runs, n_nonnull) {
  pick <- function(f) unlist(lapply(runs, `[[`, f))
  data.frame(label, prior = prior,
             adjusted = round(mean(pick("adjusted")), 3), plain = round(mean(pick("plain")), 3),
             rq_cover = round(mean(pick("rq_cover")), 3),
             rmse_ratio = round(sqrt(mean(pick("err")^2)) / sqrt(mean(pick("rq_err")^2)), 3),
             width_ratio = round(median(pick("width")), 3),
             warned = round(mean(pick("warned")), 3), nonnull = n_nonnull)
}

run_cells <- function(cells, prior) {
  mclapply(cells, function(cell) {
    runs <- lapply(seq_len(reps), function(r) {
      d <- cell$make(r)
      s <- fit_summary(d$formula, d$data, cell$tau, prior, seed = 100L * r + 7L)
      score(s, rq_summary(d$formula, d$data, cell$tau), d$truth, d$unit, d$nonnull)
    })
    cell_row(cell$label, prior, runs, sum(cell$nonnull))
  }, mc.cores = workers, mc.preschedule = FALSE)
}

# ------------------------------------------------------------------ AR grid
grid_cells <- function() {
  beta <- c(1, 0.5, 0, 0, 1, 0, 0, 0.25, 0, 0)
  p <- length(beta)
  chol_ar <- chol(0.8^abs(outer(seq_len(p), seq_len(p), "-")))
  cells <- list()
  for (n in grid_ns) for (tau in grid_taus) for (noise in grid_noises) {
    cells[[length(cells) + 1]] <- local({
      n <- n; tau <- tau; noise <- noise
      list(label = data.frame(n = n, tau = tau, noise = noise), tau = tau, nonnull = beta != 0,
           make = function(r) {
             set.seed(100000L * r + n + round(100 * tau) + match(noise, c("normal", "t3", "hetero")))
             x <- matrix(rnorm(n * p), n) %*% chol_ar
             # Heteroscedastic: the error's scale is even in x_3, so every slope at every tau is
             # still beta (the design is symmetric about 0) and only the intercept moves.
             e <- switch(noise, normal = rnorm(n), t3 = rt(n, 3),
                         hetero = (1 + 0.5 * abs(x[, 3])) * rnorm(n))
             y <- 1 + drop(x %*% beta) + e
             data <- data.frame(y = y, x)
             list(formula = y ~ ., data = data, truth = beta, unit = apply(x, 2, sd) / sd(y),
                  nonnull = beta != 0)
           })
    })
  }
  cells
}

# ------------------------------------------------------------------ semi-synthetic real designs
real_designs <- function() {
  data(tecator, package = "caret", envir = environment())
  data(barro, package = "quantreg", envir = environment())
  spectra <- as.data.frame(absorp[, seq(5, 100, by = 5)])
  names(spectra) <- paste0("ch", seq(5, 100, by = 5))
  uscrime <- MASS::UScrime
  list(
    mtcars = list(data = mtcars, response = "mpg"),
    UScrime = list(data = uscrime, response = "y"),
    barro = list(data = barro, response = "y.net"),
    tecator = list(data = cbind(fat = endpoints[, 2], spectra), response = "fat"),
    Boston = list(data = MASS::Boston, response = "medv")
  )
}

# The truth: rq's fit of the response on every covariate ("full"), or rq's refit on the third
# of the slopes (rounded up) with the largest full-fit |z| (se = "nid", "iid" where nid fails),
# the others set to 0 ("sparse"). The semi-synthetic response is X truth + residuals of that
# fit resampled with replacement.
real_truth <- function(d, tau, variant) {
  x <- as.matrix(d$data[, setdiff(names(d$data), d$response)])
  y <- d$data[[d$response]]
  full <- rq(y ~ x, tau = tau)
  keep <- rep(TRUE, ncol(x))
  if (variant == "sparse") {
    co <- tryCatch(summary(full, se = "nid")$coefficients,
                   error = function(e) summary(full, se = "iid")$coefficients)
    keep <- rank(-abs(co[-1, 3]), ties.method = "first") <= ceiling(ncol(x) / 3)
  }
  sub <- rq.fit(cbind(1, x[, keep, drop = FALSE]), y, tau = tau)
  slopes <- numeric(ncol(x))
  slopes[keep] <- sub$coefficients[-1]
  list(x = x, intercept = sub$coefficients[1], slopes = slopes, residuals = sub$residuals,
       keep = keep,
       names = colnames(x))
}

real_cells <- function() {
  cells <- list()
  designs <- real_designs()
  for (name in names(designs)) for (tau in c(0.5, 0.9)) for (variant in c("full", "sparse")) {
    cells[[length(cells) + 1]] <- local({
      d <- designs[[name]]; tau <- tau; variant <- variant
      tr <- real_truth(d, tau, variant)
      list(label = data.frame(data = name, n = nrow(tr$x), p = ncol(tr$x), tau = tau,
                              truth = variant),
           tau = tau, nonnull = tr$keep,
           make = function(r) {
             set.seed(7919L * r + match(name, names(designs)) * 31L + round(100 * tau) +
                        (variant == "sparse"))
             y <- tr$intercept + drop(tr$x %*% tr$slopes) +
               sample(tr$residuals, nrow(tr$x), replace = TRUE)
             data <- data.frame(y = y, tr$x)
             list(formula = y ~ ., data = data, truth = tr$slopes,
                  unit = apply(tr$x, 2, sd) / sd(y), nonnull = tr$keep)
           })
    })
  }
  cells
}

# ------------------------------------------------------------------ more coefficients than rows
wide_cases <- function() {
  list(list(n = 60L, p = 100L), list(n = 60L, p = 40L), list(n = 60L, p = 20L))
}

run_wide <- function(prior) {
  strong <- c(3, -2, 1.5)
  jobs <- expand.grid(case = seq_along(wide_cases()), tau = c(0.5, 0.9), r = seq_len(reps))
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    cs <- wide_cases()[[jobs$case[k]]]
    if (prior == "flat" && cs$p >= cs$n) return(NULL)
    set.seed(5000L * jobs$r[k] + cs$p + round(100 * jobs$tau[k]))
    x <- matrix(rnorm(cs$n * cs$p), cs$n)
    beta <- c(strong, rep(0, cs$p - 3))
    y <- 1 + drop(x %*% beta) + rnorm(cs$n)
    s <- fit_summary(y ~ ., data.frame(y = y, x), jobs$tau[k], prior, seed = 11L * jobs$r[k])
    tab <- s$tab
    data.frame(n = cs$n, p = cs$p, tau = jobs$tau[k], r = jobs$r[k], effect = strong,
               ratio = tab$median[1:3] / strong,
               adjusted = tab$adj_lower[1:3] <= strong & strong <= tab$adj_upper[1:3],
               plain = tab$lower[1:3] <= strong & strong <= tab$upper[1:3],
               null_rmse = sqrt(mean(tab$median[-(1:3)]^2)), warned = s$warned)
  }, mc.cores = workers, mc.preschedule = FALSE)
  res <- bind_rows(res)
  if (is.null(res)) return(NULL)
  agg <- do.call(rbind, lapply(split(res, list(res$n, res$p, res$tau, res$effect), drop = TRUE), function(d) {
    data.frame(n = d$n[1], p = d$p[1], tau = d$tau[1], prior = prior, effect = d$effect[1],
               median_ratio = round(median(d$ratio), 3),
               within15 = round(mean(abs(d$ratio - 1) <= 0.15), 3),
               adjusted = round(mean(d$adjusted), 3), plain = round(mean(d$plain), 3),
               null_rmse = round(mean(d$null_rmse), 3), warned = round(mean(d$warned), 3))
  }))
  agg[order(agg$n, -agg$p, agg$tau, -abs(agg$effect)), ]
}

# ------------------------------------------------------------------ binary, p close to n
# Latent y* = x'beta + logistic noise, three strong effects among 60 covariates, 139 rows. The
# tau-th latent quantile is x'beta + qlogis(tau), so the right class at tau is
# 1{x'beta + qlogis(tau) > 0}; scored on 2000 new rows.
run_binary <- function(prior) {
  n <- 139L; p <- 60L
  beta <- c(2, -1.5, 1, rep(0, p - 3))
  jobs <- expand.grid(tau = c(0.25, 0.5, 0.75), r = seq_len(reps))
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    tau <- jobs$tau[k]
    set.seed(321L * jobs$r[k])
    x <- matrix(rnorm(n * p), n)
    y <- as.numeric(drop(x %*% beta) + rlogis(n) > 0)
    xn <- matrix(rnorm(2000 * p), 2000)
    right <- drop(xn %*% beta) + qlogis(tau) > 0
    fit <- tryCatch(qrshrink(y ~ ., data = data.frame(y = y, x), family = "binary", tau = tau,
                             prior = make_prior(prior), seed = 9L * jobs$r[k], cores = 1,
                             progress = FALSE),
                    error = function(e) NULL)
    if (is.null(fit)) return(data.frame(tau = tau, refused = TRUE, share_1 = NA, right_share_1 = mean(right), agreement = NA, warned = NA))
    warned <- FALSE
    withCallingHandlers(summary(fit), warning = function(w) { warned <<- TRUE; invokeRestart("muffleWarning") })
    cls <- predict(fit, newdata = setNames(data.frame(xn), paste0("X", seq_len(p))), type = "class")
    cls <- as.numeric(as.character(cls)) == 1
    data.frame(tau = tau, refused = FALSE, share_1 = mean(cls), right_share_1 = mean(right),
               agreement = mean(cls == right), warned = warned)
  }, mc.cores = workers, mc.preschedule = FALSE)
  res <- bind_rows(res)
  do.call(rbind, lapply(split(res, res$tau), function(d) {
    data.frame(design = "binary 139 x 61", tau = d$tau[1], prior = prior,
               refused = round(mean(d$refused), 3),
               share_1 = round(mean(d$share_1, na.rm = TRUE), 3),
               right_share_1 = round(mean(d$right_share_1), 3),
               agreement = round(mean(d$agreement, na.rm = TRUE), 3),
               warned = round(mean(d$warned, na.rm = TRUE), 3))
  }))
}

# ------------------------------------------------------------------ driver
bind_rows <- function(results) {
  failed <- vapply(results, inherits, NA, "try-error")
  if (any(failed)) stop("a worker failed: ", results[[which(failed)[1]]])
  do.call(rbind, results)
}

print_tables <- function(dir) {
  for (design in c("grid", "real", "wide", "binary")) {
    files <- unlist(lapply(dir, function(d) Sys.glob(file.path(d, paste0(design, "-*.rds")))))
    files <- files[!duplicated(basename(files), fromLast = TRUE)]
    if (!length(files)) next
    tab <- do.call(rbind, lapply(files, readRDS))
    keys <- setdiff(names(tab), c("prior", "adjusted", "plain", "rq_cover", "rmse_ratio",
                                  "width_ratio", "warned", "nonnull", "median_ratio", "within15",
                                  "null_rmse", "refused", "share_1", "right_share_1",
                                  "agreement"))
    tab <- tab[do.call(order, c(unname(as.list(tab[keys])), list(tab$prior))), ]
    cat("\n==", design, "\n")
    if (is.null(option("markdown"))) {
      print(tab, row.names = FALSE)
    } else {
      cat(paste0("| ", paste(names(tab), collapse = " | "), " |\n"),
          paste0("|", paste(rep(" --- ", ncol(tab)), collapse = "|"), "|\n"),
          paste0("| ", apply(format(tab, trim = TRUE), 1, paste, collapse = " | "), " |\n"),
          sep = "")
    }
  }
}

if (!is.null(option("tables"))) {
  print_tables(strsplit(option("tables"), ",")[[1]])
  quit(save = "no")
}
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
for (prior in priors) {
  if ("grid" %in% what) {
    rows <- bind_rows(run_cells(grid_cells(), prior))
    saveRDS(rows, file.path(out_dir, paste0("grid-", prior, ".rds")))
  }
  if ("real" %in% what) {
    cells <- real_cells()
    if (prior == "flat") cells <- cells[vapply(cells, function(c) c$label$n > c$label$p, NA)]
    rows <- bind_rows(run_cells(cells, prior))
    saveRDS(rows, file.path(out_dir, paste0("real-", prior, ".rds")))
  }
  if ("wide" %in% what) {
    rows <- run_wide(prior)
    if (!is.null(rows)) saveRDS(rows, file.path(out_dir, paste0("wide-", prior, ".rds")))
  }
  if ("binary" %in% what) {
    saveRDS(run_binary(prior), file.path(out_dir, paste0("binary-", prior, ".rds")))
  }
  cat("done:", prior, format(Sys.time()), "\n")
}
print_tables(out_dir)
