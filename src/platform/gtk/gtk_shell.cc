#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "base/diagnostic_line.h"
#include "base/json.h"
#include "platform/gtk/app_scheme.h"
#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/global_shortcut.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/input_focus.h"
#ifdef QUORVANE_TEST_HOOKS
#include "base/files.h"
#include "platform/gtk/test_hooks.h"
#endif

namespace quorvane::platform {

namespace {

constexpr std::string_view FOREIGN_TEST_HOST = "foreign";
// How long a caller waits for the UI thread's answer before giving up on it.
constexpr auto UI_ANSWER_TIMEOUT = std::chrono::seconds(10);

// Test builds (a separate executable) print what a test needs to see and take a few test
// commands; the shipped program has none of it.
#ifdef QUORVANE_TEST_HOOKS
constexpr bool TEST_HOOKS = true;
#else
constexpr bool TEST_HOOKS = false;
#endif

const std::set<std::string, std::less<>> BUILTIN_COMMANDS = {
    "plugin:dialog|open",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|start_dragging",
};

std::expected<void, std::string> no_window(std::string_view label) {
  return std::unexpected("window not found: " + std::string(label));
}

// GVariant and JavaScriptCore strings must be UTF-8; text read from game files may not be.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

void run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

#ifdef QUORVANE_TEST_HOOKS
// A driver script is a test's own few kilobytes; the bound only stops a stray file.
constexpr std::size_t MAX_DRIVER_BYTES = std::size_t{1} << 20;

void test_line(const std::string& line) {
  std::printf("test: %s\n", line.c_str());
  std::fflush(stdout);
}

// Adds the test's driver script (QUORVANE_TEST_DRIVER, an absolute path) to the main window's
// page: at document end, in the top frame of the app's own origin only, in the page's own world,
// so it reaches the bridge exactly as the page does.
void add_test_driver(const std::string& label, WebKitUserContentManager* content) {
  const char* path = std::getenv("QUORVANE_TEST_DRIVER");
  if (label != "main" || path == nullptr) return;
  if (*path != '/') {
    test_line("driver-error QUORVANE_TEST_DRIVER is not an absolute path");
    return;
  }
  auto source = base::read_file(path, MAX_DRIVER_BYTES);
  if (!source) {
    test_line("driver-error " + source.error());
    return;
  }
  const std::string origin = std::string(APP_SCHEME) + "://" + std::string(APP_HOST) + "/*";
  const char* const allow[] = {origin.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A test run never reaches the internet through the pages: every web request they make (the
// game's icon service among them) goes through the loopback proxy a test names in
// QUORVANE_TEST_PROXY, or else to a closed loopback port, where it fails at once and the pages
// fall back as they do offline.
void keep_pages_off_the_network(WebKitWebContext* context) {
  constexpr std::string_view LOOPBACK = "http://127.0.0.1:";
  const char* wanted = std::getenv("QUORVANE_TEST_PROXY");
  const std::string proxy = wanted != nullptr && std::string_view(wanted).starts_with(LOOPBACK)
                                ? std::string(wanted)
                                : std::string(LOOPBACK) + "9";
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
}
#endif

}  // namespace

struct ShellWindow {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels, lives for the process
  WebKitWebView* view = nullptr;  // child of `window`
  GObjectPtr<WebKitUserContentManager> content;
  // Event name → the page's handler ids; UI thread only. A new document starts with none.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;
  std::atomic<bool> visible{false};
};

// A page's pending reply. It is answered once, on the UI thread; one that is dropped unanswered
// (a command that lost its reply) still settles the page's promise with an error.
class PendingReply {
 public:
  PendingReply(GtkShell::Impl* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Queued, never run in place: a reply queued by `send` from another thread must go first.
  ~PendingReply();
  void send(bool ok, const base::Value& value);

 private:
  GtkShell::Impl* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

struct GtkShell::Impl {
  const config::AppConfig& config;
  std::vector<std::string> argv;
  std::thread::id ui_thread;
  // Built once in `create`, never changed: read from any thread without a lock.
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
  GtkShellHooks hooks;

  std::optional<TrayMenu> tray;
  GtkWidget* tray_menu = nullptr;  // owned by the indicator, or kept alive by `tray_menu_ref`
  GObjectPtr<GtkWidget> tray_menu_ref;
  std::map<std::string, GtkWidget*, std::less<>> tray_items;
  GObjectPtr<AppIndicator> indicator;
  GlobalShortcut shortcut;

  bool quit_requested = false;
  bool restart_requested = false;
  int exit_code = 0;

  explicit Impl(const config::AppConfig& c) : config(c) {}

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

  // Runs `fn` on the UI thread: at once when already there, otherwise queued without waiting.
  void post(std::function<void()> fn) {
    if (on_ui_thread()) {
      fn();
      return;
    }
    post_later(std::move(fn));
  }

  // Queues `fn` for the UI thread; jobs run in the order they were queued.
  static void post_later(std::function<void()> fn) {
    auto job = std::make_unique<std::function<void()>>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          run_job(data);
          return G_SOURCE_REMOVE;
        },
        job.release(),
        [](gpointer data) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
  }

  // Runs `fn` on the UI thread and answers its result. Only for what the caller cannot do without
  // (a key grab's outcome); the wait is bounded, so a loop that has stopped answers `timed_out`.
  template <class T>
  T call(std::function<T()> fn, T timed_out) {
    if (on_ui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_later([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (future.wait_for(UI_ANSWER_TIMEOUT) != std::future_status::ready) return timed_out;
    return future.get();
  }

  ShellWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void create_window(const config::WindowConfig& def, WebKitWebContext* context);
  void on_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void run_builtin(ShellWindow& window, const BridgeRequest& request,
                   std::shared_ptr<PendingReply> pending);
  bool run_test_command(ShellWindow& window, const BridgeRequest& request,
                        std::shared_ptr<PendingReply> pending);
  void choose_folder(ShellWindow& window, const base::Value& args,
                     std::shared_ptr<PendingReply> pending);
  void deliver(ShellWindow& window, const std::string& event, const std::string& payload);
  std::expected<void, std::string> build_tray(TrayMenu menu);
  void on_tray_item(const std::string& id);
  void quit(int code, bool restart);
};

PendingReply::~PendingReply() {
  auto* shell = shell_;
  auto* reply = reply_;
  auto* context = context_;
  const bool answered = answered_.load();
  shell->post_later([reply, context, answered] {
    if (!answered) {
      const auto text = bridge_reply(false, base::Value("the command ended without an answer"));
      GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void PendingReply::send(bool ok, const base::Value& value) {
  if (answered_.exchange(true)) return;
  auto text = valid_utf8(bridge_reply(ok, value));
  auto* reply = reply_;
  auto* context = context_;
  // The reply and context stay referenced until this object's destructor releases them, which
  // is queued behind this job.
  shell_->post([reply, context, text = std::move(text)] {
    GObjectPtr<JSCValue> js(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, js.get());
  });
}

void GtkShell::Impl::create_window(const config::WindowConfig& def, WebKitWebContext* context) {
  auto w = std::make_unique<ShellWindow>();
  w->shell = this;
  w->label = def.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, def.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(def.width), static_cast<int>(def.height));
  if (def.min_width > 0 || def.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(def.min_width);
    hints.min_height = static_cast<int>(def.min_height);
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (def.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, def.decorations);
  gtk_window_set_resizable(gw, def.resizable);
  gtk_window_set_deletable(gw, def.closable);
  gtk_window_set_keep_above(gw, def.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar);
  // A window kept off the taskbar is kept out of the workspace pager as well.
  gtk_window_set_skip_pager_hint(gw, def.skip_taskbar);
  gtk_window_set_accept_focus(gw, def.focusable);
  gtk_window_set_focus_on_map(gw, def.focus);
  if (def.visible_on_all_workspaces) gtk_window_stick(gw);

  GdkRGBA background{0, 0, 0, 1};
  if (def.background_color) {
    const auto& c = *def.background_color;
    background = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    GCharPtr rule(g_strdup_printf("window { background-color: rgba(%d,%d,%d,%f); }", c[0], c[1],
                                  c[2], c[3] / 255.0));
    gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // A see-through window needs pixels with alpha, which only an RGBA visual has; on a screen
  // without one the window stays opaque black.
  if (def.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      background = {0, 0, 0, 0};
    }
  }

  w->content.reset(webkit_user_content_manager_new());
  const std::string handler(BRIDGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(),
                                                                         handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(w->content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* sw = static_cast<ShellWindow*>(data);
                     sw->shell->on_message(*sw, value, reply);
                     return TRUE;
                   }),
                   w.get());
#ifdef QUORVANE_TEST_HOOKS
  add_test_driver(def.label, w->content.get());
#endif

  // The pages are forms and lists: drawn on the processor they start sooner and the page process
  // needs about half the memory. With GPU compositing every window brings up a GL context first,
  // and without a hardware driver (virtual machines, remote desktops) the shaders were compiled
  // on the processor for seconds after the first paint.
  GObjectPtr<WebKitSettings> view_settings(webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              w->content.get(), "settings", view_settings.get(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if constexpr (TEST_HOOKS)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_web_view_set_background_color(view, &background);

  // Only the app's own pages may load, in any frame; nothing opens in a new window.
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri != nullptr ? uri : "";
        bool allowed = is_app_uri(target) || target == "about:blank" || target == "about:srcdoc";
        if (!allowed && TEST_HOOKS) {
          allowed = target.starts_with(std::string(APP_SCHEME) + "://" +
                                       std::string(FOREIGN_TEST_HOST) + "/");
        }
        if (allowed) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }),
      nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<ShellWindow*>(data)->listeners.clear();
                     }
                   }),
                   w.get());

  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* sw = static_cast<ShellWindow*>(data);
                     if (sw->shell->hooks.on_close_requested) {
                       sw->shell->hooks.on_close_requested(sw->label);
                     }
                     return TRUE;  // never destroyed by the user
                   }),
                   w.get());
  auto visibility = +[](GtkWidget* widget, gpointer data) {
    static_cast<ShellWindow*>(data)->visible = gtk_widget_get_visible(widget);
  };
  g_signal_connect(window, "show", G_CALLBACK(visibility), w.get());
  g_signal_connect(window, "hide", G_CALLBACK(visibility), w.get());

#ifdef QUORVANE_TEST_HOOKS
  {
    auto mapped = +[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
      std::printf("test: window %s %s\n", static_cast<ShellWindow*>(data)->label.c_str(),
                  event->type == GDK_MAP ? "mapped" : "unmapped");
      std::fflush(stdout);
      return FALSE;
    };
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), w.get());
    g_signal_connect(window, "unmap-event", G_CALLBACK(mapped), w.get());
    g_signal_connect(
        view, "notify::title", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
          std::printf("test: title %s %s\n", static_cast<ShellWindow*>(data)->label.c_str(),
                      title != nullptr ? title : "");
          std::fflush(stdout);
        }),
        w.get());
  }
#endif

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);
  w->window = window;
  w->view = view;
  webkit_web_view_load_uri(view, app_page_uri(def.url).c_str());
  windows.emplace(def.label, std::move(w));
}

void GtkShell::Impl::on_message(ShellWindow& window, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(this, reply, jsc_value_get_context(value));
  // WebKitGTK tells the handler nothing about the sending frame. Frames of another origin cannot
  // exist here: navigation of every frame is limited to the app's own pages (and the policy
  // allows frames only from 'self'), so the page shown is what is checked.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (uri == nullptr || !is_app_uri(uri)) {
    pending->send(false, base::Value("calls are accepted only from Quorvane's own pages"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    pending->send(false, base::Value("bad request: expected a JSON text"));
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto request = parse_bridge_request(text ? text.get() : "");
  if (!request) {
    pending->send(false, base::Value(request.error()));
    return;
  }
  if (request->cmd.starts_with("plugin:")) {
    run_builtin(window, *request, std::move(pending));
    return;
  }
  if (TEST_HOOKS && run_test_command(window, *request, pending)) return;
  BridgeCall call;
  call.name = request->cmd;
  call.args = std::move(request->args);
  call.window = window.label;
  call.reply = [pending](bool ok, base::Value v) { pending->send(ok, v); };
  if (!hooks.on_command || !hooks.on_command(std::move(call))) {
    pending->send(false, base::Value("command " + request->cmd + " not found"));
  }
}

void GtkShell::Impl::run_builtin(ShellWindow& window, const BridgeRequest& request,
                                 std::shared_ptr<PendingReply> pending) {
  const auto& name = request.cmd;
  if (!config::builtin_allowed(config, window.label, name)) {
    pending->send(false, base::Value("command " + name + " not allowed"));
    return;
  }
  if (!BUILTIN_COMMANDS.contains(name)) {
    pending->send(false, base::Value("command " + name + " not found"));
    return;
  }
  if (name == "plugin:dialog|open") {
    choose_folder(window, request.args, std::move(pending));
    return;
  }
  if (name == "plugin:window|start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(window.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), 1, x, y, gtk_get_current_event_time());
    pending->send(true, base::Value());
    return;
  }
  const auto* event = request.args.get_string("event");
  if (event == nullptr) {
    pending->send(false, base::Value("invalid args `event` for command `" + name + "`"));
    return;
  }
  const auto* handler = request.args.get("handler");
  const bool has_handler = handler != nullptr && handler->is_int();
  if (name == "plugin:event|listen") {
    if (!has_handler) {
      pending->send(false, base::Value("invalid args `handler` for command `" + name + "`"));
      return;
    }
    window.listeners[std::string(*event)].insert(handler->as_int());
#ifdef QUORVANE_TEST_HOOKS
    test_line("listen " + window.label + " " + *event);
#endif
    pending->send(true, base::Value(handler->as_int()));
    return;
  }
  // plugin:event|unlisten: one handler, or every handler of the event when none is named.
  if (auto it = window.listeners.find(*event); it != window.listeners.end()) {
    if (has_handler) {
      it->second.erase(handler->as_int());
    } else {
      it->second.clear();
    }
    if (it->second.empty()) window.listeners.erase(it);
  }
  pending->send(true, base::Value());
}

void GtkShell::Impl::choose_folder(ShellWindow& window, const base::Value& args,
                                   std::shared_ptr<PendingReply> pending) {
  const base::Value* options = args.get("options");
  if (options == nullptr || !options->is_map()) options = &args;
  const auto* title = options->get_string("title");
#ifdef QUORVANE_TEST_HOOKS
  // A scripted answer stands in for the user, and GTK's chooser is never shown.
  if (const char* answer = std::getenv("QUORVANE_TEST_FOLDER_ANSWER"); answer != nullptr) {
    test_line("folder-dialog " + (title != nullptr ? std::string(*title) : std::string()));
    auto chosen = test_hooks::folder_answer(answer);
    pending->send(chosen.has_value(), chosen ? *chosen : base::Value(chosen.error()));
    return;
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title != nullptr ? title->c_str() : nullptr, GTK_WINDOW(window.window),
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (const auto* start = options->get_string("defaultPath"); start && start->starts_with('/')) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  }
  struct Chooser {
    GObjectPtr<GtkFileChooserNative> dialog;
    std::shared_ptr<PendingReply> pending;
  };
  auto chooser = std::make_unique<Chooser>(
      Chooser{GObjectPtr<GtkFileChooserNative>(dialog), std::move(pending)});
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
                     base::Value result;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                       if (path) result = base::Value(std::string(path.get()));
                     }
                     chooser->pending->send(true, result);
                   }),
                   chooser.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool GtkShell::Impl::run_test_command(ShellWindow& window, const BridgeRequest& request,
                                      std::shared_ptr<PendingReply> pending) {
#ifndef QUORVANE_TEST_HOOKS
  (void)window, (void)request, (void)pending;
#else
  if (request.cmd == "test_log") {
    const auto* line = request.args.get_string("line");
    test_line(line != nullptr ? std::string(*line) : std::string());
    pending->send(true, base::Value());
    return true;
  }
  if (request.cmd == "test_hide") {
    gtk_widget_hide(window.window);
    pending->send(true, base::Value());
    return true;
  }
  if (request.cmd == "test_snapshot") {
    const char* dir = std::getenv("QUORVANE_TEST_ARTIFACT_DIR");
    if (dir == nullptr || *dir != '/') {
      pending->send(false, base::Value("QUORVANE_TEST_ARTIFACT_DIR is not set"));
      return true;
    }
    auto name = test_hooks::snapshot_file_name(request.args, window.label);
    if (!name) {
      pending->send(false, base::Value(name.error()));
      return true;
    }
    struct Snapshot {
      std::string path;
      std::shared_ptr<PendingReply> pending;
    };
    auto snapshot =
        std::make_unique<Snapshot>(Snapshot{std::string(dir) + "/" + *name, std::move(pending)});
    webkit_web_view_get_snapshot(
        window.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
          GError* raw = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
          GErrorPtr error(raw);
          if (surface == nullptr) {
            snapshot->pending->send(false, base::Value(error ? error->message : "no snapshot"));
            return;
          }
          auto status = cairo_surface_write_to_png(surface, snapshot->path.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            snapshot->pending->send(false, base::Value(cairo_status_to_string(status)));
          } else {
            snapshot->pending->send(true, base::Value(snapshot->path));
          }
        },
        snapshot.release());
    return true;
  }
#endif
  return false;
}

void GtkShell::Impl::deliver(ShellWindow& window, const std::string& event,
                             const std::string& payload) {
  if (!window.listeners.contains(event)) return;
#ifdef QUORVANE_TEST_HOOKS
  test_line("deliver " + window.label + " " + event);
#endif
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // The payload goes in as a string argument and the page JSON.parses it: no script text is
  // ever assembled from data.
  webkit_web_view_call_async_javascript_function(
      window.view,
      "if (typeof globalThis.__quorvane_event === 'function') "
      "globalThis.__quorvane_event(name, payload);",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::expected<void, std::string> GtkShell::Impl::build_tray(TrayMenu menu) {
  tray = std::move(menu);
  tray_items.clear();
  GtkWidget* gtk_menu = gtk_menu_new();
  tray_menu_ref.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu)));
  tray_menu = gtk_menu;
  for (const auto& item : tray->items) {
    GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.id.empty()) {
      tray_items[item.id] = entry;
      auto id = std::make_unique<std::string>(item.id);
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
            auto* shell = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(mi), "shell"));
            shell->on_tray_item(*static_cast<std::string*>(data));
          }),
          id.release(),
          +[](gpointer data, GClosure*) {
            std::unique_ptr<std::string>(static_cast<std::string*>(data));
          },
          GConnectFlags{});
      g_object_set_data(G_OBJECT(entry), "shell", this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
  }
  gtk_widget_show_all(gtk_menu);

  // The indicator lives on the session bus; without one nothing would ever be shown.
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return std::unexpected(error ? std::string(error->message) : "no session bus");
  // No icon comes with the configuration, so none is set.
  AppIndicator* indicator_raw =
      app_indicator_new(tray->id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_raw == nullptr) return std::unexpected("the tray icon could not be created");
  indicator.reset(indicator_raw);
  app_indicator_set_title(indicator.get(), tray->tooltip.c_str());
  app_indicator_set_menu(indicator.get(), GTK_MENU(gtk_menu));
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void GtkShell::Impl::on_tray_item(const std::string& id) {
  if (!tray || !tray->on_item) return;
  auto handler = tray->on_item;  // a handler may replace the tray
  handler(id);
}

void GtkShell::Impl::quit(int code, bool restart) {
  quit_requested = true;
  restart_requested = restart;
  exit_code = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    const config::AppConfig& config, std::vector<std::string> argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") +
                           (display != nullptr && *display != '\0' ? display : "(none)"));
  }
  auto impl = std::make_unique<Impl>(config);
  impl->argv = std::move(argv);
  impl->ui_thread = std::this_thread::get_id();

  AppSchemeOptions scheme;
#ifdef QUORVANE_TEST_HOOKS
  if (const char* dir = std::getenv("QUORVANE_TEST_PAGE_DIR"); dir != nullptr && *dir == '/') {
    scheme.page_dir = std::filesystem::path(dir);
    scheme.extra_host = FOREIGN_TEST_HOST;
  }
#endif
  WebKitWebContext* context = webkit_web_context_get_default();
#ifdef QUORVANE_TEST_HOOKS
  keep_pages_off_the_network(context);
#endif
  register_app_scheme(context, config, std::move(scheme));
  for (const auto& def : config.windows) {
    if (def.create) impl->create_window(def, context);
  }

  auto shell = std::make_unique<GtkShell>(Key{}, std::move(impl));
#ifdef QUORVANE_TEST_HOOKS
  // Stands in for a click on the tray's Quit, which a test cannot reach in a notification area.
  // SIGUSR2, as JavaScriptCore's collector suspends threads with SIGUSR1: a handler there would
  // take the collector's signal for a Quit and leave the suspended thread's collection broken.
  g_unix_signal_add(
      SIGUSR2,
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (auto it = impl->tray_items.find("quit"); it != impl->tray_items.end()) {
          gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
        }
        return G_SOURCE_CONTINUE;
      },
      shell->impl_.get());
#endif
  return shell;
}

GtkShell::GtkShell(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

void GtkShell::set_hooks(GtkShellHooks hooks) {
  impl_->hooks = std::move(hooks);
}

int GtkShell::run() {
  if (!impl_->quit_requested) gtk_main();
  if (impl_->restart_requested) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (impl_->hooks.restart_in_place) {
      // After an update the link /proc/self/exe still names the replaced file; the hook runs the
      // new one.
      base::write_diagnostic_line("restart: " + impl_->hooks.restart_in_place());
      return 1;
    }
    std::vector<char*> args;
    for (auto& a : impl_->argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "restart: %s\n", std::strerror(errno));
    return 1;
  }
  return impl_->exit_code;
}

bool GtkShell::has_window(std::string_view label) {
  return impl_->find(label) != nullptr;
}

std::expected<void, std::string> GtkShell::show(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  impl_->post([w] { gtk_widget_show(w->window); });
  return {};
}

std::expected<void, std::string> GtkShell::hide(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  impl_->post([w] { gtk_widget_hide(w->window); });
  return {};
}

std::expected<void, std::string> GtkShell::focus(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  impl_->post([w] {
    // Focusing a hidden window would show it; showing is `show`'s business.
    if (gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
  });
  return {};
}

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  impl_->post([w] { gtk_window_deiconify(GTK_WINDOW(w->window)); });
  return {};
}

bool GtkShell::is_visible(std::string_view label) {
  auto* w = impl_->find(label);
  return w != nullptr && w->visible.load();
}

bool GtkShell::is_focused(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  return impl_->call<bool>([w] { return has_input_focus(GTK_WINDOW(w->window)); }, false);
}

std::expected<void, std::string> GtkShell::emit_all(std::string_view event,
                                                    const base::Value& payload) {
  auto text = valid_utf8(base::to_json(payload));
  impl_->post([impl = impl_.get(), name = valid_utf8(std::string(event)), text = std::move(text)] {
    for (auto& [label, window] : impl->windows) impl->deliver(*window, name, text);
  });
  return {};
}

std::expected<void, std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                                   const base::Value& payload) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  auto text = valid_utf8(base::to_json(payload));
  impl_->post([impl = impl_.get(), w, name = valid_utf8(std::string(event)),
               text = std::move(text)] { impl->deliver(*w, name, text); });
  return {};
}

std::expected<void, std::string> GtkShell::send_channel(std::string_view label,
                                                        std::uint64_t channel,
                                                        const base::Value& message) {
  auto* w = impl_->find(label);
  if (w == nullptr) return no_window(label);
  auto text = valid_utf8(base::to_json(message));
  // Queued behind everything posted before it, so one channel's messages keep their order.
  impl_->post([w, channel, text = std::move(text)] {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "channel",
                          g_variant_new_double(static_cast<double>(channel)));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        w->view,
        "if (typeof globalThis.__quorvane_channel === 'function') "
        "globalThis.__quorvane_channel(channel, message);",
        -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

std::expected<void, std::string> GtkShell::set_tray(TrayMenu menu) {
  if (impl_->on_ui_thread()) return impl_->build_tray(std::move(menu));
  impl_->post([impl = impl_.get(), menu = std::move(menu)]() mutable {
    if (auto made = impl->build_tray(std::move(menu)); !made) {
      std::fprintf(stderr, "tray: %s\n", made.error().c_str());
    }
  });
  return {};
}

std::expected<void, std::string> GtkShell::open_link(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected("only web links can be opened");
  }
#ifdef QUORVANE_TEST_HOOKS
  // The test plays the browser: it reads the link here and nothing is handed to the desktop.
  test_line("open-link " + std::string(url));
  return {};
#endif
  // GIO hands the address to the user's browser directly; no shell ever parses it. The caller
  // waits for the outcome: a sign-in told "opened" when no browser is registered would wait ten
  // minutes for a page nobody sees. The failure goes back in GIO's own words and the caller,
  // which knows what the link was for, writes the diagnostic line.
  using Result = std::expected<void, std::string>;
  auto given_up = std::make_shared<std::atomic<bool>>(false);
  auto result = impl_->call<Result>(
      [link = std::string(url), given_up]() -> Result {
        // The caller was already told the link did not open; no browser appears behind its back.
        if (given_up->load()) return std::unexpected("the desktop did not answer");
        GError* raw = nullptr;
        if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &raw)) return {};
        GErrorPtr error(raw);
        return std::unexpected(error ? std::string(error->message)
                                     : std::string("the browser could not be started"));
      },
      std::unexpected("the desktop did not answer"));
  given_up->store(true);
  return result;
}

void GtkShell::set_shortcut_handler(std::function<void(ShortcutEvent)> handler) {
  impl_->post([impl = impl_.get(), handler = std::move(handler)]() mutable {
    impl->shortcut.set_handler(std::move(handler));
  });
}

std::expected<void, std::string> GtkShell::register_shortcut(const Accelerator& accelerator) {
  using Result = std::expected<void, std::string>;
  auto result = impl_->call<Result>(
      [impl = impl_.get(), accelerator] { return impl->shortcut.bind(accelerator); },
      std::unexpected("the desktop did not answer"));
  if (!result) base::write_diagnostic_line("hotkey: " + result.error());
  return result;
}

void GtkShell::unregister_shortcuts() {
  impl_->post([impl = impl_.get()] { impl->shortcut.unbind(); });
}

void GtkShell::exit(int code) {
  impl_->post([impl = impl_.get(), code] { impl->quit(code, false); });
}

void GtkShell::restart() {
  impl_->post([impl = impl_.get()] { impl->quit(0, true); });
}

}  // namespace quorvane::platform
