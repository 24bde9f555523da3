// What the distribution-list and address-book pages share: who may act on which files, the
// import parser, the folder listing, the page templates with their admin blocks, and the
// no-cache answers.
//
// Subtle: names from a request only ever name a file inside DLists: a name holding "/",
// "\", ":" or a control byte, or that is "." or "..", names no list, and the file is found
// in its folder exactly, then in any letter case.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/web/url_submission.h"

// Longest request values kept (the parameter table's sizes).
constexpr size_t kListValueSize = 100;
constexpr size_t kListFlagSize = 1024;
// Most entries a page shows.
constexpr size_t kMaxPageMembers = 500000;
constexpr size_t kMaxAddressBookPageEntries = 100000;
constexpr char kAddressBookFileName[] = "ADDRESS.LST";

// A request parameter of the list pages, at most size - 1 octets.
std::string ListParameter(UrlSubmission& submission, const char* name, size_t size);
// A value without its leading blanks and tabs and its trailing blanks and control bytes.
std::string TrimmedListValue(std::string text);
// The two together: how the list pages read their fields.
std::string TrimmedListParameter(UrlSubmission& submission, const char* name, size_t size);

// Administrator: an account allowed the admin pages, or any request without an account.
bool IsListAdministrator(const UrlSubmission& submission);

// A list name that can be a file name (no separator, colon or control byte, not "." or "..").
bool IsPlainListName(std::string_view name);

// The names of the lists (".TXT" files, extension removed) in folder, sorted without regard
// to case. An empty folder text gives none.
std::vector<std::string> ListNamesInFolder(const std::string& folder);

// The lines of a list or address-book file (byte-order mark skipped, at most 1,023
// characters each, empty lines dropped); false when the file cannot be opened.
bool ReadListLines(const std::string& path, std::vector<std::string>* lines);

// Sorts without regard to case after leading blanks.
void SortEntriesTrimmed(std::vector<std::string>* entries);

// The address-book entries a page offers: the global ones (" [#]" appended when there is an
// account), then the account's, sorted as SortEntriesTrimmed, at most limit.
std::vector<std::string> AddressBookEntries(const UrlSubmission& submission, size_t limit);

// One number and its name from import data.
struct ImportEntry {
  std::string number;  // cleaned; never empty
  std::string name;    // may be empty
};
// The entries of import data: each item starts at the next character above a blank, its
// number runs to a control character, blank, comma or semicolon (at most 100 kept, cleaned
// with CleanPhoneNumber), then blanks, one "-", "," or ";", blanks, and the rest of the line
// is the name (at most 100 characters). Items without a number are dropped.
std::vector<ImportEntry> ParseImportData(std::string_view data);
// "number" or "number - name", control bytes removed (a value never adds a line).
std::string ListEntryLine(std::string_view number, std::string_view name);

// Builds a page from the template "HTML/<name>" of the program folder: lines between
// "@@StartBlockAdmin@@" and "@@EndBlockAdmin@@" lines are dropped for non-administrators,
// marker lines never show, and every other line goes to fill (which appends it, with its
// tokens replaced, to the page). False when the template cannot be opened.
using ListPageLine = std::function<void(std::string& line, std::string* page)>;
bool BuildListPage(std::string_view templateName, bool administrator, const ListPageLine& fill, std::string* page);

// Appends one copy of line per value, token replaced HTML-escaped, each with CR LF. True
// when the line holds the token (then nothing else of the line is to be written).
bool RepeatLineForValues(const std::string& line, std::string_view token, const std::vector<std::string>& values,
                         std::string* page);
// Whether line holds the token (exact, all lower or all upper case, as the replacement finds it).
bool LineHasToken(const std::string& line, std::string_view token);

// The 200 answers with the no-cache lines: "text/html" pages and "text/plain" lists. Set handled.
void SendListPage(const WebConnection& connection, UrlSubmission& submission, const std::string& body);
void SendPlainList(const WebConnection& connection, UrlSubmission& submission, const std::string& body);
