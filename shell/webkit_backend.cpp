// The shell on GTK 3 and WebKitGTK 4.1. Every GTK and WebKit call happens on the main thread;
// work from other threads reaches it through post_to_main. Every callback that runs our code
// keeps what it throws (contain): an exception unwinding through GLib ends the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app_context/asset_serving.hpp"
#include "common/contain.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/bridge.hpp"
#include "shell/first_frame.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "shell/shell.hpp"

namespace velnora::shell {
namespace {

// The isolated script world that alone holds the native message handler.
constexpr const char* kBridgeWorld = "velnora-bridge";
constexpr const char* kMessageHandler = "velnora-ipc";
// Client browserName the test driver asks for.
constexpr const char* kAutomationName = "velnora-installer";
// The page's own background colour: #111, the background of its screens (the page frame,
// ui/src/components/PageFrame.jsx). The window and the web view are painted in it where the
// page has drawn nothing yet, at start and on every reload, so no light frame shows; it must
// stay the page's colour.
constexpr GdkRGBA kPageBackground = {0x11 / 255.0, 0x11 / 255.0, 0x11 / 255.0, 1.0};

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        contain_logged("work on the window's thread",
                       [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Shell : WindowServices {
  Builder builder;
  app::AppContext context;
  RunOptions options;
  std::string window_label;
  std::shared_ptr<EventHub> events;
  std::unique_ptr<Router> router;
  NavigationGestures navigations;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // null once the window is gone
  int exit_code = 0;

  Shell(Builder b, app::AppContext c, RunOptions o)
      : builder(std::move(b)), context(std::move(c)), options(o) {}

  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    if (options.picked_folder) return answer_picked_folder(std::move(done));
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Select a folder", window ? GTK_WINDOW(window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
                           static_cast<std::function<void(std::optional<std::string>)>*>(data));
                       char* name = response == GTK_RESPONSE_ACCEPT
                                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                        : nullptr;
                       g_object_unref(dialog);
                       contain_logged("answering the folder chooser", [&] {
                         std::optional<std::string> folder;
                         if (name) folder = name;
                         (*done)(std::move(folder));
                       });
                       g_free(name);
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void answer_picked_folder(std::function<void(std::optional<std::string>)> done) {
    // Later, as the chooser would: the page must not get its answer inside its own call.
    post_to_main([done = std::move(done), folder = *options.picked_folder] { done(folder); });
  }

  void show_message(std::string title, std::string message, bool confirm,
                    std::function<void(bool)> done) override {
    GtkWidget* dialog = gtk_message_dialog_new(
        window ? GTK_WINDOW(window) : nullptr, GTK_DIALOG_MODAL,
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          gtk_widget_destroy(GTK_WIDGET(d));
          contain_logged("answering a message box", [&] { (*done)(response == GTK_RESPONSE_OK); });
        }),
        callback);
    gtk_widget_show(dialog);
  }

  // Calls page callback `id` with the JSON value `json`; the value goes in as an argument,
  // never spliced into script text. The text is handed over, not copied: an answer may be a
  // large image's Base64 text.
  void deliver(std::uint32_t id, std::string json) {
    if (!view) return;
    // A GVariant string is its bytes and a closing NUL, which std::string keeps after them;
    // JSON text is UTF-8 (the writer replaces what is not) with no NUL inside.
    auto* owned = new std::string(std::move(json));
    GVariant* text = g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
        [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "{sv}", "json", text);
    webkit_web_view_call_async_javascript_function(
        view, "const f = window[\"_\" + id]; if (typeof f === \"function\") f(JSON.parse(json));",
        -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          g_clear_error(&error);  // a page that went away cannot take its answer
          if (static_cast<Shell*>(data)->options.quit_after_first_answer) {
            std::fputs("first answer delivered\n", stdout);
            std::fflush(stdout);
            gtk_main_quit();
          }
        },
        this);
  }
};

Shell* the_shell = nullptr;  // lives until the process ends

// The demo build's local maker service: its certificate is accepted for the loopback address
// alone; every other host keeps the system's checks.
void trust_loopback_certificate(WebKitWebContext* web_context, const std::string& file) {
  if (file.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
  if (!certificate) {
    std::fprintf(stderr, "the local maker service's certificate cannot be read: %s\n",
                 error ? error->message : file.c_str());
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(web_context, certificate, "127.0.0.1");
  g_object_unref(certificate);
}

void answer_request(WebKitURISchemeRequest* request, Shell* shell) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin(kAppOrigin);
  // One origin only: another host under our scheme is not the application's.
  if (!is_app_origin(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not the application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = assets::serve_asset(shell->context.assets.table(),
                                    std::string_view(uri).substr(origin.size()));
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::vector<unsigned char>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // Also as a header, so that the page's fetch() sees the type; no security-policy header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Everything that can fail comes before the request is finished, so a failure finishes it
// with an error instead.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  contain([&] { answer_request(request, static_cast<Shell*>(data)); },
          [&](const std::string& why) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", why.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
          });
}

// Addresses the window must not show go to the URL opener, if its rule allows them.
void hand_to_opener(const char* uri) {
  if (uri && url_open_allowed(uri)) (void)open_address(uri);
}

// WebKit tells whether a navigation targets the window's own document only once its answer
// arrives or its load fails, never when it is asked for; what it does tell then is whether a
// user action asked for it, kept here until the window refuses the address.
void note_navigation_request(Shell& shell, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && !is_app_origin(uri))
    shell.navigations.requested(uri, webkit_navigation_action_is_user_gesture(action));
}

// "about:blank" and its kind load with no answer that could be refused, so a script could put
// an empty page in place of the application. A frame asked to show one keeps its document
// instead; "about:srcdoc" is a frame's own inline document and stays allowed.
bool is_blank_document(const char* uri) {
  return uri && g_str_has_prefix(uri, "about:") && !g_str_has_prefix(uri, "about:srcdoc");
}

// The window stays on the application's page; the address goes to the URL opener only when
// a user action asked for it.
void refuse_main_frame_address(Shell& shell, const char* uri) {
  if (uri && shell.navigations.take_user_action(uri)) hand_to_opener(uri);
}

gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Shell& shell) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: a link the user opened in a new one goes to the system's handler.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_is_user_gesture(action))
      hand_to_opener(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Mail and telephone addresses have no page to show in any frame. Only a user's own click
    // opens them: a framed site must not start the mail program by itself.
    if (uri && (g_str_has_prefix(uri, "mailto:") || g_str_has_prefix(uri, "tel:"))) {
      if (webkit_navigation_action_is_user_gesture(action)) hand_to_opener(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_blank_document(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    note_navigation_request(shell, action);
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Frames may show other sites; the window itself shows the application's origin only.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri && is_app_origin(uri)) return FALSE;
    refuse_main_frame_address(shell, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Every failure comes before a decision is made; one that cannot be made refuses.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  gboolean decided = FALSE;
  if (contain_logged("deciding a navigation",
                     [&] { decided = decide(decision, type, *static_cast<Shell*>(data)); }))
    return decided;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A load of the window's own document away from the application's origin that fails before
// any answer (a host that cannot be reached): no error page replaces the application.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  gboolean handled = TRUE;  // on a failure here, no error page either
  contain_logged("a failed load", [&] {
    if (!uri || is_app_origin(uri)) {
      handled = FALSE;
      return;
    }
    refuse_main_frame_address(*static_cast<Shell*>(data), uri);
  });
  return handled;
}

// The mouse's back and forward buttons step through the page's history.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) {
    webkit_web_view_go_back(WEBKIT_WEB_VIEW(widget));
    return TRUE;
  }
  if (event->button == 9) {
    webkit_web_view_go_forward(WEBKIT_WEB_VIEW(widget));
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  contain_logged("a change of the page's load", [&] {
    // A new document has none of the old one's subscriptions.
    if (event == WEBKIT_LOAD_COMMITTED) shell->events->clear();
    if (event == WEBKIT_LOAD_FINISHED && shell->options.quit_after_first_frame) {
      shell->options.quit_after_first_frame = false;
      run_first_frame_check(view);
    }
  });
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!shell->view || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const char* page = webkit_web_view_get_uri(shell->view);
  // The router answers the call with what its command throws; this keeps the rest (a call
  // that could not even be read).
  contain_logged("a call of the page",
                 [&] { shell->router->dispatch(text, page ? page : "", shell); });
  g_free(text);
}

WebKitUserContentManager* make_content_manager(Shell& shell, const std::string& key) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const auto add = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(
                    source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(relay_script(kMessageHandler), kBridgeWorld);
  add(bridge_script(key), nullptr);
  for (const std::string& script : shell.context.plugin_scripts) add(script, nullptr);
  for (const Plugin& plugin : shell.builder.plugins())
    if (!plugin.page_script.empty()) add(plugin.page_script, nullptr);

  const std::string signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandler,
                                                                       kBridgeWorld);
  return manager;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

GdkPixbuf* icon_pixbuf(const app::WindowIcon& icon) {
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0)
    return nullptr;
  // The pixels stay in the executable's read-only data; the pixbuf only points at them.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

// Where the page has not drawn yet, the web view shows its background colour and the window
// its own: both are the page's.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  webkit_web_view_set_background_color(view, &kPageBackground);
  char* colour = gdk_rgba_to_string(&kPageBackground);
  const std::string rule = std::string("window { background-color: ") + colour + "; }";
  g_free(colour);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

Status create_window(Shell& shell, const app::WindowConfig& config) {
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(),
                                         serve_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
  trust_loopback_certificate(web_context, shell.options.loopback_certificate_file);
  if (shell.options.allow_automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  const std::string key = make_bridge_key();
  shell.window_label = config.label;
  // Answers and events may come from any thread; the page is reached from the main thread.
  const CallbackDelivery deliver_on_main = [](std::uint32_t id, std::string json) {
    post_to_main([id, json = std::move(json)]() mutable {
      if (the_shell) the_shell->deliver(id, std::move(json));
    });
  };
  shell.events = std::make_shared<EventHub>(deliver_on_main);
  shell.router = std::make_unique<Router>(shell.builder, shell.context, key, config.label,
                                          shell.events, deliver_on_main, &TaskRuntime::shared());

  WebKitUserContentManager* manager = make_content_manager(shell, key);
  shell.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", manager,
      "is-controlled-by-automation", shell.options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(web_context);

  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  if (config.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     if (s->window) gtk_widget_destroy(s->window);
                   }),
                   &shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.x && config.y)
    gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (GdkPixbuf* icon = icon_pixbuf(shell.context.default_window_icon)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  paint_page_background(shell.window, shell.view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->view = nullptr;
                     s->window = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  webkit_web_view_load_uri(shell.view, app_page_url(config.url).c_str());
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) {
    gtk_widget_show_all(shell.window);
    if (config.focus) gtk_window_present(window);
  }
  return {};
}

}  // namespace

Result<int> run(Builder builder, app::AppContext context, RunOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  auto* shell = new Shell(std::move(builder), std::move(context), options);
  the_shell = shell;
  if (Status ready = shell->builder.setup_hook()(); !ready) return ready.error();
  for (const app::WindowConfig& config : shell->context.config.windows) {
    if (!config.create) continue;
    if (Status created = create_window(*shell, config); !created) return created.error();
    break;  // the shell drives one window
  }
  gtk_main();
  return shell->exit_code;
}

}  // namespace velnora::shell
