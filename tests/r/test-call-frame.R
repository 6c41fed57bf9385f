# What a host sees of one .C call: the returned list keeps every argument's type and length,
# inputs come back unchanged, exactly the first nrec (* p) elements of every draw array are
# written and nothing past them, and accept_stat is written only as documented. Would catch a
# signature out of order, a 64-bit count read from a 32-bit R integer, writes past the rows the
# caller allocated, or a refused call that writes draws.

sentinel <- -777
spare <- 3L
set.seed(11)
frame_x <- cbind(1, rnorm(12), rnorm(12))
frame_y <- rnorm(12)

frame_cases <- data.frame(
  nsim = c(10L, 10L, 5L, 0L, 10L),
  thin = c(3L, 1L, 7L, 1L, 0L),
  p    = c(3L, 1L, 3L, 2L, 2L),
  # what accept_stat must end as: "finite" (a fraction in [-1, 1]), "unchanged" or "nan"
  accept = c("finite", "finite", "finite", "unchanged", "nan"),
  stringsAsFactors = FALSE)

integer_args <- c("n", "p", "nsim", "thin")
double_args <- c("y", "tau", "mh_sd", "x", "hyper_a", "hyper_b", "accept_stat")

for (routine in c("vantrel_", "qrbal_")) {
  draw_args <- c("beta_draws", "s_draws", if (routine == "qrbal_") "omega_draws")
  for (k in seq_len(nrow(frame_cases))) {
    cs <- frame_cases[k, ]
    x <- frame_x[, seq_len(cs$p), drop = FALSE]
    y <- if (routine == "qrbal_") as.double(frame_y > 0) else frame_y
    seed_stream(5)
    res <- call_sampler(routine, y, x, tau = 0.3, nsim = cs$nsim, thin = cs$thin,
                        accept_stat = sentinel, fill = sentinel, spare = spare)
    nrec <- record_rows(cs$nsim, cs$thin)
    label <- sprintf("%s nsim=%d thin=%d p=%d (nrec=%d):", routine, cs$nsim, cs$thin, cs$p, nrec)

    check(all(vapply(res[integer_args], is.integer, TRUE)) &&
            all(vapply(res[c(double_args, draw_args, "s_shape_draws", "s_rate_draws")],
                       is.double, TRUE)) &&
            identical(res$y, as.double(y)) && identical(res$x, as.double(x)) &&
            identical(c(res$n, res$p, res$nsim, res$thin), c(12L, cs$p, cs$nsim, cs$thin)),
          paste(label, "types kept, inputs returned unchanged"))

    expect_written <- cs$accept != "nan" && cs$nsim >= 1L
    written_ok <- function(v, len) {
      head_ok <- if (expect_written) all(is.finite(v[seq_len(len)]) & v[seq_len(len)] != sentinel)
                 else all(v[seq_len(len)] == sentinel)
      length(v) == len + spare && head_ok && all(v[len + seq_len(spare)] == sentinel)
    }
    check(all(vapply(res[draw_args], written_ok, TRUE, len = nrec * cs$p)) &&
            written_ok(res$s_shape_draws, nrec) && written_ok(res$s_rate_draws, nrec),
          paste(label, if (expect_written) "every recorded element written, none past nrec rows"
                       else "no draw written"))

    a <- res$accept_stat
    accept_ok <- switch(cs$accept,
                        finite = is.finite(a) && a >= -1 && a <= 1,
                        unchanged = identical(a, sentinel),
                        nan = is.nan(a))
    check(accept_ok, sprintf("%s accept_stat %s (got %s)", label, cs$accept, format(a)))
  }
}
