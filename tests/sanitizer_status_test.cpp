// Under the sanitizers a finding ends a program with a status of its own, never 1, VELSA's
// error status, which many tests expect of a refused input: a sanitizer stop after VELSA's
// message cannot pass for the intended stop. The canary program holds the faults; the status
// comes from the options that tests/CMakeLists.txt gives every test.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace velsa::test {
namespace {

TEST(Sanitizers, AFindingEndsTheProgramWithTheSanitizersOwnStatus) {
#ifndef VELSA_SANITIZER_CANARY
  GTEST_SKIP() << "not a sanitizer build";
#else
  struct Case {
    const char* fault;
    const char* report;
  };
  const Case cases[] = {
      {"heap-overflow", "AddressSanitizer: heap-buffer-overflow"},
      {"signed-overflow", "runtime error: signed integer overflow"},
      {"leak", "LeakSanitizer: detected memory leaks"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const RunResult result = dir.run_shell(std::string(VELSA_SANITIZER_CANARY) + " " + c.fault);
    EXPECT_EQ(result.status, 86) << c.fault << "\n" << result.err;
    EXPECT_NE(result.err.find(c.report), std::string::npos) << c.fault << "\n" << result.err;
  }
  EXPECT_EQ(dir.run_shell(VELSA_SANITIZER_CANARY).status, 0);
#endif
}

}  // namespace
}  // namespace velsa::test
