// lists/: an account's distribution list and address book pages, "/DLists" and "/AddrBook".
// The distribution-list and address-book paths of the web ports, "/DLists" and "/AddrBook".
// Each handler sends its complete answer itself (a page, a plain list, or the empty 404
// when nothing else answered) and sets handled.
#pragma once

#include "gateway/web/url_submission.h"

void ProcessDistributionListRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessAddressBookRequest(const WebConnection& connection, UrlSubmission& submission);
