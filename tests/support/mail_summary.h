// Mail files read by an independent MIME parser: Python's standard "email" package, run once
// by tests/peers/mail-summary.py over all the files of a test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct MailSummary {
  std::multimap<std::string, std::string> headers;
  std::vector<std::string> parts;  // "type|filename|disposition|length|text"
  std::string defects;             // what the parser found wrong, empty when nothing
};

// Runs the reader once over the files (its output kept in dir); the summaries by file name.
std::map<std::string, MailSummary> ReadMailSummaries(const TempDir& dir, const std::vector<std::string>& files);

// Every value of the named header, in order.
std::vector<std::string> MailHeaderValues(const MailSummary& mail, const std::string& name);
