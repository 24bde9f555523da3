// Where an account's quota and credit files live and the credit file's byte forms.
//
// Subtle: the credit file has two forms told apart only by size: 8 bytes of thousandths, or
// an older 4 bytes of whole units. Any other length is damage and reads as 0, never as a
// mixture of the two, and every write leaves the 8-byte form.
#include "foundation/accounting/quotas.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

// The account's folder ending with "/", or "" when the name gives none.
std::string AccountFolder(std::string_view account) {
  if (account.empty() || account.size() >= kQuillonPathSize) return "";
  const std::string name(account);
  char folder[kQuillonPathSize] = "";
  if (!GetUsersDirectory(folder, name.c_str())) return "";
  return folder;
}

}  // namespace

std::string QuotaFilePath(std::string_view account, unsigned year) {
  std::string folder = AccountFolder(account);
  if (folder.empty()) return "";
  char name[32];
  std::snprintf(name, sizeof(name), "%u%s", year, kQuotaFileExtension);
  return folder + name;
}

std::string CreditFilePath(std::string_view account) {
  std::string folder = AccountFolder(account);
  if (folder.empty()) return "";
  return folder + kCreditFileName;
}

int64_t ReadCreditBalance(int fd) {
  unsigned char bytes[kCreditFileBytes] = {};
  size_t total = 0;
  while (total < sizeof(bytes)) {
    const ssize_t done =
        ::pread(fd, bytes + total, sizeof(bytes) - total, static_cast<off_t>(total));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    total += static_cast<size_t>(done);
  }
  int64_t balance = 0;
  if (total >= kCreditFileBytes) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < kCreditFileBytes; ++i) {
      bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    balance = static_cast<int64_t>(bits);
  } else if (total == 4) {
    const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 |
                          static_cast<uint32_t>(bytes[3]) << 24;
    balance = static_cast<int64_t>(static_cast<int32_t>(bits)) * 1000;
  }
  return balance < 0 ? 0 : balance;
}

bool WriteCreditBalance(int fd, int64_t balance) {
  unsigned char bytes[kCreditFileBytes];
  const uint64_t bits = static_cast<uint64_t>(balance);
  for (unsigned i = 0; i < kCreditFileBytes; ++i) {
    bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  size_t total = 0;
  while (total < sizeof(bytes)) {
    const ssize_t done =
        ::pwrite(fd, bytes + total, sizeof(bytes) - total, static_cast<off_t>(total));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    total += static_cast<size_t>(done);
  }
  return true;
}

bool IsLocalSystemAccount(std::string_view account) { return EqualsNoCase(account, "localsystem"); }
