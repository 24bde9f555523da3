// The first word of a received message.
#include "gateway/messaging/inbound/two_way/two_way_request.h"

namespace {

constexpr size_t kFirstWordScan = 199;

}  // namespace

std::string TwoWayFirstWord(std::string_view data) {
  data = data.substr(0, kFirstWordScan);
  size_t end = 0;
  while (end < data.size() && static_cast<unsigned char>(data[end]) > 32) ++end;
  return std::string(data.substr(0, end));
}
