#include "shell_gtk/web_view.hpp"

#include <string>

#include "app_identity.hpp"
#include "shell/window_look.hpp"
#include "shell_gtk/navigation_policy.hpp"
#include "shell_gtk/page_scheme.hpp"

namespace zelvane::shell_gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer window) {
  return apply_navigation_policy(decision, type, static_cast<GtkWindow*>(window));
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // new windows are refused
}

// The XDG rules: the cache may be deleted at any time and the data is not
// configuration, so neither lives beside the preferences.
GObjectPtr<WebKitWebsiteDataManager> create_data_manager() {
  std::string data = std::string(g_get_user_data_dir()) + "/" + identity::kApplicationId;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + identity::kApplicationId;
  return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(bool automation) {
  auto data = create_data_manager();
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_automation_allowed(context.get(), automation);
  register_page_scheme(context.get());
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               GtkWindow* window, bool automation) {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
      "enable-developer-extras", automation, "javascript-can-open-windows-automatically", FALSE,
      nullptr));
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "settings", settings.get(), "is-controlled-by-automation", automation, nullptr));
  // Whatever the page has not painted yet (a load, a reload after a crash)
  // shows the page's background rather than white.
  GdkRGBA background{((shell::kPageBackgroundRgb >> 16) & 0xFF) / 255.0,
                     ((shell::kPageBackgroundRgb >> 8) & 0xFF) / 255.0,
                     (shell::kPageBackgroundRgb & 0xFF) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

}  // namespace zelvane::shell_gtk
