// The daily activity logs: SMSOUT, SMSIN, SMSWEB and the per-user logs.
#pragma once

void OpenSMSOutLog();
void CloseSMSOutLog();
void CloseSMSInLog();
void CloseSMSWebLog();
void CloseUserSMSLog();
