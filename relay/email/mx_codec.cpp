// The MX resolver's codec: the query datagram and the reading of an answer, bounded by the
// bytes received.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/email/mx_resolver.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameLength = 255;
constexpr uint16_t kTypeMx = 15;
constexpr uint16_t kTypeCname = 5;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool U16(size_t at, uint16_t* value) const {
    if (at + 2 > size_ || at + 2 < at) return false;
    *value = static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]);
    return true;
  }

  // Decodes the name at *at (compression pointers followed) into *name; *at moves past the
  // name where it stands. False when it runs past the datagram, loops or grows too long.
  bool Name(size_t* at, std::string* name) const {
    name->clear();
    size_t pos = *at;
    size_t after = 0;  // where the caller continues: set at the first pointer
    bool jumped = false;
    // Every pointer must lead to an earlier place than the last one taken, so a loop ends.
    size_t lastTarget = size_;
    for (;;) {
      if (pos >= size_) return false;
      const uint8_t length = data_[pos];
      if (length == 0) {
        if (!jumped) after = pos + 1;
        break;
      }
      if ((length & 0xC0) != 0) {
        if (pos + 1 >= size_) return false;
        const size_t target = static_cast<size_t>(length & 0x3F) << 8 | data_[pos + 1];
        if (target >= lastTarget) return false;
        lastTarget = target;
        if (!jumped) after = pos + 2;
        jumped = true;
        pos = target;
        continue;
      }
      if (pos + 1 + length > size_) return false;
      if (!name->empty()) name->push_back('.');
      name->append(reinterpret_cast<const char*>(data_ + pos + 1), length);
      if (name->size() > kMaxNameLength) return false;
      pos += 1 + length;
    }
    *at = after;
    return true;
  }

  bool SkipName(size_t* at) const {
    std::string ignored;
    return Name(at, &ignored);
  }

  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

bool BuildMxQuery(uint16_t id, std::string_view domain, std::vector<uint8_t>* query) {
  query->clear();
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty() || domain.size() > 253) return false;
  const uint8_t header[kHeaderSize] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1,
                                       0, 0, 0, 0, 0, 0};
  query->assign(header, header + kHeaderSize);
  while (!domain.empty()) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63) {
      query->clear();
      return false;
    }
    query->push_back(static_cast<uint8_t>(label.size()));
    query->insert(query->end(), label.begin(), label.end());
    domain = dot == std::string_view::npos ? std::string_view() : domain.substr(dot + 1);
    if (dot != std::string_view::npos && domain.empty()) {
      query->clear();  // an empty label in the middle ("a..b" reaches here as "a.")
      return false;
    }
  }
  const uint8_t tail[] = {0, 0, kTypeMx, 0, 1};
  query->insert(query->end(), tail, tail + sizeof(tail));
  return true;
}

bool ParseMxAnswer(const uint8_t* data, size_t size, MxAnswer* answer) {
  *answer = MxAnswer();
  Reader reader(data, size);
  uint16_t questions = 0;
  if (size < kHeaderSize) return false;
  reader.U16(0, &answer->id);
  reader.U16(2, &answer->flags);
  reader.U16(4, &questions);
  reader.U16(6, &answer->answerCount);
  reader.U16(8, &answer->authorityCount);
  answer->authoritativeNameError = (answer->flags & 0x8403) == 0x8403;
  if (answer->authoritativeNameError) return true;

  size_t at = kHeaderSize;
  auto skipQuestions = [&]() {
    for (uint16_t i = 0; i < questions; ++i) {
      if (!reader.SkipName(&at) || at + 4 > size) return false;
      at += 4;
    }
    return true;
  };
  if (answer->answerCount != 0) {
    if (!skipQuestions()) return false;
    for (uint16_t i = 0; i < answer->answerCount; ++i) {
      uint16_t type = 0;
      uint16_t length = 0;
      if (!reader.SkipName(&at) || !reader.U16(at, &type) || !reader.U16(at + 8, &length)) return false;
      const size_t dataAt = at + 10;
      if (dataAt + length > size) return false;
      if (type == kTypeMx && answer->records.size() < kMaxMxRecords) {
        MxRecord record;
        size_t nameAt = dataAt + 2;
        if (length < 3 || !reader.U16(dataAt, &record.preference) || !reader.Name(&nameAt, &record.host)) return false;
        if (!record.host.empty()) answer->records.push_back(std::move(record));
      } else if (type == kTypeCname && answer->records.empty() && answer->alias.empty()) {
        size_t nameAt = dataAt;
        if (!reader.Name(&nameAt, &answer->alias)) return false;
      }
      at = dataAt + length;
    }
    return true;
  }
  if (answer->authorityCount != 0) {
    if (!skipQuestions()) return false;
    for (uint16_t i = 0; i < answer->authorityCount; ++i) {
      uint16_t length = 0;
      if (!reader.SkipName(&at) || !reader.U16(at + 8, &length)) return false;
      const size_t dataAt = at + 10;
      if (dataAt + length > size) return false;
      std::string name;
      size_t nameAt = dataAt;
      // The record's type is not looked at: a name that cannot be read names no server.
      if (length > 0 && reader.Name(&nameAt, &name) && !name.empty()) answer->authorityNames.push_back(name);
      at = dataAt + length;
    }
  }
  return true;
}

void SortMxRecords(std::vector<MxRecord>* records) {
  // Each place takes the lowest preference after it, first come first; equal preferences
  // are never exchanged with each other.
  std::vector<MxRecord>& list = *records;
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (list[j].preference < list[i].preference) std::swap(list[i], list[j]);
    }
  }
}
