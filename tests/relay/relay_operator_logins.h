// Basic credentials of the relay's operator for tests that set AdminUser=admin with the
// password "pw" and, where a test sets them, AdminPasswordDelete=del and AdminPasswordModify=mod.
#pragma once

inline constexpr char kAdminLogin[] = "YWRtaW46cHc=";   // admin:pw
inline constexpr char kDeleteLogin[] = "YWRtaW46ZGVs";  // admin:del
inline constexpr char kModifyLogin[] = "YWRtaW46bW9k";  // admin:mod
