// The date, identifier and MIME version of a generated mail.
#include "foundation/mime/generated_mail_headers.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/date_text.h"
#include "platform/clock/clock.h"

namespace {

std::string NewMessageId() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint64_t>(clock()) ^ reinterpret_cast<uintptr_t>(&random);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%016llx", static_cast<long long>(CurrentPosixTime()),
                static_cast<unsigned long long>(random));
  return std::string(text) + "@" + GeneratedMailDomain();
}

}  // namespace

std::string GeneratedMailDomain() { return ReadGatewaySetting(OrlixDomainNameSetting()).text; }

std::vector<MailHeaderLine> GeneratedMailHeaders() {
  return {{"Date", FormatRFC822Date()}, {"Message-ID", "<" + NewMessageId() + ">"}, {"MIME-Version", "1.0"}};
}
