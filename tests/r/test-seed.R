# qrshrink_seed_ restarts the one process-wide stream: the same seed before the same call gives
# the same draws bit for bit, another seed gives other draws, and a second call without reseeding
# continues the stream rather than restarting it. Would catch a seed that is ignored or
# truncated, a per-call reseed, or state that leaks from one call into the next.

set.seed(21)
seed_x <- cbind(1, rnorm(40), rnorm(40))
seed_y <- drop(seed_x %*% c(1, -1, 0.5)) + rnorm(40)
draw_names <- c("beta_draws", "s_draws", "s_shape_draws", "s_rate_draws", "accept_stat")

for (routine in c("vantrel_", "qrbal_")) {
  y <- if (routine == "qrbal_") as.double(seed_y > 0) else seed_y
  run <- function() call_sampler(routine, y, seed_x, tau = 0.4, nsim = 60L, thin = 2L)
  outputs <- function(res) res[c(draw_names, if (routine == "qrbal_") "omega_draws")]

  seed_stream(2024); first <- run(); continued <- run()
  seed_stream(2024); again <- run()
  seed_stream(2025); other <- run()
  # a negative R integer is taken as its 32-bit pattern: still a valid, reproducible seed
  seed_stream(-7L); negative <- run()
  seed_stream(-7L); negative_again <- run()

  check(identical(outputs(first), outputs(again)),
        paste(routine, "same seed, same call: every output identical"))
  check(!isTRUE(all.equal(first$beta_draws, other$beta_draws)),
        paste(routine, "another seed gives other draws"))
  check(!isTRUE(all.equal(first$beta_draws, continued$beta_draws)),
        paste(routine, "a second call without reseeding continues the stream"))
  check(identical(outputs(negative), outputs(negative_again)) &&
          !isTRUE(all.equal(negative$beta_draws, first$beta_draws)),
        paste(routine, "a negative seed reproduces and differs from seed 2024"))
}
