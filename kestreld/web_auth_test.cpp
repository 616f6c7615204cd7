/*
 * Tests the password hashing, the account file parser, the random tokens and the login throttle
 * through their public functions. Hashes are made during the run except for one fixed SHA-512
 * hash, and the throttle is given invented times, so no test has to wait.
 */
#include "kestreld/web_auth.h"

#include <gtest/gtest.h>

namespace kestrel::hub {
namespace {

TEST(WebAuth, AHashMadeHereChecksItsPasswordOnly) {
  const std::string hash = HashPassword("correct horse");
  ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;     // yescrypt, libxcrypt's preferred method
  EXPECT_NE(HashPassword("correct horse"), hash);  // a fresh salt each time
  EXPECT_TRUE(PasswordMatches("correct horse", hash));
  // The wrong passwords are near misses: empty, one character short, a trailing space and a
  // different case.
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse"}) {
    EXPECT_FALSE(PasswordMatches(wrong, hash)) << wrong;
  }
}

TEST(WebAuth, PasswordFileLinesAndWhatIsLeftOut) {
  const std::string yes = HashPassword("pw");
  const std::string text =
      "# the accounts\n"
      "\n"
      "anna:" +
      yes +
      "\r\n"
      "bert:$1$abcdefgh$S0mEmd5HaSh0000000000\n"  // MD5: too weak
      "carl:$zz$not-a-hash\n"
      ":" +
      yes +
      "\n"
      "no colon here\n"
      "anna:" +
      yes +
      "\n"
      "dora:" +
      yes;
  std::vector<std::string> warnings;
  const std::vector<WebAccount> accounts = ParseWebAccounts(text, warnings);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].User, "anna");
  // Equality with the made hash also shows that the "\r" at the line's end was cut off.
  EXPECT_EQ(accounts[0].Hash, yes);
  EXPECT_EQ(accounts[1].User, "dora");
  const std::vector<std::string> expected = {
      "line 4 holds a hash of a method too weak for a password: left out (make it again with "
      "kestreld --hash-password)",
      "line 5 holds no crypt(3) hash: left out", "line 6 is not name:hash: left out",
      "line 7 is not name:hash: left out", "line 8 names a user a line before it named: left out"};
  EXPECT_EQ(warnings, expected);
  // Warnings may name a line but must not quote it, since its text may hold a secret.
  for (const std::string& w : warnings) EXPECT_EQ(w.find("not-a-hash"), std::string::npos);
  EXPECT_TRUE(CheckLogin(accounts, "anna", "pw"));
  EXPECT_FALSE(CheckLogin(accounts, "anna", "PW"));
  EXPECT_FALSE(CheckLogin(accounts, "bert", "pw"));
  EXPECT_FALSE(CheckLogin(accounts, "", "pw"));
}

TEST(WebAuth, ASha512HashFromMkpasswdIsTaken) {
  // mkpasswd -m sha-512 -S saltsalt secret
  const std::string hash =
      "$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq."
      "H91p5hVO1";
  std::vector<std::string> warnings;
  const auto accounts = ParseWebAccounts("eve:" + hash + "\n", warnings);
  ASSERT_EQ(accounts.size(), 1u) << (warnings.empty() ? "" : warnings[0]);
  EXPECT_TRUE(CheckLogin(accounts, "eve", "secret"));
  EXPECT_FALSE(CheckLogin(accounts, "eve", "secreT"));
}

TEST(WebAuth, RandomTokensAndSecretComparison) {
  const std::string a = RandomHex(32), b = RandomHex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
  // A string that is a prefix of the other must still differ, because the lengths are compared
  // first.
  EXPECT_FALSE(SameSecret(a, a.substr(0, 63)));
  EXPECT_FALSE(SameSecret("", "x"));
}

TEST(WebAuth, FailedLoginsWaitLongerPerAddress) {
  LoginThrottle throttle;
  const std::int64_t t = 1000000;
  // After the free failures, each doubles the wait, up to the longest.
  const struct {
    int failures;
    std::int64_t waitMs;
  } steps[] = {{1, 0},    {2, 0},     {3, 0},      {4, 1000},  {5, 2000},
               {6, 4000}, {9, 32000}, {10, 60000}, {20, 60000}};
  int done = 0;
  for (const auto& step : steps) {
    // The failures add up over the steps: the step for 9 adds three to the six already made, and 9
    // - 3 free ones gives 1000 << 5 = 32000 ms.
    while (done < step.failures) {
      throttle.Failed("10.0.0.1", t);
      ++done;
    }
    EXPECT_EQ(throttle.WaitMs("10.0.0.1", t), step.waitMs) << step.failures;
  }
  // The wait is over at exactly its end, not one millisecond later.
  EXPECT_EQ(throttle.WaitMs("10.0.0.1", t + 60000), 0);
  EXPECT_EQ(throttle.WaitMs("10.0.0.2", t), 0);  // another address is not held
  throttle.Succeeded("10.0.0.1");
  EXPECT_EQ(throttle.WaitMs("10.0.0.1", t), 0);
  // A flood of addresses is bounded: the oldest are forgotten, the newest kept.
  for (std::size_t i = 0; i < LoginThrottle::MaxAddresses + 10; ++i) {
    // Four failures give each address a wait of one second, so a wait of 0 for "a0" can only mean
    // that it was forgotten. The times rise with i, so the ten surplus addresses push out "a0" to
    // "a9".
    for (int k = 0; k < 4; ++k)
      throttle.Failed("a" + std::to_string(i), t + static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(throttle.WaitMs("a0", t), 0);
  EXPECT_GT(throttle.WaitMs("a" + std::to_string(LoginThrottle::MaxAddresses + 9), t), 0);
}

}  // namespace
}  // namespace kestrel::hub
