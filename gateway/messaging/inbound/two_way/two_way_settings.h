// The settings of the 2-way keyword commands: the keywords' own sections and the character
// set of the texts the commands see and answer with.
//
// Subtle: a keyword's section is named after the keyword's value as configured (pattern,
// and "##" with its recipient list), so its name is data: the row stands for all of them
// and is read with the real name filled in (TwoWayKeywordSection).
#pragma once

#include <span>
#include <string>

#include "foundation/base/settings_source.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl k2WayKeywordActionsSetting =
    SectionSetting("2Way-Keyword-<keyword>",
                   "The actions of one keyword, in the section named after its Keyword value: DListAdd, "
                   "DListRemove, MailTo, ReplyFile, ReplyText and Run (a URL, replytext:<text> or a program "
                   "command line whose words are filled one by one), and RunSendResponse=Yes to answer with "
                   "the output of Run. A Run that starts a shell (sh -c \"...\" sh @@SMS@@) reads the values as "
                   "its positional arguments ($1, ...): a place-holder pasted into the script text would let a "
                   "sender write commands.");

inline constexpr SettingDecl kReceiveSmsCharsetSetting =
    TextSetting(kTollanSection, "ReceiveSMSCharset", 100, "",
                "Character set the 2-way commands get received texts in and answer in; empty or utf-8 "
                "leaves them in UTF-8.")
        .EachCall();

// The row of the section "2Way-Keyword-" + keyword, for ReadSectionKey. Not copied: the row
// points at its own name.
struct TwoWayKeywordSection {
  explicit TwoWayKeywordSection(std::string keyword);
  TwoWayKeywordSection(const TwoWayKeywordSection&) = delete;
  TwoWayKeywordSection& operator=(const TwoWayKeywordSection&) = delete;
  std::string name;
  SettingDecl decl;
};

std::span<const SettingDecl* const> TwoWaySettingDecls();
