// The text codings the SMPP engine uses are those every engine shares (platform/gsm7): hex,
// UTF-8, the GSM 7-bit default alphabet, UCS-2, Latin-1, septet unpacking and the alphabet of
// a data coding.
#pragma once

#include "platform/gsm7/text_forms.h"

namespace pondrel {

using gsm7::Alphabet;
using gsm7::AlphabetOfDataCoding;
using gsm7::AppendUtf8;
using gsm7::DecodeUtf8;
using gsm7::Gsm7Length;
using gsm7::Gsm7ToUtf8;
using gsm7::HexDecode;
using gsm7::HexEncode;
using gsm7::Latin1ToUtf8;
using gsm7::Ucs2ToUtf8;
using gsm7::UnpackSeptets;
using gsm7::Utf8ToGsm7;
using gsm7::Utf8ToLatin1;
using gsm7::Utf8ToUcs2;

}  // namespace pondrel
