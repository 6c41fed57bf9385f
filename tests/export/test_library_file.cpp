// The built shared library as a host sees it: which symbols it exports, and what loading it
// does (the uniform stream in its initial state, floating-point exceptions masked).
#include <gtest/gtest.h>

#if defined(__linux__) && defined(QRSHRINK_LIBRARY_FILE)

#include <dlfcn.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "export/qrshrink.h"
#include "kernels/uniform_source.hpp"
#include "tests/export/small_fit.hpp"

namespace qrshrink::testing {
namespace {

std::set<std::string> exported_symbols(const std::string& library) {
  const std::string command = "nm -D --defined-only '" + library + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> names;
  if (pipe == nullptr) {
    return names;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) {
      names.insert(name);
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

// Exactly the three C routines: an internal function or a template instantiation left
// visible could be bound by the dynamic linker to another library's symbol of the same name.
TEST(LibraryFile, ExportsOnlyTheCRoutines) {
  const std::set<std::string> expected = {"qrbal_", "qrshrink_seed_", "vantrel_"};
  EXPECT_EQ(exported_symbols(QRSHRINK_LIBRARY_FILE), expected);
}

// A private copy of the library, so that loading it runs its load hooks afresh.
class FreshCopy {
 public:
  FreshCopy() {
    path_ = std::string(QRSHRINK_LIBRARY_FILE) + ".copy-" + std::to_string(getpid()) + ".so";
    std::filesystem::copy_file(QRSHRINK_LIBRARY_FILE, path_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~FreshCopy() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Loading masks floating-point traps on the loading thread; the first call after every load
// draws from std::mt19937_64 in its default state, whatever the stream of another loaded
// instance has done meanwhile.
TEST(LibraryFile, LoadingMasksTrapsAndStartsTheDefaultStream) {
  const FreshCopy copy;
  const SmallFit fit;
  ChainSource default_engine;
  const SmallFit::Draws expected = fit.from(default_engine);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    const int seed = 99;
    qrshrink_seed_(&seed);  // the linked instance's stream, which the copy must not share
    fit.exported();
    std::fenv_t saved;
    std::fegetenv(&saved);
    feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    void* handle = dlopen(copy.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    const int traps_after_load = fegetexcept();
    std::fesetenv(&saved);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(traps_after_load, 0);
    auto* routine = reinterpret_cast<decltype(&vantrel_)>(dlsym(handle, "vantrel_"));
    ASSERT_NE(routine, nullptr);
    EXPECT_TRUE(fit.exported(routine) == expected);
    EXPECT_FALSE(fit.exported(routine) == expected) << "the stream did not move on";
    EXPECT_EQ(dlclose(handle), 0);
  }
}

}  // namespace
}  // namespace qrshrink::testing

#endif
