/*
 * Runs a Python script over a test's mail files and turns its line-based output into one
 * MailSummary per file. Each output line starts with a tag; a FILE line picks the summary that the
 * header, part and defect lines after it fill. Failures to run the script are reported as test
 * expectations, and whatever was read is still returned.
 */
#include "tests/support/mail_summary.h"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

std::map<std::string, MailSummary> ReadMailSummaries(const TempDir& dir, const std::vector<std::string>& files) {
  std::map<std::string, MailSummary> mails;
  const std::string out = dir.File("mail-summaries.txt");
  ChildProcess reader;
  std::vector<std::string> arguments = {SourceDir() + "/tests/peers/mail-summary.py"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  EXPECT_TRUE(reader.Start("/usr/bin/python3", arguments, {}, out));
  int status = -1;
  EXPECT_TRUE(reader.Wait(60000, &status));
  EXPECT_EQ(status, 0) << ReadTextFile(out);
  std::istringstream in(ReadTextFile(out));
  std::string line;
  MailSummary* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("FILE ", 0) == 0) {
      // The pointer stays valid as more files are added, because std::map does not move its
      // elements.
      current = &mails[line.substr(5)];
    } else if (current != nullptr && line.rfind("H ", 0) == 0) {
      const size_t colon = line.find(": ");
      // "H Subject: Hello" has its colon at 9, giving the name "Subject" and the value "Hello".
      current->headers.emplace(line.substr(2, colon - 2), line.substr(colon + 2));
    } else if (current != nullptr && line.rfind("P ", 0) == 0) {
      current->parts.push_back(line.substr(2));
    } else if (current != nullptr && line.rfind("DEFECTS ", 0) == 0) {
      current->defects = line.substr(8);
    }
  }
  return mails;
}

std::vector<std::string> MailHeaderValues(const MailSummary& mail, const std::string& name) {
  std::vector<std::string> values;
  // Names match exactly, including case; equal keys keep the order in which they were inserted.
  auto [first, last] = mail.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}
