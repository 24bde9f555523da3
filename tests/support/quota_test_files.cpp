#include "tests/support/quota_test_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "foundation/files/unique_files.h"
#include "tests/support/test_support.h"

std::string HexOfBytes(const std::vector<uint8_t>& bytes) {
  std::string hex;
  for (const uint8_t byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%02X", byte);
    if (!hex.empty()) hex += ' ';
    hex += pair;
  }
  return hex;
}

std::string HexOfFile(const std::string& path, size_t offset, size_t count) {
  const std::string bytes = ReadTextFile(path);
  if (offset >= bytes.size()) return "";
  const std::string part = bytes.substr(offset, count);
  return HexOfBytes(std::vector<uint8_t>(part.begin(), part.end()));
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  CreateDirectoryPath(path);
  return WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> QuotaFileBytes(std::initializer_list<std::pair<unsigned, uint32_t>> counts,
                                    size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  for (const auto& [slot, value] : counts) {
    for (unsigned i = 0; i < 4; ++i) {
      if (slot * 4 + i < size) bytes[slot * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return bytes;
}

uint32_t QuotaSlotOnDisk(const std::string& path, unsigned slot) {
  const std::string bytes = ReadTextFile(path);
  if (bytes.size() < (slot + 1) * 4u) return 0;
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[slot * 4 + i])) << (8 * i);
  }
  return value;
}

long FileSizeOnDisk(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}
