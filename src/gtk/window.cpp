#include "gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gtk/assets.h"
#include "gtk/context.h"
#include "gtk/menu_bar.h"
#include "gtk/message_box.h"
#include "gtk/notifier.h"
#include "gtk/page_api.h"
#include "gtk/secret_store.h"
#include "gtk/shell_ops.h"
#include "platform/json_record.h"

namespace hollin {
namespace {

constexpr const char* kScheme = "hollin";
constexpr const char* kAppOrigin = "hollin://app/";
// The page loaded again after its web process ended: the mark tells it to come back to
// the view it showed.
constexpr const char* kAppAgain = "hollin://app/#again";
// A page process that ends again within this time counts as ending repeatedly, and
// the page is loaded again only after a wait that doubles each time, up to the cap.
constexpr gint64 kCalmSeconds = 60;
constexpr guint kFirstWaitMs = 1000;
constexpr guint kMaxWaitMs = 30000;
constexpr const char* kTitle = "Hollin";
// The desktop entry's name (io.hollin.Hollin.desktop) and its StartupWMClass:
// the launcher groups the window under the entry's icon by these.
constexpr const char* kAppId = "io.hollin.Hollin";
constexpr const char* kWmClass = "Hollin";
// The web view's storage (the page's local and session storage) keeps the
// folder name it had before the application id existed.
constexpr const char* kDataFolder = "hollin";
constexpr int kStartFailed = 101;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

bool is_app_uri(const char* uri) {
    return uri && std::strncmp(uri, kAppOrigin, std::strlen(kAppOrigin)) == 0;
}

const char* ending_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it used more memory than allowed";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended";
    }
    return "unknown reason";
}

// The wait before loading the page again, by how many times in a row its process
// has ended before: none the first time.
guint reload_wait_ms(int ended_before) {
    guint wait = 0;
    for (int i = 0; i < ended_before && wait < kMaxWaitMs; ++i)
        wait = wait ? wait * 2 : kFirstWaitMs;
    return wait < kMaxWaitMs ? wait : kMaxWaitMs;
}

// ---- the page's files over hollin://app/ ----

void delete_string(gpointer p) {
    delete static_cast<std::string*>(p);
}

// The view's own menu offers only what edits or copies text: navigation
// entries would reload or leave the page, and link entries only ever see "#".
bool edits_or_copies(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return true;
        default:
            return false;
    }
}

// Drops every other entry, and the separators left at an end or doubled; an
// empty menu is not shown at all.
gboolean trim_view_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                        gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_entry = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_entry || pending_separator) {
                webkit_context_menu_remove(menu, item);
            } else {
                pending_separator = item;
            }
            continue;
        }
        if (!edits_or_copies(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        after_entry = true;
        pending_separator = nullptr;
    }
    if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<PageAsset> asset = is_app_uri(uri) ? lookup_page_file(path ? path : "")
                                              : Result<PageAsset>(fail(uri ? uri : ""));
    if (!asset) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(), delete_string, bytes);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
    gsize size = g_bytes_get_size(data);
    g_bytes_unref(data);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->media_type.c_str());
    // The type also as a header, so the page's fetch() sees what it got.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- command calls of the page ----

// One call waiting for its answer. Owned by the reply's sink, freed on the
// main thread once the answer went out.
struct PendingCall {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    // Set for a call that asks for its reply as text (see ReplyTexts).
    std::shared_ptr<ReplyTexts> texts;
    std::string key;
    std::string have;
    ~PendingCall() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
};

void answer_call(PendingCall* call, const std::string& envelope) {
    std::string answer =
        call->texts ? call->texts->answer(call->key, call->have, envelope) : envelope;
    // The page may have reloaded since the call; WebKit then drops the reply.
    GObjectPtr<JSCValue> value(jsc_value_new_string(call->js, answer.c_str()));
    webkit_script_message_reply_return_value(call->reply, value.get());
    delete call;
}

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCContext* js,
                        std::shared_ptr<ReplyTexts> texts = nullptr, std::string key = {},
                        std::string have = {}) {
    auto* call = new PendingCall{webkit_script_message_reply_ref(reply),
                                 static_cast<JSCContext*>(g_object_ref(js)), std::move(texts),
                                 std::move(key), std::move(have)};
    return CommandReply([call](std::string envelope) {
        post_to_main([call, envelope = std::move(envelope)] { answer_call(call, envelope); });
    });
}

std::string string_property(JSCValue* object, const char* name, bool* ok) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
    if (!v || !jsc_value_is_string(v.get())) {
        *ok = false;
        return {};
    }
    GCharPtr text(jsc_value_to_string(v.get()));
    return text ? std::string(text.get()) : std::string();
}

// ---- the window ----

class Window final : public WindowShell {
  public:
    Window(WindowHost& host, AppContext context) : host_(host), config_(std::move(context.window)) {
        const char* flag = std::getenv("HOLLIN_AUTOMATION");
        automation_ = flag && std::string_view(flag) == "1";
    }
    ~Window() override {
        if (reload_source_) g_source_remove(reload_source_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int run();
    std::function<void(std::function<void()>)> poster() const override { return post_to_main; }
    Notifier& notifier() override {
        if (!notifier_) notifier_ = make_desktop_notifier(kTitle);
        return *notifier_;
    }
    Status set_menu(const AppMenu& menu) override {
        if (!menu_bar_ || !window_) return fail("the window has no menu bar");
        refill_menu_bar(menu_bar_, menu, GTK_WINDOW(window_), view_);
        return ok_status();
    }
    // Brings the window to the front, as a second start asks.
    void present() {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }
    void quit() override {
        post_to_main([this] {
            if (window_) gtk_widget_destroy(window_);
        });
    }

  private:
    void make_context();
    void make_view();
    void make_window();
    void make_find_bar();
    void set_icon();
    std::string update_site() const;

    static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    bool ask_before_close();
    static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    void find(bool forward);
    void close_find();

    WindowHost& host_;
    WindowConfig config_;
    bool automation_ = false;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    WebKitWebView* view_ = nullptr;  // owned by window_
    GtkWidget* box_ = nullptr;
    std::unique_ptr<Notifier> notifier_;
    GtkWidget* menu_bar_ = nullptr;
    GtkWidget* find_bar_ = nullptr;
    GtkWidget* find_entry_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::shared_ptr<ReplyTexts> reply_texts_ = std::make_shared<ReplyTexts>();
    // The page process's ends in a row (see on_page_process_ended).
    int process_ends_ = 0;
    gint64 last_process_end_ = 0;
    guint reload_source_ = 0;
    // The question put before a close, while it is on screen; once the
    // person said to close anyway, the close goes without asking again.
    GtkWidget* close_box_ = nullptr;
    bool close_confirmed_ = false;
};

void Window::make_context() {
    GCharPtr data(g_build_filename(g_get_user_data_dir(), kDataFolder, nullptr));
    GCharPtr cache(g_build_filename(g_get_user_cache_dir(), kDataFolder, nullptr));
    GObjectPtr<WebKitWebsiteDataManager> store(webkit_website_data_manager_new(
        "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(store.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context_.get(), kScheme, serve_page_file, nullptr,
                                           nullptr);
    // Nothing is ever downloaded: a response the view cannot show is refused
    // by the policy below, and anything that still starts is cancelled.
    g_signal_connect(context_.get(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
}

// The site the page reads the published version from is the build's. A window
// driven by automation (the tests) may be pointed elsewhere, such as a
// loopback server.
std::string Window::update_site() const {
    if (automation_) {
        const char* site = std::getenv("HOLLIN_UPDATE_SITE");
        if (site && *site) return site;
    }
    return HOLLIN_UPDATE_SITE;
}

void Window::make_view() {
    content_.reset(webkit_user_content_manager_new());
    std::string script = page_api_script(host_.version(), update_site());
    WebKitUserScript* api =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), api);
    webkit_user_script_unref(api);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                           kIpcHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_ipc), this);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    g_object_set(settings.get(), "enable-developer-extras", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         settings.get(), "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(trim_view_menu), nullptr);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // Files dropped on the window are nobody's business: the view takes no
    // drops at all.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    // The smallest web view area; the window cannot shrink below it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.min_width, config_.min_height);
}

void Window::make_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    // No accelerators: every key goes to the page first.
    menu_bar_ = new_menu_bar(host_.menu(), GTK_WINDOW(window_), view_);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    make_find_bar();
    install_shell_ops(content_.get(), GTK_WINDOW(window_), view_, host_);

    // The size is the web view's area: anything stacked above it (a menu
    // bar) makes the window taller, not the page smaller.
    int extra = 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box_));
    for (GList* c = children; c; c = c->next) {
        auto* child = GTK_WIDGET(c->data);
        if (child == GTK_WIDGET(view_)) continue;
        int natural = 0;
        gtk_widget_get_preferred_height(child, nullptr, &natural);
        extra += natural;
    }
    g_list_free(children);
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height + extra);
    set_icon();

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // After the page: a key the page takes for itself (preventDefault)
    // never gets here.
    g_signal_connect_after(window_, "key-press-event", G_CALLBACK(on_key), this);
    // A close asked for through the view (the automation driver) closes the
    // window the ordinary way.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         if (w->window_) gtk_window_close(GTK_WINDOW(w->window_));
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         w->window_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);
}

// The web view's own find bar: Ctrl+F opens it, Enter and Ctrl+G step
// through the matches, Escape closes it.
void Window::make_find_bar() {
    find_entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(find_entry_), 32);
    find_bar_ = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(find_bar_), TRUE);
    gtk_container_add(GTK_CONTAINER(find_bar_), find_entry_);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(find_bar_), GTK_ENTRY(find_entry_));
    gtk_box_pack_start(GTK_BOX(box_), find_bar_, FALSE, FALSE, 0);

    auto forward = +[](GtkWidget*, gpointer self) { static_cast<Window*>(self)->find(true); };
    auto back = +[](GtkWidget*, gpointer self) { static_cast<Window*>(self)->find(false); };
    g_signal_connect(find_entry_, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         WebKitFindController* fc = webkit_web_view_get_find_controller(w->view_);
                         const char* text = gtk_entry_get_text(GTK_ENTRY(w->find_entry_));
                         if (!text || !*text) {
                             webkit_find_controller_search_finish(fc);
                             return;
                         }
                         webkit_find_controller_search(
                             fc, text,
                             WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                             G_MAXUINT);
                     }),
                     this);
    g_signal_connect(find_entry_, "activate", G_CALLBACK(forward), this);
    g_signal_connect(find_entry_, "next-match", G_CALLBACK(forward), this);
    g_signal_connect(find_entry_, "previous-match", G_CALLBACK(back), this);
    g_signal_connect(find_entry_, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         static_cast<Window*>(self)->close_find();
                     }),
                     this);
    g_signal_connect(
        find_bar_, "notify::search-mode-enabled",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
            auto* w = static_cast<Window*>(self);
            if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(w->find_bar_))) {
                webkit_find_controller_search_finish(webkit_web_view_get_find_controller(w->view_));
                gtk_widget_grab_focus(GTK_WIDGET(w->view_));
            }
        }),
        this);
}

void Window::find(bool forward) {
    WebKitFindController* fc = webkit_web_view_get_find_controller(view_);
    if (!webkit_find_controller_get_search_text(fc)) return;
    if (forward) {
        webkit_find_controller_search_next(fc);
    } else {
        webkit_find_controller_search_previous(fc);
    }
}

void Window::close_find() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find_bar_), FALSE);
}

gboolean Window::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    GdkModifierType mods =
        static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    guint key = gdk_keyval_to_lower(event->keyval);
    bool ctrl = mods == GDK_CONTROL_MASK;
    bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    // The browser's own keys: reload and find.
    if ((key == GDK_KEY_F5 && mods == 0) || (ctrl && key == GDK_KEY_r)) {
        webkit_web_view_reload(w->view_);
        return TRUE;
    }
    if ((key == GDK_KEY_F5 && ctrl) || (ctrl_shift && key == GDK_KEY_r)) {
        webkit_web_view_reload_bypass_cache(w->view_);
        return TRUE;
    }
    if (ctrl && key == GDK_KEY_f) {
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(w->find_bar_), TRUE);
        gtk_widget_grab_focus(w->find_entry_);
        return TRUE;
    }
    return FALSE;
}

void Window::set_icon() {
    Result<PageAsset> logo = lookup_page_file("/logo.png");
    GError* err = nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    bool ok =
        logo && logo->key == "/logo.png" &&
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(logo->bytes.data()),
                                logo->bytes.size(), &err) &&
        gdk_pixbuf_loader_close(loader.get(), &err);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf) {
        gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    } else {
        g_warning("window icon: %s",
                  err ? err->message : (logo ? "not an image" : logo.error().c_str()));
    }
    if (err) g_error_free(err);
}

int Window::run() {
    host_.attach(*this);
    make_context();
    make_view();
    make_window();
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, kAppOrigin);
    // SIGTERM and SIGINT end the program the way closing the window does.
    auto on_signal = +[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        w->host_.exit_requested();
        if (w->window_) gtk_widget_destroy(w->window_);
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_unix_signal_add(SIGINT, on_signal, this);
    // Runs once the loop below is running, with the window in place.
    g_idle_add(
        +[](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            try {
                w->host_.started();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    host_.exiting();
    return 0;
}

gboolean Window::on_ipc(WebKitUserContentManager*, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<Window*>(self);
    JSCContext* js = jsc_value_get_context(message);
    // Only the app's own page may call commands; the view never leaves it,
    // this is the second lock on that door.
    if (!w->view_ || !is_app_uri(webkit_web_view_get_uri(w->view_))) {
        make_reply(reply, js).reject("refused: not the app's page");
        return TRUE;
    }
    bool ok = jsc_value_is_object(message);
    std::string cmd = ok ? string_property(message, "cmd", &ok) : std::string();
    std::string args_text = ok ? string_property(message, "args", &ok) : std::string();
    // A call that says which reply it holds wants the reply as text.
    bool as_text = ok && jsc_value_object_has_property(message, "have");
    std::string have = as_text ? string_property(message, "have", &ok) : std::string();
    CommandReply answer = as_text
                              ? make_reply(reply, js, w->reply_texts_, cmd + '\n' + args_text, have)
                              : make_reply(reply, js);
    // Read as a stored record is: a record argument that names a key twice
    // reaches its reader with both and is refused there.
    Result<Json> args = ok ? parse_json_strict(args_text) : fail("");
    if (!ok || !args) {
        answer.reject("malformed command call");
        return TRUE;
    }
    try {
        w->host_.invoke(cmd, *args, answer);
    } catch (const std::exception& e) {
        answer.reject(e.what());
    } catch (...) {
        answer.reject("command failed");
    }
    return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            // The page never navigates away from the app: a page from
            // elsewhere would get the command bridge.
            if (is_app_uri(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void Window::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
    auto* w = static_cast<Window*>(self);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(w->host_.version().c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kTitle);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver gets the one real view; the app never opens another.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         return static_cast<Window*>(self)->view_;
                     }),
                     w);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    try {
        if (w->ask_before_close()) return TRUE;
        w->host_.exit_requested();
    } catch (...) {
    }
    return FALSE;
}

// Puts the core's question, if it has one, and holds the close until the
// answer: closing anyway closes the window again, keeping it open does
// nothing. True while the close is held.
bool Window::ask_before_close() {
    if (close_confirmed_) return false;
    if (close_box_) {
        gtk_window_present(GTK_WINDOW(close_box_));
        return true;
    }
    std::optional<CloseQuestion> question = host_.close_question();
    if (!question) return false;
    close_box_ = new_message_box(GTK_WINDOW(window_), question->text, true, question->buttons);
    // What is lost cannot be had back: Enter keeps the window open.
    gtk_dialog_set_default_response(GTK_DIALOG(close_box_), GTK_RESPONSE_CANCEL);
    g_signal_connect(close_box_, "response",
                     G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer self) {
                         auto* w = static_cast<Window*>(self);
                         w->close_box_ = nullptr;
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                         if (response != GTK_RESPONSE_OK || !w->window_) return;
                         w->close_confirmed_ = true;
                         gtk_window_close(GTK_WINDOW(w->window_));
                     }),
                     this);
    gtk_widget_show(close_box_);
    return true;
}

// Without its web process the view keeps its last picture and answers nothing. The
// page is loaded again, at once the first time; while the process keeps ending, only
// after a growing wait, so a page that brings its process down at every load does not
// spin the machine.
void Window::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->window_ || w->reload_source_) return;
    gint64 now = g_get_monotonic_time();
    if (w->last_process_end_ == 0 || now - w->last_process_end_ > kCalmSeconds * G_USEC_PER_SEC) {
        w->process_ends_ = 0;
    }
    w->last_process_end_ = now;
    guint wait = reload_wait_ms(w->process_ends_++);
    g_warning("the page's process ended (%s); loading the page again in %u ms", ending_text(reason),
              wait);
    w->reload_source_ = g_timeout_add(
        wait,
        +[](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            w->reload_source_ = 0;
            if (w->window_) webkit_web_view_load_uri(w->view_, kAppAgain);
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (...) {
        // Posted work must not throw; never let it unwind through GLib.
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> fn) {
    // Always queued, never run in place: g_main_context_invoke would run it
    // on the calling thread once the loop is gone.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

int run_window(WindowHost& host) {
    // The context comes first: a page that cannot be served must stop the
    // program before any window or background task exists.
    Result<AppContext> context = build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return kStartFailed;
    }
    // The program name is the application id on Wayland and the WM_CLASS
    // instance on X11; the class itself is the entry's StartupWMClass.
    g_set_prgname(kAppId);
    g_set_application_name(kTitle);
    GError* err = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &err)) {
        std::fprintf(stderr, "启动失败: %s\n", err ? err->message : "gtk_init");
        if (err) g_error_free(err);
        return kStartFailed;
    }
    gdk_set_program_class(kWmClass);
    // One window per desktop session: a start while one is open brings that
    // one forward and ends here, before touching settings or workspace.
    GObjectPtr<GtkApplication> app(gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS));
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, &err)) {
        // Without the session's bus there is no one to hand over to; the
        // workspace's own lock still keeps two programs apart.
        g_warning("no single-window check: %s", err ? err->message : "unknown error");
        g_clear_error(&err);
    } else if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
        g_application_activate(G_APPLICATION(app.get()));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.get())))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return 0;
    }
    host.start_up();
    // Account secrets live in the desktop's Secret Service from here on.
    set_credential_store(std::make_shared<SecretServiceStore>());
    Window window(host, std::move(*context));
    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<Window*>(self)->present();
                     }),
                     &window);
    return window.run();
}

}  // namespace hollin
