// The desktop application: one GTK window "main" whose web view shows the embedded front end and reaches the
// back end through the page bridge. Every GTK and WebKit call happens on the main thread; replies and events
// from other threads come through the main queue.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/update/update.hpp"
#include "lib/startup.hpp"
#include "platform/allocators.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/downloads.hpp"
#include "shell/languages.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/test_commands.hpp"

namespace velmora::shell::gtk {
namespace {

class GtkMainWindow final : public lib::MainWindow {
 public:
  explicit GtkMainWindow(GtkWindow* w) : w_(w) {}
  void hide() override { gtk_widget_hide(GTK_WIDGET(w_)); }
  void unminimise() override { gtk_window_deiconify(w_); }
  void show() override { gtk_widget_show(GTK_WIDGET(w_)); }
  void focus() override { gtk_window_present(w_); }
  void maximise() override { gtk_window_maximize(w_); }
  std::optional<lib::WindowSize> outer_size() const override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w_));
    if (!gw) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return lib::WindowSize{r.width, r.height};
  }
  std::optional<lib::WindowSize> work_area() const override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w_));
    if (!gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    return lib::WindowSize{r.width, r.height};
  }

 private:
  GtkWindow* w_;
};

bool in_app_origin(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

class Shell {
 public:
  explicit Shell(lib::Context context) : context_(std::move(context)) {}

  int run(int argc, char** argv) {
    gapp_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(gapp_, "startup", G_CALLBACK(+[](GApplication*, Shell* s) { s->startup(); }), this);
    g_signal_connect(gapp_, "activate", G_CALLBACK(+[](GApplication*, Shell* s) { s->activate(); }), this);
    g_signal_connect(gapp_, "command-line", G_CALLBACK(+[](GApplication* a, GApplicationCommandLine*, Shell*) {
                       g_application_activate(a);
                       return 0;
                     }),
                     this);
    const int status = g_application_run(G_APPLICATION(gapp_), argc, argv);
    if (restart_) {
      // The application is released first, so its bus name is free for the new version's first instance.
      g_object_unref(gapp_);
      gapp_ = nullptr;
      auto r = app::update::exec_current(restart_->first, std::move(restart_->second));
      std::fprintf(stderr, "%s\n", r.error().c_str());
    }
    // The executor finishes what it holds before the back end goes away; replies left for the loop are dropped.
    host_.reset();
    backend_ = {};
    if (gapp_) g_object_unref(gapp_);
    return exit_code_.value_or(status);
  }

 private:
  // The primary instance only: the back end, exactly as the headless runner builds it, with the window's sinks.
  void startup() {
    lib::AppOptions opts;
    opts.events = [this](std::string_view name, const json::Value& payload) { emit(name, payload); };
    opts.opener = opener_ = std::make_shared<GioUrlOpener>();
    backend_ = lib::assemble(std::move(opts));
    backend_.app->manage(std::make_shared<lib::Context>(context_));
    backend_.app->manage(std::make_shared<app::update::Restart>(app::update::Restart{
        [this](const app::update::InstallRoot& at, std::vector<std::string> args) -> Status {
          queue_.post([this, at, args = std::move(args)]() mutable {
            restart_.emplace(at, std::move(args));
            g_application_quit(G_APPLICATION(gapp_));
          });
          return {};
        }}));
    backend_.app->manage(std::make_shared<app::ShellInfo>(app::ShellInfo{
        "webkitgtk",
        std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) + "." +
            std::to_string(WEBKIT_MICRO_VERSION),
        std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
            std::to_string(webkit_get_micro_version())}));
#ifdef VELMORA_SHELL_TEST_HOOKS
    if (const char* out = std::getenv("VELMORA_SHELL_TEST_OUT"); out && *out) {
      test_out_ = out;
      register_test_commands(*backend_.dispatcher);
      backend_.dispatcher->add(lib::command("test_finish", lib::Run::at_once, [this](json::Value results) {
        queue_.post([this, results = std::move(results)] { finish_test(results); });
      }, lib::arg<json::Value>("results")));
    }
#endif
    host_ = std::make_unique<BridgeHost>(*backend_.dispatcher);
  }

  // First start, and every later launch handed over by the single-instance check.
  void activate() {
    if (window_) return app::with_main_window(main_window_.get());
    window_ = gtk_application_window_new(gapp_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, std::string(kProductName).c_str());
    gtk_window_set_default_size(w, kWindowWidth, kWindowHeight);
    GdkGeometry min{};
    min.min_width = kWindowMinWidth;
    min.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, Shell* s) { s->view_ = nullptr; }), this);
    gtk_widget_show(window_);
    main_window_ = std::make_unique<GtkMainWindow>(w);

    if (auto code = lib::setup(*backend_.app, main_window_.get())) {
      exit_code_ = *code;
      g_application_quit(G_APPLICATION(gapp_));
      return;
    }
    create_view();
    backend_.dispatcher->ready();
    webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/").c_str());
  }

  void create_view() {
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = backend_.app->data_dir()) {
      // The page's local storage lives with the application's data and survives restarts.
      const auto base = *dir / "webview";
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                             (base / "cache").c_str(), nullptr);
    }
    WebKitWebContext* ctx =
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);
    set_desktop_languages(ctx);
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(
        ctx, scheme.c_str(), +[](WebKitURISchemeRequest* req, gpointer) { answer(req); }, nullptr, nullptr);
    g_signal_connect(ctx, "download-started", G_CALLBACK(&Shell::on_download_started), nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::velmora", G_CALLBACK(&Shell::on_message), this);
    const std::string script = bridge_script(Transport::webkit);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ctx);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }

  // The page picks its language from navigator.languages on a first start; WebKit fills that from this list only.
  static void set_desktop_languages(WebKitWebContext* ctx) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
    const auto tags = language_tags(names);
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& t : tags) list.push_back(t.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(ctx, list.data());
  }

  static void answer(WebKitURISchemeRequest* req) {
    const Response r = serve(embedded_assets(), webkit_uri_scheme_request_get_path(req));
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!r.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", r.policy.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             Shell* s) {
    JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto finish = [s, jsc, reply](std::string envelope) {
      s->queue_.post([jsc, reply, envelope = std::move(envelope)] {
        JSCValue* v = jsc_value_new_string(jsc, envelope.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        g_object_unref(jsc);
        webkit_script_message_reply_unref(reply);
      });
    };
    const char* uri = s->view_ ? webkit_web_view_get_uri(s->view_) : nullptr;
    if (!uri || !in_app_origin(uri)) {
      finish(encode_envelope(fail("origin not allowed")));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    s->host_->invoke(text ? text : "", std::move(finish));
    g_free(text);
    return TRUE;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Shell::on_decide_destination), nullptr);
  }

  // Into the desktop's download folder under the page's name; an existing file gets a numbered sibling instead.
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::filesystem::path dir = special ? special : std::filesystem::path(g_get_home_dir()) / "Downloads";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto target = free_download_path(dir, suggested ? suggested : "");
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   Shell* s) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      const guint mods = webkit_navigation_action_get_modifiers(a);
      const LinkClick click{uri, new_window, webkit_navigation_action_get_mouse_button(a),
                            (mods & GDK_CONTROL_MASK) != 0, (mods & GDK_SHIFT_MASK) != 0,
                            (mods & GDK_MOD1_MASK) != 0, (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0};
      if (opens_externally(click)) {
        webkit_policy_decision_ignore(d);
        if (auto r = s->opener_->open(uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return TRUE;
      }
    }
    // A file the page hands over (a blob of its own origin with a download name) is saved, never shown.
    if (!new_window && uri.starts_with("blob:") && in_app_origin(uri.substr(5))) {
      webkit_policy_decision_download(d);
      return TRUE;
    }
    // The window shows the embedded front end and nothing else: no other origin, no file, no second window.
    if (!new_window && (in_app_origin(uri) || uri == "about:blank")) webkit_policy_decision_use(d);
    else webkit_policy_decision_ignore(d);
    return TRUE;
  }

  void emit(std::string_view name, const json::Value& payload) {
    const std::string text = encode_event(name, payload);
    std::string script = "window.__velmora&&window.__velmora._deliver(" +
                         json::Value(text).dump(-1, ' ', true, json::Value::error_handler_t::replace) + ")";
    queue_.post([this, script = std::move(script)] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
  }

#ifdef VELMORA_SHELL_TEST_HOOKS
  // Saves what the test page saw and a picture of it, then ends the application.
  void finish_test(const json::Value& results) {
    std::ofstream(test_out_ / "result.json") << results.dump(2) << '\n';
    if (!view_) return g_application_quit(G_APPLICATION(gapp_));
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer self) {
          auto* s = static_cast<Shell*>(self);
          if (cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
            cairo_surface_write_to_png(shot, (s->test_out_ / "screenshot.png").c_str());
            cairo_surface_destroy(shot);
          }
          g_application_quit(G_APPLICATION(s->gapp_));
        },
        this);
  }
  std::filesystem::path test_out_;
#endif

  lib::Context context_;
  GtkApplication* gapp_ = nullptr;
  lib::Backend backend_;
  std::shared_ptr<GioUrlOpener> opener_;
  std::unique_ptr<BridgeHost> host_;
  MainQueue queue_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkMainWindow> main_window_;
  std::optional<int> exit_code_;
  std::optional<std::pair<app::update::InstallRoot, std::vector<std::string>>> restart_;
};

}  // namespace
}  // namespace velmora::shell::gtk

int main(int argc, char** argv) {
  if (const auto took = velmora::platform::install_wiping_allocators(); !took.openssl || !took.curl)
    std::fputs("memory of OpenSSL or libcurl is not wiped\n", stderr);
  // Without a GPU render node WebKit's DMA-BUF renderer may never paint the page (virtual machines, some
  // drivers); the shared-memory path always works. A value the user set is left alone.
  if (!std::filesystem::exists("/dev/dri/renderD128")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // GTK would switch every category of the C locale to the user's, and a comma locale makes the C library read
  // "100.46" as 100: the toolkit's texts follow the user, numbers keep the C form.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  gtk_disable_setlocale();
  auto context = velmora::lib::build_context();
  if (!context) return 101;
  velmora::shell::gtk::Shell shell(std::move(*context));
  return shell.run(argc, argv);
}
