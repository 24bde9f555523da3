// The SDK link's kind: the HTTP request machinery in its SDK role (its destination lookup and
// its passes are http/sdk_role.h).
#include "gateway/smsc/sdk/sdk_link.h"

#include "foundation/state/gateway_state.h"
#include "gateway/smsc/http/http_link.h"

namespace {

LinkKind MakeSdkKind() {
  LinkKind kind;
  kind.prefix = "SDKLink - ";
  kind.networkLink = false;
  kind.open = [](ConnectionSeat& seat) -> std::unique_ptr<Link> { return OpenHttpLink(seat, HttpLinkRole::kSdk); };
  kind.classify = HttpLinkClassify;
  kind.rejectedReceiptCode = 69;
  kind.localCopyMark = "(j)";
  kind.noRouteJoin = "from";
  kind.takesFiles = [] { return GatewayOptionsSnapshot()->sdkLinkEnabled; };
  return kind;
}

}  // namespace

const LinkKind& SdkLinkKind() {
  static const LinkKind kind = MakeSdkKind();
  return kind;
}
