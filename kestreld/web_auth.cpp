/*
 * Checks web logins against crypt(3) hashes and slows down addresses that keep failing.
 * ParseWebAccounts yields the accounts that CheckLogin searches; CheckLogin has PasswordMatches
 * hash the given password again and compare through SameSecret. LoginThrottle stands apart: its
 * caller asks WaitMs before a login and reports the outcome with Failed or Succeeded, passing in
 * the clock itself.
 */
#include "kestreld/web_auth.h"

#include <crypt.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace kestrel::hub {

namespace {

// crypt_r's work area is large (tens of kilobytes): on the heap, one per call.
std::string Crypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // A failed hash starts with "*" (libxcrypt never returns a null pointer by default).
  if (!out || out[0] == '*') return "";
  return out;
}

// A hash of a password nobody has, so that a login for an unknown name takes as long as
// one for a known name.
const std::string& DummyHash() {
  static const std::string hash = HashPassword(RandomHex(16));
  return hash;
}

}  // namespace

std::vector<WebAccount> ParseWebAccounts(std::string_view text,
                                         std::vector<std::string>& warnings) {
  std::vector<WebAccount> accounts;
  std::set<std::string> seen;
  int number = 0;
  while (!text.empty()) {
    ++number;
    // A last line without a newline ends at the text's end: for "a:b" end is 3, and the prefix
    // removed is min(4, 3), which leaves the text empty and stops the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string where = "line " + std::to_string(number);
    if (colon == std::string_view::npos || colon == 0) {
      warnings.push_back(where + " is not name:hash: left out");
      continue;
    }
    // The first colon splits the line, so a name cannot hold one, while later colons stay in the
    // hash.
    WebAccount account{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
    const int check = crypt_checksalt(account.Hash.c_str());
    if (check == CRYPT_SALT_METHOD_LEGACY || check == CRYPT_SALT_METHOD_DISABLED) {
      warnings.push_back(where + " holds a hash of a method too weak for a password: left out " +
                         "(make it again with kestreld --hash-password)");
      continue;
    }
    if (check != CRYPT_SALT_OK || account.Hash.empty() || account.Hash.front() != '$') {
      warnings.push_back(where + " holds no crypt(3) hash: left out");
      continue;
    }
    // A name is entered here after its hash has passed, so a rejected line does not block a later
    // good line for the same user.
    if (!seen.insert(account.User).second) {
      warnings.push_back(where + " names a user a line before it named: left out");
      continue;
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::string HashPassword(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null prefix, a zero count and null random bytes leave the method, the cost and the salt to
  // libxcrypt.
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting)) return "";
  return Crypt(password, setting);
}

bool PasswordMatches(const std::string& password, const std::string& hash) {
  // The stored hash doubles as the setting: crypt reads the method, cost and salt from its front
  // and yields the same string again for the right password.
  const std::string made = Crypt(password, hash);
  // An empty result means that hashing failed; without this test it would equal an empty stored
  // hash.
  return !made.empty() && SameSecret(made, hash);
}

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // what it has got.
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: a guessable session is worse than no hub
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char b : raw) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered without an early exit, so the time does not show where the first
    // one lies.
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

std::int64_t LoginThrottle::WaitMs(const std::string& address, std::int64_t nowMs) const {
  auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  return std::max<std::int64_t>(0, it->second.NextMs - nowMs);
}

void LoginThrottle::Failed(const std::string& address, std::int64_t nowMs) {
  // Room is made when a new address meets a full table; the address with the oldest last failure
  // goes, and its count with it.
  if (entries_.size() >= MaxAddresses && !entries_.count(address)) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.LastMs < b.second.LastMs; });
    entries_.erase(oldest);
  }
  Entry& entry = entries_[address];
  ++entry.Failures;
  entry.LastMs = nowMs;
  const int over = entry.Failures - FreeFailures;
  if (over > 0) {
    // The fourth failure gives over = 1 and 1000 ms, the ninth gives over = 6 and 32000 ms. From
    // over = 7 the doubled value, 64000, would pass the limit, and the test also keeps the shift
    // from growing with the count.
    const std::int64_t wait =
        over >= 7 ? MaxWaitMs : std::min<std::int64_t>(MaxWaitMs, 1000LL << (over - 1));
    entry.NextMs = nowMs + wait;
  }
}

void LoginThrottle::Succeeded(const std::string& address) {
  entries_.erase(address);
}

bool CheckLogin(const std::vector<WebAccount>& accounts, const std::string& user,
                const std::string& password) {
  const WebAccount* account = nullptr;
  for (const WebAccount& a : accounts) {
    // The search runs on after a match, so its length does not tell where in the list the name
    // stands.
    if (SameSecret(a.User, user)) account = &a;
  }
  if (!account) {
    PasswordMatches(password, DummyHash());
    return false;
  }
  return PasswordMatches(password, account->Hash);
}

}  // namespace kestrel::hub
