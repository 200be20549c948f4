// The default application of a URL, file or folder, as the user's XDG
// mime-apps settings give it, looked up through GIO.
#include "platform/apps/default_handler.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace hvx::platform::apps {
namespace {

template <class T>
struct g_unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using g_ptr = std::unique_ptr<T, g_unref<T>>;

struct g_free_text {
  void operator()(char* p) const { g_free(p); }
};
using g_text = std::unique_ptr<char, g_free_text>;

std::filesystem::path file_of(GAppInfo* info) {
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  return file ? std::filesystem::path(file) : std::filesystem::path();
}

std::string content_type_of(const std::string& path) {
  g_ptr<GFile> file(g_file_new_for_path(path.c_str()));
  g_ptr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    const char* type = g_file_info_get_content_type(info.get());
    if (type) return type;
  }
  // Nothing there (yet): the name alone.
  g_text guessed(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  return guessed ? std::string(guessed.get()) : std::string();
}

}  // namespace

std::filesystem::path default_application_for(const std::string& url_or_path) {
  if (url_or_path.empty()) return {};
  g_text scheme(g_uri_parse_scheme(url_or_path.c_str()));
  std::string path = url_or_path;
  if (scheme && std::string(scheme.get()) != "file") {
    g_ptr<GAppInfo> info(g_app_info_get_default_for_uri_scheme(scheme.get()));
    return file_of(info.get());
  }
  if (scheme) {
    g_text local(g_filename_from_uri(url_or_path.c_str(), nullptr, nullptr));
    if (!local) return {};
    path = local.get();
  }
  std::string const type = content_type_of(path);
  if (type.empty()) return {};
  g_ptr<GAppInfo> info(g_app_info_get_default_for_type(type.c_str(), FALSE));
  return file_of(info.get());
}

}  // namespace hvx::platform::apps
