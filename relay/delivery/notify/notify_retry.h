// Notification retries: the MMS notification of a stored message is sent again to each
// recipient who has not fetched the message, up to [ORLIX] NotifyRetryAttempts times with a
// growing wait, by the transport a first notification would take now (gateway binary SMS
// files unless a push proxy or an IP notification serves the number). The notification
// recorded in the status file is sent as it was; one never recorded (sent by the push proxy
// or IP notification, or not written at the time) is built again from the stored message,
// except for a message that gave pushed pages, whose page recipients were never notified.
#pragma once

#include <ctime>
#include <string_view>

// The local calendar time of a [Retry] LastRetry stamp (YYYYMMDDhhmmss, read digit by digit
// up to the first non-digit; parts not reached are 0, out-of-range parts carry over). False
// when the stamp has no digits or gives no valid time.
bool ParseRetryStamp(std::string_view stamp, time_t* out);

// RetryMMSNotifications (relay_jobs.h) walks the store and retries each due message.
