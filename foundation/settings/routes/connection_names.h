// Connection names as INI section names and file-name bases: "Modem - " in front of a name
// without a known link prefix, and "[" / "]" written as the four characters \x5B / \x5D
// (a bracket would end the INI section name).
//
// Subtle: decoding only undoes the brackets; the prefix stays, so a decoded name is the
// section's display form, not the name the operator typed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "foundation/base/settings_source.h"

std::string EncodeConnectionName(std::string_view name);
std::string DecodeConnectionName(std::string_view name);

// Buffer forms: out may be the name's own buffer; the result is cut to outSize - 1 bytes.
void EncodeConnectionName(const char* name, char* out, size_t outSize);
void DecodeConnectionName(const char* name, char* out, size_t outSize);

// The prefixes that name a connection's kind ("SMPP - ", "UCP - ", ...); a name with none of
// them is a modem's.
std::span<const std::string_view> ConnectionKindPrefixes();
// Whether a section name has the form of a connection's section: a kind's prefix, or the
// "Modem - " that a modem's name is given.
bool IsConnectionSectionForm(std::string_view section);

// Where a connection's own rows are read: the settings files, with the connection's section.
SettingsSource ConnectionSettingsSource(std::string_view connection);

// The connection configured as [TOLLAN] "Modem<number>" (empty when none).
std::string GetConfiguredConnection(unsigned number);
