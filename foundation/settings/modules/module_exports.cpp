// extern "C" forms of foundation calls for loadable modules (the HTTP one is in
// foundation/http/client/http_module_exports.cpp).
#include "foundation/settings/modules/module_exports.h"

#include <cstring>

#include "foundation/base/memory.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/text/phone_numbers.h"

unsigned ModuleEncodeConnectionName(const char* name, char* out, unsigned size) {
  if (out == nullptr || size == 0) return 0;
  EncodeConnectionName(name != nullptr ? name : "", out, size);
  return static_cast<unsigned>(strlen(out));
}

int ModuleParseValidityPeriod(const char* text, unsigned* days, unsigned* hours,
                              unsigned* minutes) {
  return ParseValidityPeriod(text, days, hours, minutes) ? 1 : 0;
}

char* ModuleAllocateAnswer(unsigned size) { return static_cast<char*>(GWmalloc(size)); }
