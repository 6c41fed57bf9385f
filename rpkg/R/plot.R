#' Plot a qrshrink fit
#'
#' `type = "coef"` (the default for several quantile levels) draws each
#' coefficient's median against tau with its band (95% by default, from the
#' adjusted draws for a continuous response as in [summary.qrshrink()]; the
#' legend states which), the
#' estimate of `quantreg::rq` at the same levels when \pkg{quantreg} is
#' installed (continuous family), and a dotted zero line when zero lies in
#' the panel's range. `"trace"` and `"density"` draw, for one level, every
#' chain's trace and the posterior density of each coefficient, from the
#' sampler's own draws; `"both"` (the default for one level) draws traces
#' beside densities. Base graphics; for
#' \pkg{ggplot2} versions use the \pkg{bayesplot} functions on the fit
#' directly, for example `bayesplot::mcmc_trace(fit)` or
#' `bayesplot::mcmc_dens_overlay(fit)`.
#'
#' Graphical arguments in `...` go to the panels: `main`, `xlab`, `ylab` and
#' `ylim` replace the defaults (a vector of one value per panel for `main` and
#' `ylab` labels each panel), everything else is passed on to [plot()].
#'
#' @param x A `qrshrink` fit.
#' @param type `"auto"`, `"coef"`, `"trace"`, `"density"` or `"both"`.
#' @param pars Names of the coefficients to show (default all).
#' @param which Alternatively, their positions in `coef(x)`.
#' @param tau The levels to show: for `"coef"` any of the fitted levels
#'   (default all), for trace and density plots one of them (default the
#'   first).
#' @param prob Probability mass of the band (default 0.95; `level` and
#'   `conf.level` are accepted with a deprecation message).
#' @param adjusted Draw the band of the adjusted draws (default for a
#'   continuous response; `"coef"` panels only) or of the plain posterior?
#' @param rq Overlay the `quantreg::rq` estimates on `"coef"` panels?
#' @param ... Graphical parameters, see Details.
#' @return `x`, invisibly.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.25, 0.5, 0.75, 0.9),
#'                 iter = 600, chains = 2, seed = 8)
#' plot(fit)
#' plot(fit, pars = "income", adjusted = FALSE, main = "Income", ylab = "slope")
#' plot(fit, type = "both", tau = 0.5)
#' @export
plot.qrshrink <- function(x, type = c("auto", "coef", "trace", "density", "both"), pars = NULL,
                          which = NULL, tau = NULL, prob = 0.95, adjusted = NULL, rq = TRUE, ...) {
  type <- tryCatch(match.arg(type),
                   error = function(e) arg_error("type", "must be one of auto, coef, trace, density, both"))
  dots <- list(...)
  aliases <- intersect(interval_aliases, names(dots))
  prob <- do.call(interval_prob, c(list(prob, !missing(prob)), dots[aliases]))
  dots[aliases] <- NULL
  adjusted_given <- !is.null(adjusted)
  rq <- check_flag(rq, "rq")
  names_p <- colnames(x$x)
  if (!is.null(which)) {
    if (!is.null(pars)) arg_error("which", "and `pars` cannot both be given")
    if (!is.numeric(which) || anyNA(which) || any(which < 1 | which > length(names_p))) {
      arg_error("which", "must be positions between 1 and ", length(names_p))
    }
    pars <- names_p[which]
  }
  if (is.null(pars)) pars <- names_p
  if (!is.character(pars) || !all(pars %in% names_p)) {
    arg_error("pars", "must name coefficients of the fit (", paste(names_p, collapse = ", "), ")")
  }
  levels_t <- seq_along(x$tau)
  if (!is.null(tau)) {
    levels_t <- vapply(tau, function(v) pick_level(x, v), 1L)
    if (anyNA(levels_t)) arg_error("tau", "must be fitted levels")
  }
  if (type == "auto") type <- if (length(levels_t) > 1L) "coef" else "both"
  if (is.null(tau) && type != "coef") levels_t <- 1L
  if (type == "coef") {
    coef_panels(x, pars, sort(unique(levels_t)), prob, resolve_adjusted(x, adjusted), rq, dots)
    return(invisible(x))
  }
  if (adjusted_given) {
    arg_error("adjusted", "applies to type = \"coef\" only: traces and densities show the ",
              "sampler's own draws")
  }
  if (length(levels_t) != 1L) {
    arg_error("tau", "must be one level for trace and density plots, not ", length(levels_t))
  }
  chain_panels(x, pars, levels_t, type, dots)
  invisible(x)
}

# Per-panel value of a user argument: one value for all panels, or one per panel.
panel_arg <- function(dots, name, k, default) {
  v <- dots[[name]]
  if (is.null(v)) return(default)
  if (is.character(v) || is.expression(v)) {
    if (length(v) > 1L) return(v[[(k - 1L) %% length(v) + 1L]])
  }
  v
}

with_panels <- function(count, ncols, dots) {
  if (count <= 1L) return(NULL)
  par(mfrow = c(ceiling(count / ncols), ncols), mar = c(4, 4, 2.5, 1))
}

coef_panels <- function(x, pars, levels_t, prob, adjusted, rq, dots) {
  alpha <- (1 - prob) / 2
  taus <- x$tau[levels_t]
  bands <- lapply(levels_t, function(t) {
    b <- coefficient_draws(x, t, adjusted)
    cbind(apply(b, 2L, median), t(apply(b, 2L, quantile, c(alpha, 1 - alpha), names = FALSE)))
  })
  rq_est <- if (rq && x$family == "continuous") rq_coefficients(x, taus) else NULL
  k <- length(pars)
  ncols <- ceiling(sqrt(k))
  op <- with_panels(k, ncols, dots)
  if (!is.null(op)) on.exit(par(op))
  band_label <- paste0(format(100 * prob), "% ", interval_kind(adjusted), " band")
  passed <- dots[setdiff(names(dots), c("main", "xlab", "ylab", "ylim"))]
  for (i in seq_along(pars)) {
    name <- pars[i]
    s <- t(vapply(bands, function(m) m[name, ], numeric(3)))
    r <- if (is.null(rq_est)) NULL else rq_est[name, ]
    ylim <- dots$ylim %||% range(s, r, finite = TRUE)
    do.call(plot, c(list(taus, s[, 1L], type = "n", ylim = ylim,
                         xlab = panel_arg(dots, "xlab", i, expression(tau)),
                         ylab = panel_arg(dots, "ylab", i, name),
                         main = panel_arg(dots, "main", i, name)), passed))
    polygon(c(taus, rev(taus)), c(s[, 2L], rev(s[, 3L])), border = NA,
            col = adjustcolor("grey60", 0.5))
    lines(taus, s[, 1L], type = "b", pch = 19)
    if (!is.null(r)) lines(taus, r, type = "b", pch = 1, lty = 2, col = "red3")
    if (ylim[1L] <= 0 && ylim[2L] >= 0) abline(h = 0, lty = 3)
    if (i == 1L) {
      legend("topleft", bty = "n", cex = 0.8,
             legend = c("median", band_label, if (!is.null(r)) "quantreg::rq"),
             pch = c(19, 15, if (!is.null(r)) 1), lty = c(1, NA, if (!is.null(r)) 2),
             col = c("black", adjustcolor("grey60", 0.5), if (!is.null(r)) "red3"))
    }
  }
}

# quantreg's estimates at the plotted levels, or NULL when quantreg is missing or fails.
rq_coefficients <- function(x, taus) {
  if (!requireNamespace("quantreg", quietly = TRUE)) return(NULL)
  method <- if (nrow(x$x) > 5000L) "fn" else "br"
  est <- tryCatch(vapply(taus, function(tau) {
    quantreg::rq.fit(x$x, x$y, tau = tau, method = method)$coefficients
  }, numeric(ncol(x$x))), error = function(e) NULL)
  if (is.null(est)) return(NULL)
  matrix(est, ncol = length(taus), dimnames = list(colnames(x$x), NULL))
}

chain_panels <- function(x, pars, t, type, dots) {
  d <- x$draws[[t]][, , pars, drop = FALSE]
  ncols <- if (type == "both") 2L else 1L
  op <- with_panels(length(pars) * ncols, ncols, dots)
  if (!is.null(op)) on.exit(par(op))
  passed <- dots[setdiff(names(dots), c("main", "xlab", "ylab", "ylim"))]
  level <- paste0(", ", tau_labels(x$tau[t]))
  for (j in seq_along(pars)) {
    if (type %in% c("trace", "both")) {
      do.call(matplot, c(list(d[, , j], type = "l", lty = 1, col = seq_len(dim(d)[2L]),
                              xlab = panel_arg(dots, "xlab", j, "draw"),
                              ylab = panel_arg(dots, "ylab", j, pars[j]),
                              main = panel_arg(dots, "main", j, paste0(pars[j], level))),
                         if (!is.null(dots$ylim)) list(ylim = dots$ylim), passed))
    }
    if (type %in% c("density", "both")) {
      v <- as.vector(d[, , j])
      dens <- if (all(v == v[1L])) list(x = v[1L], y = 0) else density(v)
      do.call(plot, c(list(dens$x, dens$y, type = "l",
                           xlab = panel_arg(dots, "xlab", j, pars[j]), ylab = "density",
                           main = panel_arg(dots, "main", j, paste0("posterior of ", pars[j], level))),
                      if (!is.null(dots$ylim)) list(ylim = dots$ylim), passed))
    }
  }
}
