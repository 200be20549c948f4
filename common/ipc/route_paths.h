// Route paths shared by the router, the IPC endpoints, the API server and the
// application catalog, and the texts of the routing layer's own refusals.
#pragma once

namespace hvx::router::paths {

inline constexpr char routes[] = "/routes";
inline constexpr char remote_routes[] = "/internal/remote_routes";
inline constexpr char session_stop[] = "/internal/session_stop";
inline constexpr char session_end[] = "/internal/session_end";
inline constexpr char client_connected[] = "/internal/client_connected";
inline constexpr char client_disconnected[] = "/internal/client_disconnected";
inline constexpr char warning[] = "/internal/warning/%s";
inline constexpr char app_all[] = "/app/all";
inline constexpr char app_all_refresh[] = "/app/all/refresh";
inline constexpr char app_custom[] = "/app/custom";
inline constexpr char app_icon[] = "/app/icon";

// Paths below this prefix are not for untrusted senders.
inline constexpr char internal_prefix[] = "/internal/";

}  // namespace hvx::router::paths

namespace hvx::router::texts {

inline constexpr char no_handler[] = "No handler";
inline constexpr char unauthorized[] = "Client tried to use internal API";
inline constexpr char cancelled[] = "cancelled";

}  // namespace hvx::router::texts
