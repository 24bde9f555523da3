// Byte-level helpers for tests of the account quota and credit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// count bytes of the file from offset as upper-case hex pairs joined by blanks
// ("02 01 00 00"); shorter when the file ends first, "" when it is missing.
std::string HexOfFile(const std::string& path, size_t offset, size_t count);
// The same form for bytes in memory.
std::string HexOfBytes(const std::vector<uint8_t>& bytes);
// Writes the bytes as the whole file, creating its folders. False on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The slot of 2025-03-05 (day 64 of a common year), the day the quota tests set the clock to.
inline constexpr unsigned kMarch5Slot = 63;
// A quota file of size bytes (1464 = a whole year) holding the given (slot, count) pairs.
std::vector<uint8_t> QuotaFileBytes(std::initializer_list<std::pair<unsigned, uint32_t>> counts,
                                    size_t size = 1464);
// The count at slot of a quota file (0 past its end or when missing).
uint32_t QuotaSlotOnDisk(const std::string& path, unsigned slot);
// Size of the file, -1 when missing.
long FileSizeOnDisk(const std::string& path);
