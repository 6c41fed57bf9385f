# Summaries, accessors and the standard model methods of a qrshrink fit.

pooled <- function(d) matrix(d, ncol = dim(d)[3L], dimnames = list(NULL, dimnames(d)[[3L]]))

check_loss <- function(r, tau) r * (tau - (r < 0))

prior_kind <- function(object) object$prior$kind %||% "routines"

# Rhat and bulk and tail effective sample sizes of every coefficient at every level.
draw_diagnostics <- function(draws) {
  lapply(draws, function(d) {
    one <- function(f) vapply(seq_len(dim(d)[3L]), function(j) {
      v <- matrix(d[, , j], ncol = dim(d)[2L])
      if (all(v == v[1L])) NA_real_ else f(v)
    }, numeric(1))
    data.frame(rhat = one(posterior::rhat), ess_bulk = one(posterior::ess_bulk),
               ess_tail = one(posterior::ess_tail), row.names = dimnames(d)[[3L]])
  })
}

# Computed once per fit: the fit's cache environment keeps them for every later print and
# summary (a fit without one, made by hand, recomputes them).
fit_diagnostics <- function(object) {
  cache <- object$cache
  if (!is.environment(cache)) return(draw_diagnostics(object$draws))
  if (is.null(cache$diagnostics)) cache$diagnostics <- draw_diagnostics(object$draws)
  cache$diagnostics
}

# The problems the diagnostics show, one line per level and kind.
diagnostic_problems <- function(diag, tau, chains) {
  msgs <- character()
  for (t in seq_along(diag)) {
    tb <- diag[[t]]
    high <- which(tb$rhat > 1.01)
    low <- which(pmin(tb$ess_bulk, tb$ess_tail) < 100 * chains)
    if (length(high)) {
      msgs <- c(msgs, sprintf("tau = %s: Rhat above 1.01 for %s", format(tau[t]),
                              paste(rownames(tb)[high], collapse = ", ")))
    }
    if (length(low)) {
      msgs <- c(msgs, sprintf("tau = %s: effective sample size below 100 per chain for %s",
                              format(tau[t]), paste(rownames(tb)[low], collapse = ", ")))
    }
  }
  msgs
}

# Posterior probability of the sign the coefficient most likely has.
sign_probability <- function(b) pmax(colMeans(b > 0), colMeans(b < 0))

# The working likelihood's information about each coefficient on the standardised scale the
# prior acts on: zeta sigma^2 sum_i x_ij^2 per draw for a continuous response (the
# asymmetric-Laplace Fisher information with the other coefficients held fixed), and for a
# binary one the Bernoulli information sum_i x_ij^2 f_i^2 / (F_i (1 - F_i)) at the fitted latent
# quantiles, F the working model's event probability and f its derivative. Draws x coefficients
# (binary: one row); NULL without sigma draws.
coefficient_information <- function(object, t) {
  xw <- scale_design(object$x, object$scaling)
  tau <- object$tau[t]
  if (object$family == "continuous") {
    precision <- precision_draws(object, t)
    if (is.null(precision)) return(NULL)
    precision <- object$scaling$y_scale * precision
    return(outer(tau * (1 - tau) * precision^2, colSums(xw^2)))
  }
  eta <- drop(object$x %*% apply(pooled(object$draws[[t]]), 2L, median))
  df <- latent_df_of(object)
  event <- exp(binary_log_probs(eta, tau, df)$event)
  # The latent law's density at -eta: tau (1 - tau) exp(-c), or with a heavier-tailed latent law
  # tau (1 - tau) (1 + 2 c / df)^-(df / 2 + 1), c the check loss of -eta.
  c <- ifelse(eta > 0, (1 - tau) * eta, -tau * eta)
  slope <- tau * (1 - tau) * (if (df > 0) (1 + 2 * c / df)^-(df / 2 + 1) else exp(-c))
  weight <- slope^2 / (event * (1 - event))
  matrix(colSums(weight * xw^2), 1L)
}

# Horseshoe: the posterior mean of kappa_j = 1 / (1 + lambda_j^2 tau^2 h_j), with h_j from
# coefficient_information() (NA for a column the prior leaves alone).
shrinkage_factor <- function(object, t) {
  pd <- pooled(object$prior_draws[[t]])
  names_p <- colnames(object$x)
  info <- coefficient_information(object, t)
  if (is.null(info)) return(stats::setNames(rep(NA_real_, length(names_p)), names_p))
  g <- pd[, "global_scale2"]
  vapply(seq_along(names_p), function(j) {
    col <- paste0("local_scale2[", names_p[j], "]")
    if (!col %in% colnames(pd)) return(NA_real_)
    h <- if (nrow(info) == 1L) info[1L, j] else info[, j]
    mean(1 / (1 + pd[, col] * g * h))
  }, numeric(1))
}

# The data-only reference of one level: quantreg::rq's estimate of the same quantile model
# with no prior, and its sandwich standard error (se = "nid", then "ker" if that fails). A list
# with `estimate` and `se`, or with `reason` when there is none. Kept in the fit's cache.
data_only_fit <- function(object, t) {
  cache <- object$cache
  key <- paste0("data_only:", t)
  if (is.environment(cache) && !is.null(cache[[key]])) return(cache[[key]])
  out <- data_only_compute(object, t)
  if (is.environment(cache)) cache[[key]] <- out
  out
}

data_only_compute <- function(object, t) {
  if (object$family != "continuous") {
    return(list(reason = "a binary response has no data-only quantile regression to compare with"))
  }
  n <- nrow(object$x)
  p <- ncol(object$x)
  if (p > n) {
    return(list(reason = paste0(p, " coefficients for ", n, " observations: the data alone ",
                                "do not determine them, the prior does")))
  }
  if (p == n) {
    return(list(reason = paste0(p, " coefficients for ", n, " observations: no data-only ",
                                "standard error")))
  }
  if (!requireNamespace("quantreg", quietly = TRUE)) {
    return(list(reason = "it needs the package quantreg"))
  }
  yy <- object$y
  xx <- object$x
  method <- if (n > 5000L) "fn" else "br"
  for (se in c("nid", "ker")) {
    tb <- tryCatch(suppressWarnings({
      rq_fit <- quantreg::rq(yy ~ xx - 1, tau = object$tau[t], method = method)
      summary(rq_fit, se = se)$coefficients
    }), error = function(e) NULL)
    if (!is.null(tb) && all(is.finite(tb[, 1:2])) && all(tb[, 2] > 0)) {
      names_p <- colnames(object$x)
      return(list(estimate = stats::setNames(tb[, 1], names_p),
                  se = stats::setNames(tb[, 2], names_p), method = se))
    }
  }
  list(reason = "quantreg::rq gave no finite standard errors on these data")
}

# A shift of the posterior median by more than this many data-only standard errors is the
# prior, not the data, setting the coefficient.
prior_shift_limit <- 2

#' Summarise a qrshrink fit
#'
#' The posterior of every coefficient at every quantile level, with a readout
#' of how much the prior moved it and the convergence diagnostics of the
#' \pkg{posterior} package. Warns when an Rhat exceeds 1.01 or an effective
#' sample size is below 100 per chain, and, in one line, when the prior rather
#' than the data sets a coefficient (`prior_shift` beyond 2 in absolute value
#' for a penalised coefficient).
#'
#' @section Which draws:
#' For a continuous response every column is computed from the **adjusted
#' draws** (the default, `adjusted = TRUE`): the sampler's draws of each level
#' moved by one affine map, `beta_adj = m + A (beta - m)` with `m` the
#' posterior mean, chosen so that their covariance is the sandwich-adjusted
#' covariance `tau (1 - tau) sigma^-2 S X'X S` (Yang, Wang and He, 2016; `S`
#' the posterior covariance, `sigma` the asymmetric-Laplace scale, the
#' posterior mean of its precision `1 / sigma` used). `A` is the principal
#' square root of `S M` for the sandwich `S M S`, the one map that does not
#' depend on the units of the covariates, and the identity when the posterior
#' already has the sandwich's covariance (asymmetric-Laplace errors). The
#' posterior of the working likelihood covers the true coefficients only when
#' the errors follow the asymmetric-Laplace law; the adjusted draws correct its
#' spread for other error laws, so their intervals are the ones to report.
#' Estimate, interval and `p_sign` come from the same draws, and so do
#' [confint()][confint.qrshrink], [vcov()][vcov.qrshrink],
#' [tidy()][tidy.qrshrink], [plot()][plot.qrshrink],
#' [predict()][predict.qrshrink], [coef()][coef.qrshrink], [as.matrix()] and
#' the \pkg{posterior} conversions. `adjusted = FALSE` gives the plain
#' posterior, `fit$draws` holds the sampler's own draws, and the convergence
#' diagnostics are always those of the sampler's draws. The adjustment is
#' first-order asymptotic: it is meant for coefficients the data determine;
#' where the prior dominates (`sd_ratio` well below 1) it removes the prior's
#' share of the spread and neither interval is a confidence interval.
#'
#' A **binary** response has no adjustment: its likelihood is Bernoulli
#' whatever the latent error law, which enters only through the working
#' model's link, so every column comes from the plain posterior
#' (`adjusted = TRUE` is an error).
#'
#' @section Columns:
#' \describe{
#'   \item{`mean`, `median`, `sd`}{Mean, median and standard deviation of the
#'     draws, in the data's units.}
#'   \item{`lower`, `upper`}{Equal-tailed interval holding `prob` of the draws
#'     (printed as `l-95%`, `u-95%`).}
#'   \item{`p_sign`}{The probability of the coefficient's more likely sign
#'     under the same draws, the larger of `P(beta > 0)` and `P(beta < 0)`:
#'     from 0.5 (no evidence about the sign) to 1. The continuous priors give
#'     no exact zeros, so this replaces a share of zeros as the selection
#'     readout.}
#'   \item{`sd_ratio`, `prior_shift`}{Continuous family: how much the prior
#'     speaks, against the data-only estimate of the same quantile model, the
#'     estimate of `quantreg::rq` with its sandwich standard error `se`
#'     (`se = "nid"`). `sd_ratio` is `sd / se`: near 1 the data set the
#'     spread, well below 1 the prior adds information the data do not hold.
#'     `prior_shift` is `(median - rq estimate) / se`: how far the prior moved
#'     the estimate, in data-only standard errors. Beyond 2 in absolute value
#'     the prior, not the data, sets the coefficient, and the summary warns.
#'     `NA` with as many coefficients as observations or more (the data alone
#'     give no standard error) or when rq fails.}
#'   \item{`shrinkage`}{Horseshoe prior only: the posterior mean of
#'     `kappa_j = 1 / (1 + lambda_j^2 tau^2 h_j)`, with `lambda_j^2` and
#'     `tau^2` the prior's local and global squared scales (the series
#'     `local_scale2[name]` and `global_scale2` of `fit$prior_draws`; this
#'     `tau` is the horseshoe's, not the quantile level) and `h_j` the working
#'     likelihood's information about the coefficient, all on the standardised
#'     scale the sampler sees: `h_j = tau (1 - tau) s^2 sum_i x_ij^2` with `s`
#'     the working precision (for a standardised covariate about
#'     `n tau (1 - tau) s^2`), and for a binary response the Bernoulli
#'     information `sum_i x_ij^2 f_i^2 / (F_i (1 - F_i))` at the fitted latent
#'     quantiles. In the normal approximation of the likelihood, with the other
#'     coefficients held fixed, the conditional posterior mean is
#'     `(1 - kappa_j)` times the data's own estimate: near 0 the data set the
#'     coefficient, near 1 the prior pulls it to zero. `NA` for an unpenalised
#'     coefficient.}
#'   \item{`zero_share`}{The routines' own prior only: the share of the
#'     sampler's draws the prior's threshold set to exactly zero.}
#'   \item{`rhat`}{The rank-normalised split Rhat ([posterior::rhat()]) of the
#'     sampler's draws; above 1.01 the chains disagree.}
#'   \item{`ess_bulk`, `ess_tail`}{Bulk and tail effective sample sizes
#'     ([posterior::ess_bulk()], [posterior::ess_tail()]) of all chains
#'     together.}
#' }
#' A coefficient whose draws are all equal has `NA` diagnostics.
#'
#' @section Acceptance statistic:
#' `accept_stat` (printed per chain) is the exported routines' statistic
#' `1 - accepted / sweeps`, where `accepted` counts the accepted proposals of
#' the routines' prior's two Metropolis-Hastings steps over all sweeps. With
#' up to two acceptances per sweep it lies between -1 and 1 and is negative
#' whenever more than one proposal per sweep is accepted on average: it is
#' not an acceptance rate, and a negative value is no fault. The other priors
#' have no Metropolis-Hastings step, so their statistic is 1 and is not
#' printed.
#'
#' @param object,x A `qrshrink` fit, or its summary for `print`.
#' @param prob Probability mass of the intervals (default 0.95). The name is
#'   `prob` in every method of the package; `level` and `conf.level` are
#'   accepted with a deprecation message.
#' @param adjusted Summarise the adjusted draws (default for a continuous
#'   response) or, with `FALSE`, the plain posterior? See "Which draws".
#' @param digits Significant digits to print.
#' @param ... Unused; an unknown argument is an error that names it.
#' @return An object of class `summary.qrshrink`: `coefficients`, a list of
#'   data frames (one per level, named like `"tau=0.5"`, rows the
#'   coefficients, the columns above), `adjusted`, `readout` (per level the
#'   data-only reference or the reason there is none) and the run's settings.
#'   `as.data.frame()` stacks the tables into one data frame with the columns
#'   `term` and `tau` first.
#' @seealso [tidy.qrshrink()] for the same in the tidy layout,
#'   [confint.qrshrink()] and [vcov.qrshrink()].
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 3)
#' summary(fit, prob = 0.9)
#' summary(fit, adjusted = FALSE)
#' head(as.data.frame(summary(fit)))
#' @export
summary.qrshrink <- function(object, prob = 0.95, adjusted = NULL, ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  adjusted <- resolve_adjusted(object, adjusted)
  alpha <- (1 - prob) / 2
  kind <- prior_kind(object)
  diag <- fit_diagnostics(object)
  continuous <- object$family == "continuous"
  readout <- if (continuous) lapply(seq_along(object$tau), function(t) data_only_fit(object, t))
  tables <- lapply(seq_along(object$tau), function(t) {
    b <- coefficient_draws(object, t, adjusted)
    out <- data.frame(
      mean = colMeans(b), median = apply(b, 2L, median), sd = apply(b, 2L, sd),
      lower = apply(b, 2L, quantile, alpha, names = FALSE),
      upper = apply(b, 2L, quantile, 1 - alpha, names = FALSE),
      p_sign = sign_probability(b),
      row.names = colnames(b)
    )
    if (continuous) {
      ref <- readout[[t]]
      out$sd_ratio <- if (is.null(ref$se)) NA_real_ else out$sd / ref$se
      out$prior_shift <- if (is.null(ref$se)) NA_real_ else (out$median - ref$estimate) / ref$se
    }
    if (kind == "horseshoe") out$shrinkage <- shrinkage_factor(object, t)
    if (kind == "routines" && !is.null(object$zero_share)) out$zero_share <- object$zero_share[, t]
    cbind(out, diag[[t]])
  })
  names(tables) <- tau_labels(object$tau)
  problems <- diagnostic_problems(diag, object$tau, object$chains)
  if (length(problems)) {
    warning(paste(c(problems, paste("The chains may not have converged or mixed well: run more",
                                    "iterations (iter, warmup) or more chains before relying on",
                                    "these estimates.")), collapse = "\n"),
            call. = FALSE)
  }
  dominated <- prior_dominated(tables, object)
  if (length(dominated)) {
    warning("the prior, not the data, sets ", paste(dominated, collapse = ", "),
            ": its median is more than ", prior_shift_limit, " data-only standard errors from ",
            "quantreg::rq's estimate (prior_shift in summary()); compare with a weaker prior",
            call. = FALSE)
  }
  if (!is.null(readout)) names(readout) <- names(tables)
  structure(list(
    call = object$call, family = object$family, tau = object$tau, prob = prob,
    adjusted = adjusted, coefficients = tables, readout = readout,
    draws = dim(object$draws[[1L]])[1L], chains = object$chains,
    iter = object$iter, warmup = object$warmup, thin = object$thin, seed = object$seed,
    sampler = object$sampler, prior = kind, accept_stat = object$accept_stat,
    nobs = nrow(object$x), problems = problems, dominated = dominated
  ), class = "summary.qrshrink")
}

# The penalised coefficients whose prior_shift is beyond the limit, as "name (tau=level)".
prior_dominated <- function(tables, object) {
  penalised <- setdiff(colnames(object$x), object$unpenalised)
  unlist(lapply(seq_along(tables), function(t) {
    shift <- tables[[t]]$prior_shift
    if (is.null(shift)) return(character())
    hit <- rownames(tables[[t]])[!is.na(shift) & abs(shift) > prior_shift_limit]
    hit <- intersect(hit, penalised)
    if (length(hit)) paste0(hit, " (", names(tables)[t], ")") else character()
  }), use.names = FALSE)
}

# Each number to `digits` significant digits on its own (no padding to the widest).
format_column <- function(v, digits) {
  out <- vapply(v, function(z) if (is.na(z)) "NA" else format(signif(z, digits)), "")
  formatC(out, width = max(nchar(out)))
}

run_line <- function(x) {
  sprintf("%d observations; %d chain%s of %d sweeps (warm-up %d, thin %d): %d draws per chain; seed %d",
          x$nobs, x$chains, if (x$chains == 1L) "" else "s", x$iter, x$warmup, x$thin, x$draws,
          x$seed)
}

# What the intervals of a printed table are.
interval_line <- function(prob, adjusted, family) {
  pct <- paste0(format(100 * prob), "%")
  if (adjusted) {
    return(paste0("Intervals: ", pct, ", sandwich-adjusted draws (adjusted = FALSE for the ",
                  "plain posterior)"))
  }
  paste0("Intervals: ", pct, ", plain posterior",
         if (family == "continuous") " (adjusted = TRUE for the sandwich-adjusted draws)"
         else " (a binary response has no adjustment)")
}

#' @rdname summary.qrshrink
#' @export
print.summary.qrshrink <- function(x, digits = 3, ...) {
  allowed_dots(character(), ...)
  cat("Bayesian quantile regression (", x$family, " response, ", x$prior, " prior, ",
      x$sampler, " sampler)\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(run_line(x), "\n", sep = "")
  cat(interval_line(x$prob, isTRUE(x$adjusted), x$family), "\n", sep = "")
  pct <- paste0(format(100 * x$prob), "%")
  labels <- c(lower = paste0("l-", pct), upper = paste0("u-", pct))
  for (t in seq_along(x$tau)) {
    cat("\n", names(x$coefficients)[t], "\n", sep = "")
    tb <- x$coefficients[[t]]
    shown <- lapply(names(tb), function(col) {
      v <- tb[[col]]
      if (col %in% c("ess_bulk", "ess_tail")) return(format_column(round(v), 6))
      if (col %in% c("p_sign", "shrinkage", "zero_share", "rhat")) {
        return(formatC(ifelse(is.na(v), "NA", sprintf("%.3f", v)), width = 5))
      }
      if (col %in% c("sd_ratio", "prior_shift")) {
        return(formatC(ifelse(is.na(v), "NA", sprintf("%.2f", v)), width = 5))
      }
      format_column(v, digits)
    })
    m <- do.call(cbind, shown)
    colnames(m) <- ifelse(names(tb) %in% names(labels), labels[names(tb)], names(tb))
    rownames(m) <- rownames(tb)
    print(m, quote = FALSE, right = TRUE)
    reason <- x$readout[[t]]$reason
    if (!is.null(reason)) cat("sd_ratio, prior_shift: no data-only estimate (", reason, ")\n", sep = "")
    if (x$prior == "routines" && !is.null(x$accept_stat)) {
      cat("acceptance statistic by chain (see ?summary.qrshrink):",
          paste(format(x$accept_stat[, t], digits = digits), collapse = " "), "\n")
    }
  }
  invisible(x)
}

#' @rdname summary.qrshrink
#' @param row.names,optional Ignored (for the generic).
#' @export
as.data.frame.summary.qrshrink <- function(x, row.names = NULL, optional = FALSE, ...) {
  allowed_dots(character(), ...)
  out <- do.call(rbind, lapply(seq_along(x$tau), function(t) {
    tb <- x$coefficients[[t]]
    cbind(data.frame(term = rownames(tb), tau = x$tau[t], stringsAsFactors = FALSE), tb,
          row.names = NULL)
  }))
  rownames(out) <- NULL
  out
}

#' Print a qrshrink fit
#'
#' A compact view: the posterior median and the 95% interval of every
#' coefficient at every level (from the adjusted draws for a continuous
#' response, see [summary.qrshrink()]; the header says which), and one line of
#' convergence diagnostics (the largest Rhat and the smallest effective sample
#' size over all coefficients and levels, computed once per fit and kept).
#' [summary.qrshrink()] has the full table.
#'
#' @param x A `qrshrink` fit.
#' @param digits Significant digits.
#' @param adjusted Show the adjusted draws (default for a continuous response)
#'   or the plain posterior?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return `x`, invisibly.
#' @export
print.qrshrink <- function(x, digits = 3, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  adjusted <- resolve_adjusted(x, adjusted)
  cat("Bayesian quantile regression: ", paste(deparse(x$formula), collapse = " "), "\n", sep = "")
  cat(x$family, " response, ", prior_kind(x), " prior; ", nrow(x$x), " observations; ",
      x$chains, if (x$chains == 1L) " chain" else " chains", " x ", dim(x$draws[[1L]])[1L],
      " draws\n", sep = "")
  cells <- vapply(seq_along(x$tau), function(t) {
    b <- coefficient_draws(x, t, adjusted)
    q <- apply(b, 2L, quantile, c(0.5, 0.025, 0.975), names = FALSE)
    f <- function(v) vapply(v, function(z) format(signif(z, digits)), "")
    paste0(f(q[1L, ]), " [", f(q[2L, ]), ", ", f(q[3L, ]), "]")
  }, character(ncol(x$x)))
  cells <- matrix(cells, ncol = length(x$tau), dimnames = list(colnames(x$x), tau_labels(x$tau)))
  cat("Posterior median [95% ", interval_kind(adjusted), " interval]",
      if (adjusted) " (adjusted = FALSE: the plain posterior)",
      ":\n", sep = "")
  # Coefficients as rows unless the levels as rows fit the console and the coefficients do not.
  width <- function(m) sum(pmax(nchar(colnames(m)), apply(m, 2L, function(v) max(nchar(v)))) + 1) +
    max(nchar(rownames(m)))
  if (width(cells) > getOption("width") && width(t(cells)) <= getOption("width")) cells <- t(cells)
  print(cells, quote = FALSE, right = TRUE)
  diag <- fit_diagnostics(x)
  rhat <- suppressWarnings(max(unlist(lapply(diag, `[[`, "rhat")), na.rm = TRUE))
  ess <- suppressWarnings(min(unlist(lapply(diag, function(d) pmin(d$ess_bulk, d$ess_tail))),
                              na.rm = TRUE))
  problems <- diagnostic_problems(diag, x$tau, x$chains)
  cat(sprintf("Diagnostics: largest Rhat %.3f, smallest ESS %d; %s\n", rhat, round(ess),
              if (length(problems)) "the chains have NOT mixed well enough (see summary())"
              else "no convergence problem (summary() has the full table)"))
  invisible(x)
}

# Blocks of rows such that a block times `columns` doubles stays near `budget` doubles, so
# per-row summaries of x %*% t(draws) need memory of order n + draws, not n x draws.
row_blocks <- function(n, columns, budget = getOption("qrshrink.block_doubles", 2^22)) {
  if (n == 0L) return(list())
  size <- max(1L, floor(budget / max(1L, columns)))
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1L))
}

# Quantiles of every row of `q` (quantile()'s partial sort beats one sort of the whole block).
row_quantiles <- function(q, probs) {
  matrix(apply(q, 1L, quantile, probs, names = FALSE), nrow(q), length(probs), byrow = TRUE)
}

# Puts NA rows back where na.exclude took observations out (vector, matrix, array, data frame).
pad_rows <- function(na_action, v) {
  if (!inherits(na_action, "exclude")) return(v)
  n <- NROW(v) + length(na_action)
  keep <- seq_len(n)[-na_action]
  if (is.data.frame(v)) {
    out <- v[rep(NA_integer_, n), , drop = FALSE]
    out[keep, ] <- v
    rownames(out) <- NULL
    return(out)
  }
  d <- dim(v)
  if (is.null(d)) {
    out <- v[rep(NA_integer_, n)]
    out[keep] <- v
    names(out) <- NULL
    return(out)
  }
  out <- array(v[NA_integer_], c(n, d[-1L]), dimnames = c(list(NULL), dimnames(v)[-1L]))
  idx <- c(list(keep), rep(list(TRUE), length(d) - 1L))
  out <- do.call(`[<-`, c(list(out), idx, list(value = v)))
  out
}

# Posterior median (and interval) of x'beta for every row of `x` and every level, as an
# n x 3 x ntau array; rows flagged not `ok` are NA. `adjusted` picks the draws (see
# coefficient_draws()).
quantile_array <- function(object, x, prob, ok = rep(TRUE, nrow(x)),
                           transform = function(q, tau) q,
                           adjusted = resolve_adjusted(object, NULL)) {
  alpha <- (1 - prob) / 2
  ntau <- length(object$tau)
  res <- array(NA_real_, c(nrow(x), 3L, ntau),
               dimnames = list(rownames(x), c("fit", "lwr", "upr"), tau_labels(object$tau)))
  rows_ok <- which(ok)
  for (t in seq_len(ntau)) {
    b <- coefficient_draws(object, t, adjusted)
    for (rows in row_blocks(length(rows_ok), nrow(b))) {
      idx <- rows_ok[rows]
      q <- transform(tcrossprod(x[idx, , drop = FALSE], b), object$tau[t])
      res[idx, , t] <- row_quantiles(q, c(0.5, alpha, 1 - alpha))
    }
  }
  res
}

# Quantiles `probs` of the working model's predictive law of a new response at every row of `x`
# (level t; the sampler's draws, `draws` of them): x'beta plus asymmetric-Laplace noise of scale
# sigma, drawn with R's generator, in row blocks.
predictive_quantiles <- function(object, t, x, ok, probs, draws = NULL) {
  dr <- level_draws(object, t, draws)
  tau <- object$tau[t]
  out <- matrix(NA_real_, nrow(x), length(probs), dimnames = list(rownames(x), NULL))
  rows_ok <- which(ok)
  for (rows in row_blocks(length(rows_ok), 2 * nrow(dr$beta))) {
    idx <- rows_ok[rows]
    eta <- tcrossprod(x[idx, , drop = FALSE], dr$beta)
    noise <- matrix(ald_noise(length(eta), tau), nrow(eta))
    out[idx, ] <- row_quantiles(eta + sweep(noise, 2L, dr$sigma, "*"), probs)
  }
  out
}

# Asymmetric-Laplace deviates of scale 1 whose tau-th quantile is 0: a difference of
# exponentials with rates tau and 1 - tau; with df > 0, each divided by its own precision
# lambda ~ Gamma(df / 2, df / 2), the heavier-tailed latent law of a binary fit.
ald_noise <- function(count, tau, df = 0) {
  noise <- stats::rexp(count, tau) - stats::rexp(count, 1 - tau)
  if (df > 0) noise <- noise / stats::rgamma(count, df / 2, df / 2)
  noise
}

# The shape every prediction has: one level drops the tau dimension, no interval the statistic.
shape_prediction <- function(res, interval) {
  ntau <- dim(res)[3L]
  if (interval == "none") {
    out <- res[, "fit", , drop = FALSE]
    if (ntau == 1L) return(stats::setNames(as.vector(out), rownames(res)))
    return(matrix(out, dim(res)[1L], ntau, dimnames = list(rownames(res), dimnames(res)[[3L]])))
  }
  if (ntau == 1L) return(res[, , 1L, drop = FALSE][, , 1L])
  res
}

#' Coefficients, fitted values and residuals of a qrshrink fit
#'
#' `coef` gives the median of each coefficient's draws (a matrix with one
#' column per quantile level for several levels), `fitted` the median of the
#' tau-th conditional quantile at each observation (the latent quantile for the
#' binary family), and `residuals` the response minus it (binary: the 0/1
#' response minus the class the fitted latent quantile predicts). For a
#' continuous response these are the medians of the adjusted draws, the
#' estimates [print()][print.qrshrink] and [summary()][summary.qrshrink] show
#' (`adjusted = FALSE`: of the plain posterior). Under `na.action = na.exclude`
#' fitted values and residuals are padded with `NA` at the excluded rows. They
#' are computed in blocks of rows, so memory grows with the number of
#' observations plus the number of draws, not their product.
#'
#' `deviance` is the total check loss `sum(rho_tau(y - fitted))` at the
#' fitted quantiles (the objective `quantreg::rq` minimises; one value per
#' level). `df.residual` is not defined for a shrinkage posterior and stops
#' with the reason; [loo::loo()] on the fit gives an effective number of
#' parameters (`p_loo`). `model.matrix` is the design the fit used. `sigma`
#' is the posterior median of the asymmetric-Laplace scale of the working
#' likelihood, the `sigma` of brms's `asym_laplace` family, in the response's
#' units (one value per level; 1, the fixed latent scale, for a binary
#' response).
#'
#' @param object A `qrshrink` fit.
#' @param adjusted Medians of the adjusted draws (default for a continuous
#'   response) or of the plain posterior?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return A vector, or a matrix with one column per quantile level.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75),
#'                 iter = 600, chains = 2, seed = 4)
#' coef(fit)
#' head(fitted(fit))
#' head(residuals(fit))
#' deviance(fit)
#' sigma(fit)
#' @export
coef.qrshrink <- function(object, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  adjusted <- resolve_adjusted(object, adjusted)
  m <- vapply(seq_along(object$tau), function(t) {
    apply(coefficient_draws(object, t, adjusted), 2L, median)
  }, numeric(ncol(object$x)))
  m <- matrix(m, ncol = length(object$tau), dimnames = list(colnames(object$x), tau_labels(object$tau)))
  if (length(object$tau) == 1L) m[, 1L] else m
}

#' @rdname coef.qrshrink
#' @export
fitted.qrshrink <- function(object, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  pad_rows(object$na.action, in_sample_fit(object, adjusted))
}

in_sample_fit <- function(object, adjusted = NULL) {
  adjusted <- resolve_adjusted(object, adjusted)
  shape_prediction(quantile_array(object, object$x, 0.95, adjusted = adjusted), "none")
}

#' @rdname coef.qrshrink
#' @export
residuals.qrshrink <- function(object, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  f <- in_sample_fit(object, adjusted)
  if (object$family == "binary") f <- (f > 0) + 0
  pad_rows(object$na.action, object$y - f)
}

#' @rdname coef.qrshrink
#' @export
deviance.qrshrink <- function(object, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  if (object$family == "binary") {
    stop("deviance() is the check loss of a continuous response; a binary fit has none ",
         "(use loo::loo(fit) to compare binary fits)", call. = FALSE)
  }
  r <- as.matrix(object$y - in_sample_fit(object, adjusted))
  out <- vapply(seq_along(object$tau), function(t) sum(check_loss(r[, t], object$tau[t])), 0)
  stats::setNames(out, if (length(out) > 1L) tau_labels(object$tau))
}

#' @rdname coef.qrshrink
#' @export
df.residual.qrshrink <- function(object, ...) {
  stop("df.residual() is not defined for a shrinkage posterior: the prior makes the effective ",
       "number of parameters smaller than ncol(model.matrix(fit)); loo::loo(fit) estimates it ",
       "as p_loo", call. = FALSE)
}

#' @rdname coef.qrshrink
#' @export
model.matrix.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  object$x
}

#' @rdname coef.qrshrink
#' @export
sigma.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  labels <- tau_labels(object$tau)
  if (object$family == "binary") {
    out <- stats::setNames(rep(1, length(labels)), labels)
  } else {
    needs_sigma(object, "sigma()")
    out <- stats::setNames(vapply(object$sigma, function(s) median(s), 0), labels)
  }
  if (length(out) == 1L) unname(out) else out
}

#' @export
nobs.qrshrink <- function(object, ...) nrow(object$x)

#' @export
formula.qrshrink <- function(x, ...) x$formula

#' Predictions from a qrshrink fit
#'
#' The tau-th conditional quantile `x'beta` (binary family: of the latent
#' response), summarised by the median of its draws and, with
#' `interval = "credible"`, an equal-tailed interval; for a continuous
#' response from the adjusted draws by default (see [summary.qrshrink()]), so
#' the interval is the calibrated one. `interval = "prediction"` gives instead
#' an interval for a **new response** at those covariates.
#'
#' The prediction interval comes from draws of a new response from the working
#' model's predictive law: `x'beta` plus asymmetric-Laplace noise of scale
#' `sigma`, one draw per posterior draw (the sampler's own, as
#' [posterior_predict()][qrshrink-predictive] draws them; R's random number
#' generator, so set `seed` or [set.seed()] to repeat it). Its `fit` column is
#' the predicted quantile. The asymmetric-Laplace law is the working
#' likelihood, not a model of the errors: its tau-th quantile is the fitted
#' one, but its other quantiles are right only when the errors follow that
#' law, so the interval's coverage of new responses is not calibrated in
#' general (at tau = 0.5 under normal errors a 95% interval is too wide). For
#' an interval of a new response to trust, fit its two limits as quantile
#' levels, for example `tau = c(0.025, 0.975)`, and predict them.
#'
#' For the binary family `type = "class"` gives the class the latent quantile
#' predicts (positive: the event) in the response's own coding, and
#' `type = "response"` the working model's probability of the event,
#' `P(y = 1) = P(x'beta + e > 0)` with `e` asymmetric-Laplace of scale 1
#' and tau-th quantile 0 (see [log_lik.qrshrink()]), summarised like the
#' quantile. This probability depends on tau through the working model and is
#' not calibrated like a logistic regression's; at tau = 0.5 it is 0.5 where
#' the latent median is 0. A continuous fit has no `type = "response"`: its
#' prediction is the quantile.
#'
#' @section Shape:
#' One value per observation (rows, named as the rows of `newdata`) and level
#' (the last dimension, labelled like [coef.qrshrink()]), the level dimension
#' dropped for a one-level fit: with `interval = "none"` a vector (one level)
#' or an n x ntau matrix; with an interval an n x 3 matrix (`fit`, `lwr`,
#' `upr`; one level) or an n x 3 x ntau array. `type = "class"` follows the
#' same rule with a vector of classes, or a data frame with one column per
#' level. Rows of `newdata` with a missing covariate give `NA`. Without
#' `newdata`, predictions are for the fit's data, padded with `NA` under
#' `na.action = na.exclude`.
#'
#' @param object A `qrshrink` fit.
#' @param newdata A data frame; if missing, the data of the fit.
#' @param type `"quantile"`, or for the binary family `"class"` or
#'   `"response"`.
#' @param interval `"none"`, `"credible"` (of the quantile) or `"prediction"`
#'   (of a new response, continuous family).
#' @param prob Probability mass of the interval (`level` is accepted with a
#'   deprecation message).
#' @param rearrange For several levels, sort each row of the predicted
#'   quantiles (and each interval bound) across tau, removing crossings.
#' @param adjusted Use the adjusted draws (default for a continuous response)
#'   or the plain posterior for the quantile and its credible interval?
#' @param seed Seed for R's random number generator (`interval = "prediction"`).
#' @param ... Unused; an unknown argument (such as `new_data`) is an error
#'   that names it.
#' @return See the Shape section.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.5, 0.9),
#'                 iter = 600, chains = 2, seed = 5)
#' predict(fit, newdata = data.frame(income = c(500, 1000, 2000)))
#' predict(fit, newdata = data.frame(income = 1000), interval = "credible")
#' predict(fit, newdata = data.frame(income = 1000), interval = "prediction", seed = 1)
#' @export
predict.qrshrink <- function(object, newdata, type = c("quantile", "class", "response"),
                             interval = c("none", "credible", "prediction"), prob = 0.95,
                             rearrange = FALSE, adjusted = NULL, seed = NULL, ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  type <- tryCatch(match.arg(type),
                   error = function(e) arg_error("type", "must be \"quantile\", \"class\" or \"response\""))
  interval <- tryCatch(match.arg(interval), error = function(e) {
    arg_error("interval", "must be \"none\", \"credible\" or \"prediction\"")
  })
  rearrange <- check_flag(rearrange, "rearrange")
  adjusted <- resolve_adjusted(object, adjusted)
  if (type == "class" && object$family != "binary") {
    arg_error("type", "\"class\" needs a fit of the binary family")
  }
  if (type == "response" && object$family != "binary") {
    arg_error("type", "\"response\" is the event probability of a binary fit; a continuous fit ",
              "predicts the quantile (type = \"quantile\")")
  }
  if (interval == "prediction") {
    if (object$family != "continuous" || type != "quantile") {
      arg_error("interval", "\"prediction\" is an interval of a new continuous response; a ",
                "binary fit predicts the event probability (type = \"response\") or the class")
    }
    needs_sigma(object, "predict(interval = \"prediction\")")
  }
  in_sample <- missing(newdata) || is.null(newdata)
  des <- design_of(object, if (in_sample) NULL else newdata)
  df <- latent_df_of(object)
  transform <- if (type == "response") function(q, tau) exp(binary_log_probs(q, tau, df)$event) else
    function(q, tau) q
  res <- quantile_array(object, des$x, if (type == "class") 0.95 else prob, des$ok, transform,
                        adjusted = adjusted)
  if (interval == "prediction") {
    if (!is.null(seed)) set.seed(check_seed(seed))
    alpha <- (1 - prob) / 2
    for (t in seq_along(object$tau)) {
      res[, c("lwr", "upr"), t] <- predictive_quantiles(object, t, des$x, des$ok,
                                                        c(alpha, 1 - alpha))
    }
  }
  if (rearrange && dim(res)[3L] > 1L) {
    for (k in 1:3) {
      ok <- des$ok
      res[ok, k, ] <- t(apply(res[ok, k, , drop = FALSE], 1L, sort))
    }
  }
  pad <- function(v) if (in_sample) pad_rows(object$na.action, v) else v
  if (type != "class") return(pad(shape_prediction(res, interval)))
  latent <- shape_prediction(res, "none")
  decode <- function(event) {
    switch(object$response$type,
           factor = factor(object$response$levels[event + 1L], levels = object$response$levels),
           logical = event,
           as.numeric(event))
  }
  if (is.matrix(latent)) {
    out <- lapply(seq_len(ncol(latent)), function(k) decode(latent[, k] > 0))
    names(out) <- colnames(latent)
    return(pad(as.data.frame(out, optional = TRUE)))
  }
  pad(decode(latent > 0))
}
