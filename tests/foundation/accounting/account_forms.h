// The two paths a quota or credit call can take, for tests that run each case on both.
#pragma once

// Through the account's UserState cache, or on the file alone.
enum class Form { kCached, kDirect };

inline const char* FormName(Form form) { return form == Form::kCached ? "cached" : "direct"; }
