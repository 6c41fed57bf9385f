# Runs every tests/r/test-*.R against the built library.
# Usage: Rscript tests/r/run.R <path to libqrshrink.so> <file that receives "passed failed">
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2L)
library_path <- args[[1]]
counts_file <- args[[2]]

script_dir <- dirname(normalizePath(sub("^--file=", "",
                                        grep("^--file=", commandArgs(), value = TRUE)[1])))
source(file.path(script_dir, "helpers.R"))

dyn.load(library_path)
cat("loaded", library_path, "\n")

for (test_file in sort(list.files(script_dir, pattern = "^test-.*\\.R$", full.names = TRUE))) {
  cat("--", basename(test_file), "\n")
  # a test file that stops counts as one failed check; the others still run
  tryCatch(source(test_file, local = new.env(parent = globalenv())),
           error = function(e) check(FALSE, paste("stopped:", conditionMessage(e))))
}

cat(sprintf("R host checks: %d ok, %d not ok\n", tally$passed, tally$failed))
writeLines(paste(tally$passed, tally$failed), counts_file)
quit(status = if (tally$failed == 0L) 0L else 1L)
