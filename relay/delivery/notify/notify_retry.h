// Notification retries: the recorded MMS notification of a stored message is sent again, as
// gateway binary SMS files, to each recipient who has not fetched the message, up to
// [ORLIX] NotifyRetryAttempts times with a growing wait.
#pragma once

#include <ctime>
#include <string_view>

// The local calendar time of a [Retry] LastRetry stamp (YYYYMMDDhhmmss, read digit by digit
// up to the first non-digit; parts not reached are 0, out-of-range parts carry over). False
// when the stamp has no digits or gives no valid time.
bool ParseRetryStamp(std::string_view stamp, time_t* out);

// RetryMMSNotifications (relay_jobs.h) walks the store and retries each due message.
