// The error-code lists of the connections: which answers of an SMS centre or a modem make the
// connection give a message up at once instead of retrying it. One parser reads every list;
// its mode says how an item is compared (hexadecimal SMPP codes, decimal UCP and CIMD codes,
// or text found in a modem's answer).
//
// Subtle: the engines' own failures (-1..-3: transport failure, no answer, link not open) are
// never covered by "All": a broken link is retried, never a reason to drop the message.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kUcpRejectErrorCodesSetting =
    TextSetting(kConnectionSection, "UCPRejectErrorCodes", kSettingTextSize, "",
                "UCP error codes (decimal, separated by commas) after which a message is given up at once "
                "instead of retried; All for every code.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kCimdRejectErrorCodesSetting =
    TextSetting(kConnectionSection, "CIMDRejectErrorCodes", kSettingTextSize, "",
                "CIMD error codes (decimal, separated by commas) after which a message is given up at once "
                "instead of retried; All for every code.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kModemRejectErrorCodesSetting =
    TextSetting(kConnectionSection, "ModemRejectErrorCodes", 2048, "",
                "Texts (separated by commas) that, found in a modem's answer to a submission, make the "
                "message be given up at once instead of retried, e.g. +CMS ERROR: 38.")
        .OrTollan()
        .EachCall();

// How an item of a list is compared.
enum class CodeListMode {
  kHex,        // the code in hexadecimal; "0x" and leading zeros of the item ignored
  kDecimal,    // the code in decimal, as an unsigned number; leading zeros ignored
  kSubstring,  // the item occurs in the answer text
};

// True when an item of the list matches. Items are separated by "," or ";", blanks around
// them ignored, letter case ignored; an empty list or item matches nothing. allApplies: the
// item "All" matches (the caller decides for which codes); kSubstring lists have no "All".
bool CodeListHas(std::string_view list, std::string_view answer, CodeListMode mode, bool allApplies);
// The same for a numeric code, written in the mode's base.
bool CodeListHas(std::string_view list, int code, CodeListMode mode, bool allApplies);
// The connection's list when it has one, else [TOLLAN]'s. connectionName may be null.
std::string ErrorCodeList(const char* connectionName, const SettingDecl& list);
// True for the engines' own failure codes -1, -2 and -3.
bool IsEngineFailureCode(int code);

// The connection's (else [TOLLAN]'s) "UCPRejectErrorCodes" / "CIMDRejectErrorCodes" names the
// code ("All": every code but -1..-3).
bool IsUCPRejectError(const char* connectionName, int code);
bool IsCIMDRejectError(const char* connectionName, int code);
// An item of "ModemRejectErrorCodes" occurs in the modem's response.
bool IsModemRejectError(const char* connectionName, const char* response);

std::span<const SettingDecl* const> RejectListSettingDecls();
