// Who may use the web page: the accounts of the password file (one "name:hash" a line, the
// hash in crypt(3)'s form, checked with libxcrypt), the random session and form tokens, and
// the slowing of failed logins per address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::hub {

struct WebAccount {
  std::string User;
  std::string Hash;  // "$y$...", "$6$...": the crypt(3) setting and hash
};

// The accounts of a password file's text. A line that is empty or begins with "#" is
// skipped; a line with no ":" or an empty name, or a hash that libxcrypt does not take or
// calls too weak for a password today (DES, MD5), or a name given twice is left out with a
// line in `warnings` that names its number (never its text: it may hold a secret).
std::vector<WebAccount> ParseWebAccounts(std::string_view text, std::vector<std::string>& warnings);

// A hash of `password` with a fresh salt in libxcrypt's preferred method (yescrypt); empty
// when it cannot be made.
std::string HashPassword(const std::string& password);

// Whether `password` is the one of `hash`, compared in time that does not depend on where
// they differ.
bool PasswordMatches(const std::string& password, const std::string& hash);

// Whether `user` is an account and `password` its password. An unknown name costs a hash
// as a known one does, so that the time taken does not tell which names exist.
bool CheckLogin(const std::vector<WebAccount>& accounts, const std::string& user,
                const std::string& password);

// `bytes` random bytes from the kernel as lowercase hex.
std::string RandomHex(std::size_t bytes);

// Whether two strings are equal, in time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

// Failed logins per address: after FreeFailures in a row, each one more doubles the wait
// (1 s, 2 s, 4 s ... up to MaxWaitMs) before that address may try again; a good login
// clears its count. At most MaxAddresses are remembered (the oldest forgotten).
class LoginThrottle {
 public:
  static constexpr int FreeFailures = 3;
  static constexpr std::int64_t MaxWaitMs = 60000;
  static constexpr std::size_t MaxAddresses = 1024;

  // Milliseconds until `address` may try (0: now).
  std::int64_t WaitMs(const std::string& address, std::int64_t nowMs) const;
  void Failed(const std::string& address, std::int64_t nowMs);
  void Succeeded(const std::string& address);

 private:
  struct Entry {
    int Failures = 0;
    std::int64_t LastMs = 0;
    std::int64_t NextMs = 0;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace kestrel::hub
