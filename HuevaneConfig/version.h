#pragma once
// The program's identity: its version, the maker's address and where updates are announced.

namespace zem::config_app {

inline constexpr int k_version_major = 1;
inline constexpr int k_version_minor = 94;
inline constexpr const char* k_version_text = "1.94.0";

inline constexpr const char* k_app_name = "HuevaneConfig";
// Shown at the end of the window title and given to the updater as the company.
inline constexpr const char* k_maker_web_address = "www.huevane.com";

// Where the appcast is read from unless HUEVANE_APPCAST_URL names another address.
inline constexpr const char* k_default_appcast_url =
    "https://update.huevane.com/sparkle/win/WinHuevaneAppcast.xml";
inline constexpr const char* k_appcast_url_variable = "HUEVANE_APPCAST_URL";

} // namespace zem::config_app
