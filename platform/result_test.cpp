/*
 * Checks both crossings between thrown and returned failures: Attempt catches a RunEnd and returns
 * it as an Error, OrEnd throws an Error as a RunEnd, and code and message must survive either way.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(Result, AttemptTurnsARunEndIntoAFailureAndPassesAResultThrough) {
  const Result<> thrown = Attempt([] {
    throw RunEnd{Exit::ReadFailed, "X10.DAT: Input/output error"};
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.Failure().Code, Exit::ReadFailed);
  EXPECT_EQ(thrown.Failure().Message, "X10.DAT: Input/output error");
  // Nothing is thrown here: the failure the callable returns must come out unchanged.
  const Result<> returned = Attempt([]() -> Result<> { return Error{Exit::WriteFailed, "full"}; });
  ASSERT_FALSE(returned);
  EXPECT_EQ(returned.Failure().Code, Exit::WriteFailed);
  int runs = 0;
  // A callable that returns nothing succeeds by finishing; the counter shows it ran exactly once.
  EXPECT_TRUE(Attempt([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(Result, OrEndGivesTheValueOrEndsTheRunWithTheFailure) {
  EXPECT_EQ(OrEnd(Result<std::string>(std::string("/run/kestrel/kestreld.sock"))),
            "/run/kestrel/kestreld.sock");
  try {
    OrEnd(Result<int>(Error{Exit::BadOptions, "kestreld: no port"}));
    // Reached only when OrEnd returns instead of throwing.
    ADD_FAILURE() << "a failure did not end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, Exit::BadOptions);
    EXPECT_EQ(end.message, "kestreld: no port");
  }
}

}  // namespace
}  // namespace kestrel
