// Charset names to code pages: the fixed [Charset] table, searched as text, then the built-in
// charset database with its alias chains.
//
// Subtle: the database answers with the code page our converters (CodePageToIconvName) turn
// into the right characters, so most names that are not Windows code pages give their own
// numbers (koi8-r 20866, iso-8859-15 28605); names the fixed table holds keep its answer also
// when they are reached through an alias, so one charset never converts two ways. ISO-8859
// names whose letters stand elsewhere than in the Windows code page of the same script map to
// their own ISO code page (8859-1 and 8859-9 keep 1252 and 1254: those hold their letters at
// the same places).
#include "foundation/charset/charset_names.h"

#include <cstring>
#include <string>

#include "foundation/text/text_helpers.h"

namespace {

constexpr char kCharsetTable[] =
    "[Charset]\r\n"
    "iso-8859-1=1252\r\n"
    "us-ascii=1252\r\n"
    "big5=950\r\n"
    "big-5=950\r\n"
    "gbk=936\r\n"
    "gb2312=936\r\n"
    "gb2312-80=936\r\n"
    "shift-jis=932\r\n"
    "shift_jis=932\r\n"
    "iso-8859-2=28592\r\n"
    "iso-8859-4=28594\r\n"
    "iso-8859-5=28595\r\n"
    "iso-8859-6=28596\r\n"
    "iso-8859-7=28597\r\n"
    "iso-8859-8=28598\r\n"
    "iso-8859-9=1254\r\n";

// Names as mail, the web and glibc iconv write them. An entry names either another entry or
// a code page.
constexpr CharsetDatabaseEntry kCharsetDatabase[] = {
    {"utf-8", nullptr, 65001},
    {"utf8", "utf-8", 0},
    {"unicode-1-1-utf-8", "utf-8", 0},
    {"unicode-2-0-utf-8", "utf-8", 0},
    {"x-unicode20utf8", "utf-8", 0},
    {"utf-16", nullptr, 1200},
    {"utf-16le", nullptr, 1200},
    {"unicode", "utf-16", 0},
    {"ucs-2", "utf-16", 0},
    {"utf-16be", nullptr, 1201},
    {"unicodefffe", "utf-16be", 0},
    // Latin-1: one answer with the fixed table's iso-8859-1.
    {"iso-8859-1", nullptr, 1252},
    {"latin1", "iso-8859-1", 0},
    {"l1", "iso-8859-1", 0},
    {"iso_8859-1", "iso-8859-1", 0},
    {"iso_8859-1:1987", "iso-8859-1", 0},
    {"iso8859-1", "iso-8859-1", 0},
    {"iso-ir-100", "iso-8859-1", 0},
    {"ibm819", "iso-8859-1", 0},
    {"cp819", "iso-8859-1", 0},
    {"csisolatin1", "iso-8859-1", 0},
    {"ascii", "us-ascii", 0},
    {"us-ascii", nullptr, 1252},
    {"us", "us-ascii", 0},
    {"ansi_x3.4-1968", "us-ascii", 0},
    {"iso646-us", "us-ascii", 0},
    {"windows-1250", nullptr, 1250},
    {"windows-1251", nullptr, 1251},
    {"windows-1252", nullptr, 1252},
    {"windows-1253", nullptr, 1253},
    {"windows-1254", nullptr, 1254},
    {"windows-1255", nullptr, 1255},
    {"windows-1256", nullptr, 1256},
    {"windows-1257", nullptr, 1257},
    {"windows-1258", nullptr, 1258},
    {"cp1250", "windows-1250", 0},
    {"cp1251", "windows-1251", 0},
    {"cp1252", "windows-1252", 0},
    {"cp1253", "windows-1253", 0},
    {"cp1254", "windows-1254", 0},
    {"cp1255", "windows-1255", 0},
    {"cp1256", "windows-1256", 0},
    {"cp1257", "windows-1257", 0},
    {"cp1258", "windows-1258", 0},
    {"x-cp1250", "windows-1250", 0},
    {"x-cp1251", "windows-1251", 0},
    // The fixed table's ISO names, reached through their other spellings.
    {"iso-8859-2", nullptr, 28592},
    {"latin2", "iso-8859-2", 0},
    {"iso_8859-2", "iso-8859-2", 0},
    {"iso8859-2", "iso-8859-2", 0},
    {"iso-8859-4", nullptr, 28594},
    {"latin4", "iso-8859-4", 0},
    {"iso_8859-4", "iso-8859-4", 0},
    {"iso8859-4", "iso-8859-4", 0},
    {"iso-8859-5", nullptr, 28595},
    {"cyrillic", "iso-8859-5", 0},
    {"iso_8859-5", "iso-8859-5", 0},
    {"iso8859-5", "iso-8859-5", 0},
    {"iso-8859-6", nullptr, 28596},
    {"arabic", "iso-8859-6", 0},
    {"iso_8859-6", "iso-8859-6", 0},
    {"iso8859-6", "iso-8859-6", 0},
    {"iso-8859-7", nullptr, 28597},
    {"greek", "iso-8859-7", 0},
    {"iso_8859-7", "iso-8859-7", 0},
    {"iso8859-7", "iso-8859-7", 0},
    {"iso-8859-8", nullptr, 28598},
    {"hebrew", "iso-8859-8", 0},
    {"iso_8859-8", "iso-8859-8", 0},
    {"iso8859-8", "iso-8859-8", 0},
    {"iso-8859-8-i", "iso-8859-8", 0},
    {"iso-8859-9", nullptr, 1254},
    {"latin5", "iso-8859-9", 0},
    {"iso_8859-9", "iso-8859-9", 0},
    {"iso8859-9", "iso-8859-9", 0},
    // ISO sets the fixed table does not list: their own code pages.
    {"iso-8859-3", nullptr, 28593},
    {"latin3", "iso-8859-3", 0},
    {"iso_8859-3", "iso-8859-3", 0},
    {"iso-8859-10", nullptr, 28600},
    {"latin6", "iso-8859-10", 0},
    {"iso-8859-11", nullptr, 28601},
    {"iso-8859-13", nullptr, 28603},
    {"latin7", "iso-8859-13", 0},
    {"iso-8859-14", nullptr, 28604},
    {"latin8", "iso-8859-14", 0},
    {"iso-8859-15", nullptr, 28605},
    {"latin-9", "iso-8859-15", 0},
    {"latin9", "iso-8859-15", 0},
    {"iso_8859-15", "iso-8859-15", 0},
    {"iso8859-15", "iso-8859-15", 0},
    {"koi8-r", nullptr, 20866},
    {"koi8r", "koi8-r", 0},
    {"cskoi8r", "koi8-r", 0},
    {"koi8-u", nullptr, 21866},
    {"koi8u", "koi8-u", 0},
    {"ibm866", nullptr, 866},
    {"cp866", "ibm866", 0},
    {"ibm850", nullptr, 850},
    {"cp850", "ibm850", 0},
    {"ibm437", nullptr, 437},
    {"cp437", "ibm437", 0},
    {"windows-874", nullptr, 874},
    {"cp874", "windows-874", 0},
    {"tis-620", "windows-874", 0},
    // East Asian sets and their Windows code pages.
    {"shift_jis", nullptr, 932},
    {"sjis", "shift_jis", 0},
    {"x-sjis", "shift_jis", 0},
    {"ms_kanji", "shift_jis", 0},
    {"csshiftjis", "shift_jis", 0},
    {"windows-31j", "shift_jis", 0},
    {"cp932", "shift_jis", 0},
    {"euc-jp", nullptr, 51932},
    {"x-euc-jp", "euc-jp", 0},
    {"eucjp", "euc-jp", 0},
    {"iso-2022-jp", nullptr, 50220},
    {"csiso2022jp", "iso-2022-jp", 0},
    {"ks_c_5601-1987", nullptr, 949},
    {"ks_c_5601", "ks_c_5601-1987", 0},
    {"ks_c_5601-1989", "ks_c_5601-1987", 0},
    {"ksc_5601", "ks_c_5601-1987", 0},
    {"ksc5601", "ks_c_5601-1987", 0},
    {"korean", "ks_c_5601-1987", 0},
    {"csksc56011987", "ks_c_5601-1987", 0},
    {"cp949", "ks_c_5601-1987", 0},
    {"uhc", "ks_c_5601-1987", 0},
    {"euc-kr", nullptr, 51949},
    {"euckr", "euc-kr", 0},
    {"gb2312", nullptr, 936},
    {"gbk", "gb2312", 0},
    {"cp936", "gb2312", 0},
    {"x-gbk", "gb2312", 0},
    {"chinese", "gb2312", 0},
    {"csgb2312", "gb2312", 0},
    {"euc-cn", "gb2312", 0},
    {"big5", nullptr, 950},
    {"cn-big5", "big5", 0},
    {"x-x-big5", "big5", 0},
    {"csbig5", "big5", 0},
    {"cp950", "big5", 0},
};

// First look: "name=" anywhere in the table text, case ignored; the digits after it (blanks
// skipped). 0 when absent or 0.
unsigned FindInCharsetTable(const char* name) {
  const std::string pattern = std::string(name) + "=";
  const char* found = FindNoCase(kCharsetTable, pattern.c_str());
  if (found == nullptr) return 0;
  const char* digits = SkipBlanks(found + pattern.size());
  unsigned value = 0;
  while (*digits >= '0' && *digits <= '9') {
    value = value * 10 + static_cast<unsigned>(*digits - '0');
    ++digits;
  }
  return value;
}

const CharsetDatabaseEntry* FindEntry(std::span<const CharsetDatabaseEntry> database,
                                      std::string_view name) {
  for (const CharsetDatabaseEntry& entry : database) {
    if (EqualsNoCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const CharsetDatabaseEntry> BuiltInCharsetDatabase() { return kCharsetDatabase; }

unsigned LookUpCharsetDatabase(std::span<const CharsetDatabaseEntry> database,
                               std::string_view name) {
  const CharsetDatabaseEntry* entry = FindEntry(database, name);
  for (unsigned aliases = 0; entry != nullptr; ++aliases) {
    if (entry->alias == nullptr) return entry->codePage;
    if (aliases == kMaxCharsetAliases) return 0;
    entry = FindEntry(database, entry->alias);
  }
  return 0;
}

unsigned GetCodePageForCharset(const char* name) {
  if (name == nullptr) return 0;
  if (strnlen(name, kMaxCharsetNameLength + 1) > kMaxCharsetNameLength) return 0;
  const unsigned fromTable = FindInCharsetTable(name);
  if (fromTable != 0) return fromTable;
  return LookUpCharsetDatabase(BuiltInCharsetDatabase(), name);
}
