# Standardisation, the native runs, and turning their series into the fit object.

# Centre and scale of a column computed on the column divided by its largest magnitude, so
# neither the mean nor the sum of squares can overflow or underflow whatever the units.
# Returns the magnitude `m`, the unit mean `mu` and the unit sd `su`: centre = mu * m,
# scale = su * m.
unit_moments <- function(v) {
  m <- max(abs(v))
  if (m == 0) return(c(m = 1, mu = 0, su = 1))
  u <- v / m
  su <- if (length(u) > 1L) stats::sd(u) else 1
  c(m = m, mu = mean(u), su = su)
}

# A scale of the response that a few gross errors cannot drive, in units of v / max|v| (see
# unit_moments): the median absolute deviation (scaled to the sd at the normal law); when more
# than half the values are equal, the interquartile range, then the mean absolute deviation
# from the median (positive for a response that is not constant).
unit_robust_scale <- function(v) {
  m <- max(abs(v))
  if (m == 0) return(c(m = 1, su = 1))
  u <- v / m
  if (length(u) == 1L) return(c(m = m, su = 1))
  su <- stats::mad(u)
  if (!(su > 0)) su <- stats::IQR(u) / 1.349
  if (!(su > 0)) su <- mean(abs(u - stats::median(u)))
  c(m = m, su = su)
}

design_scaling <- function(x, y, family, standardize, intercept, robust = FALSE) {
  p <- ncol(x)
  m <- rep(1, p)
  mu <- rep(0, p)
  su <- rep(1, p)
  y_m <- 1
  y_su <- 1
  if (standardize) {
    varying <- vapply(seq_len(p), function(j) any(x[, j] != x[1L, j]), logical(1))
    for (j in which(varying)) {
      mom <- unit_moments(x[, j])
      m[j] <- mom[["m"]]
      mu[j] <- if (intercept) mom[["mu"]] else 0
      su[j] <- mom[["su"]]
    }
    if (family == "continuous") {
      # One observation has no sd: its magnitude is the scale.
      mom <- if (robust) unit_robust_scale(y) else unit_moments(y)
      y_m <- mom[["m"]]
      y_su <- mom[["su"]]
    }
  }
  list(m = m, mu = mu, su = su, center = mu * m, scale = su * m, y_m = y_m, y_su = y_su,
       y_scale = y_su * y_m,
       intercept = if (intercept) match("(Intercept)", colnames(x)) else 0L)
}

# (x - centre) / scale, formed from x / m so that no intermediate overflows.
scale_design <- function(x, scaling) {
  sweep(sweep(sweep(x, 2L, scaling$m, "/"), 2L, scaling$mu), 2L, scaling$su, "/")
}

scale_response <- function(y, scaling) (y / scaling$y_m) / scaling$y_su

# Coefficient draws (rows) from the working scale back to the data's units. The factor of
# slope j, y_scale / scale_j, is formed from ratios of like quantities first; it overflows only
# when the coefficient itself is outside double precision.
unscale_draws <- function(beta, scaling) {
  factor <- (scaling$y_su / scaling$su) * (scaling$y_m / scaling$m)
  b <- sweep(beta, 2L, factor, "*")
  if (scaling$intercept > 0L) {
    j <- scaling$intercept
    shift <- scaling$mu[-j] / scaling$su[-j]
    b[, j] <- scaling$y_scale * (beta[, j] - drop(beta[, -j, drop = FALSE] %*% shift))
  }
  b
}

# The precision to hold sigma at for each tau (NaN where sigma is drawn): rows over their total
# check loss in a quantile-regression fit on the working scale, gross errors skipped
# (samplers/scale_calibration.hpp).
native_calibrated_sigma <- function(x, y, tau) {
  storage.mode(x) <- "double"
  .Call(qrshrink_calibrated_sigma, x, as.double(y), as.double(tau))
}

# The one native call: `config` is the named list the glue reads (see run_config()).
run_native <- function(config) .Call(qrshrink_run_chains, config)

# Everything the glue reads, by name, with the storage modes it expects.
run_config <- function(x, y, family, tau, chains, seed, iter, warmup, thin, prior, sampler,
                       algorithm, unpenalised, threads, progress, fixed_sigma = NULL,
                       mixture_df = 0) {
  storage.mode(x) <- "double"
  list(
    x = x, y = as.double(y), family = family, tau = as.double(tau),
    chains = as.integer(chains), seed = as.integer(seed), iter = as.integer(iter),
    thin = as.integer(thin), sampler = sampler, algorithm = algorithm,
    prior = native_prior(if (prior$kind == "auto") {
      resolve_prior(prior, data_identify(x, y, family))
    } else prior),
    unpenalised = as.logical(unpenalised),
    threads = as.integer(threads), progress = isTRUE(progress),
    fixed_sigma = if (is.null(fixed_sigma)) rep(NaN, length(tau)) else as.double(fixed_sigma),
    mixture_df = as.double(mixture_df),
    progress_every = as.integer(max(1L, min(50L, iter %/% 20L))),
    # The glue copies the rows after the warm-up only.
    first_kept = as.integer(warmup %/% thin),
    interrupt_after = as.integer(getOption("qrshrink.interrupt_after", -1L)),
    fail_copy_after = as.integer(getOption("qrshrink.fail_copy_after", -1L))
  )
}

# The prior as the glue reads it: its kind and its hyper-parameters as doubles.
native_prior <- function(prior) {
  out <- lapply(unclass(prior)[setdiff(names(prior), "kind")], as.double)
  c(list(kind = prior$kind), out)
}

# With futures each chain x tau job is one future; progress is one progressr step per finished
# job (the native progress line needs R's own thread), shown as the user's progressr handlers say.
run_jobs <- function(config, future) {
  if (!future) return(run_native(config))
  jobs <- expand.grid(chain = config$chains, level = seq_along(config$tau))
  packages <- "qrshrink"
  step <- function() NULL
  if (isTRUE(config$progress) && requireNamespace("progressr", quietly = TRUE)) {
    step <- progressr::progressor(nrow(jobs))
    packages <- c(packages, "progressr")
  }
  future.apply::future_lapply(seq_len(nrow(jobs)), function(k) {
    one <- config
    one$tau <- config$tau[jobs$level[k]]
    one$fixed_sigma <- config$fixed_sigma[jobs$level[k]]
    one$chains <- jobs$chain[k]
    one$threads <- 1L
    one$progress <- FALSE
    out <- run_native(one)[[1L]]
    step()
    out
  }, future.seed = NULL, future.packages = packages)
}

# Numerical failure of a fit: never handed back as a fit.
numerical_error <- function(...) {
  stop(structure(
    class = c("qrshrink_numerical_error", "error", "condition"),
    list(message = paste0(...), call = NULL)
  ))
}

# Where each recorded series goes in the fit object. "beta" and "sigma" have fields of their
# own in the data's units; every other series belongs to the prior and is kept on the working
# scale in `prior_draws`, per-coefficient series for the penalised coefficients only.
series_fields <- c(beta = "draws", sigma = "sigma")
# Prior series with one column per coefficient; any other series of more than one column is
# taken to be one too.
coefficient_series <- c("omega", "s", "local_scale2")

per_coefficient <- function(name, values) name %in% coefficient_series || ncol(values) > 1L

prior_series_names <- function(series, names_p, penalised) {
  unlist(lapply(names(series), function(s) {
    if (s %in% names(series_fields)) return(character())
    if (!per_coefficient(s, series[[s]])) return(s)
    if (any(penalised)) paste0(s, "[", names_p[penalised], "]") else character()
  }), use.names = FALSE)
}

assemble_fit <- function(raw, x, tau, chains, iter, warmup, thin, scaling, prior, unpenalised) {
  p <- ncol(x)
  names_p <- colnames(x)
  penalised <- !unpenalised
  kept <- iter %/% thin - warmup %/% thin
  labels <- tau_labels(tau)
  draws <- sigma <- prior_draws <- stats::setNames(vector("list", length(tau)), labels)
  accept <- matrix(NA_real_, chains, length(tau),
                   dimnames = list(paste("chain", seq_len(chains)), labels))
  for (t in seq_along(tau)) {
    first <- raw[[(t - 1L) * chains + 1L]]$series
    has_sigma <- !is.null(first$sigma)
    prior_names <- prior_series_names(first, names_p, penalised)
    beta <- array(NA_real_, c(kept, chains, p), dimnames = list(NULL, NULL, names_p))
    sig <- if (has_sigma) matrix(NA_real_, kept, chains) else NULL
    pd <- array(NA_real_, c(kept, chains, length(prior_names)),
                dimnames = list(NULL, NULL, prior_names))
    for (k in seq_len(chains)) {
      job <- raw[[(t - 1L) * chains + k]]
      where <- sprintf("chain %d at %s", k, tau_labels(tau[t]))
      if (job$status != "completed") {
        numerical_error(where, " did not complete (", job$status, " after ", job$sweeps_done,
                        " sweeps); check the data for extreme values")
      }
      s <- job$series
      b <- s$beta
      check_finite(b, names_p, where, "on the sampler's scale")
      beta[, k, ] <- unscale_draws(b, scaling)
      check_finite(beta[, k, , drop = TRUE], names_p, where, "in the data's units", data_units = TRUE)
      if (has_sigma) {
        # The runner records the working likelihood's precision on the standardised scale; the
        # fit reports the asymmetric-Laplace scale, its reciprocal, in the response's units.
        sig[, k] <- scaling$y_scale / s$sigma[, 1L]
        check_finite(sig[, k], "sigma", where, "in the data's units", data_units = TRUE)
      }
      if (length(prior_names)) {
        pv <- do.call(cbind, lapply(setdiff(names(s), names(series_fields)), function(nm) {
          v <- s[[nm]]
          if (per_coefficient(nm, v)) v[, penalised, drop = FALSE] else v
        }))
        check_finite(pv, prior_names, where, "of the prior")
        pd[, k, ] <- pv
      }
      accept[k, t] <- job$accept_stat
    }
    draws[[t]] <- beta
    if (has_sigma) sigma[t] <- list(sig)
    prior_draws[[t]] <- pd
  }
  if (all(vapply(sigma, is.null, logical(1)))) sigma <- NULL
  zero_share <- NULL
  if (prior$kind == "routines") {
    zero_share <- vapply(draws, function(d) apply(d, 3L, function(v) mean(v == 0)), numeric(p))
    zero_share <- matrix(zero_share, p, length(tau), dimnames = list(names_p, labels))
  }
  second_moment_warning(draws, names_p)
  list(draws = draws, sigma = sigma, prior_draws = prior_draws, zero_share = zero_share,
       accept_stat = accept, scaling = scaling)
}

check_finite <- function(v, names, where, scale, data_units = FALSE) {
  # A finite sum settles it without a temporary the size of the draws.
  total <- sum(v)
  if (!is.na(total) && is.finite(total)) return(invisible(TRUE))
  v <- as.matrix(v)
  bad <- which(colSums(!is.finite(v)) > 0)
  if (!length(bad)) return(invisible(TRUE))
  name <- names[bad[1L]]
  if (data_units) {
    numerical_error("the draws of '", name, "' (", where, ") are finite on the sampler's scale ",
                    "but not in the data's units: the coefficient is outside double precision; ",
                    "rescale the covariate or the response")
  }
  numerical_error("the sampler returned non-finite draws of '", name, "' ", scale, " (", where,
                  "); check the data for extreme values")
}

# Coefficients whose squares leave double precision: the fit is right, but variances of those
# coefficients are Inf or 0, and the summaries show the plain posterior (no finite sandwich).
second_moment_warning <- function(draws, names_p) {
  mag <- do.call(pmax, lapply(draws, function(d) {
    vapply(seq_len(dim(d)[3L]), function(j) max(abs(range(d[, , j]))), numeric(1))
  }))
  wild <- names_p[mag > 1e150 | (mag > 0 & mag < 1e-150)]
  if (length(wild)) {
    warning("coefficient(s) ", paste0("'", wild, "'", collapse = ", "), " are of order ",
            format(signif(mag[match(wild[1L], names_p)], 2)), " in the data's units: their ",
            "squares are outside double precision, so their posterior variances are not ",
            "finite and the summaries show the plain posterior, not the adjusted draws; ",
            "rescale the data", call. = FALSE)
  }
}

#' Sandwich-adjusted covariance of coefficient draws
#'
#' `sigma^2 tau (1 - tau) S X'X S` with `S` the covariance of the draws, computed by the
#' library's one implementation.
#'
#' @param beta Draws x p matrix of coefficient draws in the data's units.
#' @param x The n x p design in the data's units.
#' @param y The response.
#' @param tau The quantile level.
#' @param sigma Draws of the working likelihood's precision (1 / scale) in the data's units; `NULL`
#'   estimates it by averaging n / sum(check loss) over the coefficient draws.
#' @return The p x p adjusted covariance.
#' @noRd
native_adjusted_cov <- function(beta, x, y, tau, sigma = NULL) {
  beta <- as.matrix(beta)
  storage.mode(beta) <- "double"
  x <- as.matrix(x)
  storage.mode(x) <- "double"
  out <- .Call(qrshrink_adjusted_cov, beta, x, as.double(y), as.double(tau),
               if (is.null(sigma)) NULL else as.double(sigma))
  dimnames(out) <- list(colnames(beta), colnames(beta))
  out
}

# The one spelling of a quantile level in every label, list name and variable name: "tau=0.5",
# each level in its shortest exact form (no padding to a common width).
tau_text <- function(tau) vapply(tau, function(v) format(v, digits = 15), "")
tau_labels <- function(tau) paste0("tau=", tau_text(tau))
