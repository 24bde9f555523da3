// The OMA client provisioning vocabulary of the compile loop: its element tokens and code
// pages, and the rule that lets unknown elements through as literals.
#include <strings.h>

#include "foundation/state/gateway_state.h"
#include "gateway/wap/wbxml_document.h"

unsigned GetOTAOMATagToken(const char* name, unsigned currentPage, unsigned* page) {
  if (strcasecmp(name, "wap-provisioningdoc") == 0 || strcasecmp(name, "wap-provisioning") == 0) {
    *page = 0;
    return 0x05;
  }
  const unsigned elementPage = currentPage <= 1 ? currentPage : 0;
  if (strcasecmp(name, "characteristic") == 0) {
    *page = elementPage;
    return 0x06;
  }
  if (strcasecmp(name, "parm") == 0) {
    *page = elementPage;
    return 0x07;
  }
  return 0;
}

bool IsOMAProvLiteralAllowed(const char* name) {
  if (GatewayOptionsSnapshot()->omaProvisioningContentDisableLiterals) return false;
  unsigned page = 0;
  return GetOTAOMATagToken(name, 0, &page) == 0;
}
