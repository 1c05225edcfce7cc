/*
 * Answers the page's "hollinShell" messages. on_message checks that the view still shows the app's
 * page, parses the message into an op name and args, and run_op hands it to one handler. Each call
 * gets a heap Pending holding references to the reply and the JS context. The path that answers
 * it, either at once or later from a dialog's response signal, sends {"ok": …} or {"err": …} and
 * then deletes it. The Shell with window, view and host is owned by the signal connection and
 * freed by free_shell.
 */
#include "gtk/shell_ops.h"

#include <cmath>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/window_host.h"
#include "gtk/message_box.h"
#include "gtk/page_api.h"
#include "platform/json_record.h"

namespace hollin {

namespace {

using Json = nlohmann::ordered_json;

// The signal detail in install_shell_ops repeats this name as a literal, so both must change
// together.
constexpr const char* kHandler = "hollinShell";

// One pending answer to the page. Holds what the reply needs even when the
// page has reloaded meanwhile.
struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Takes its own references so reply and context stay valid until a dialog answers. Copying is
    // deleted because a copy would unref them twice.
    Pending(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Pending() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // The envelope is dumped to JSON text and parsed in the page's context, so the page receives
    // an object and not a string; err("x") arrives as {err: "x"}.
    void send(const Json& envelope) {
        std::string text = envelope.dump();
        JSCValue* v = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
    void ok(const Json& value) { send(Json{{"ok", value}}); }
    void err(const std::string& text) { send(Json{{"err", text}}); }
};

struct Shell {
    GtkWindow* window;
    WebKitWebView* view;
    const WindowHost& host;
};

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

void confirm_response(GtkDialog* dlg, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // Only the OK response counts as yes; cancel or any other response answers false.
    p->ok(Json(response == GTK_RESPONSE_OK));
    delete p;
    gtk_widget_destroy(GTK_WIDGET(dlg));
}

void message_response(GtkDialog* dlg, int, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->ok(Json(nullptr));
    delete p;
    gtk_widget_destroy(GTK_WIDGET(dlg));
}

// The native message box, never run modally in a nested loop: it answers from
// its response signal.
void message_box(Shell& s, const std::string& text, bool question, Pending* p) {
    GtkWidget* dlg = new_message_box(s.window, text, question, s.host.buttons());
    g_signal_connect(dlg, "response", G_CALLBACK(question ? confirm_response : message_response),
                     p);
    gtk_widget_show(dlg);
}

// A missing key, a non-string value or non-object args all give an empty string, so a message box
// then shows empty text.
std::string text_arg(const Json& args, const char* key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool bool_arg(const Json& args, const char* key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct PickerState {
    Pending* pending;
    bool multiple;
};

// Cancelling leaves names empty, which picked_names_reply turns into null or an empty array. The
// dialog's own reference from gtk_file_chooser_native_new is dropped at the end.
void picker_response(GtkNativeDialog* dlg, int response, gpointer data) {
    auto* st = static_cast<PickerState*>(data);
    std::vector<std::string> names;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
        for (GSList* f = files; f; f = f->next) names.emplace_back(static_cast<char*>(f->data));
        g_slist_free_full(files, g_free);
    }
    Result<Json> reply = picked_names_reply(names, st->multiple);
    if (reply) {
        st->pending->ok(*reply);
    } else {
        st->pending->err(reply.error());
    }
    delete st->pending;
    delete st;
    g_object_unref(dlg);
}

void open_picker(Shell& s, const Json& args, Pending* p) {
    bool directory = bool_arg(args, "directory");
    bool multiple = bool_arg(args, "multiple");
    std::string title = text_arg(args, "title");
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        title.c_str(), s.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    // Carries multiple to the response, where the reply's shape depends on it; it is freed there
    // together with the Pending.
    auto* st = new PickerState{p, multiple};
    g_signal_connect(dlg, "response", G_CALLBACK(picker_response), st);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

void open_url(Shell& s, const Json& args, Pending* p) {
    std::string url = text_arg(args, "url");
    // Checked before asking the desktop, so only the listed schemes reach gtk_show_uri_on_window;
    // an empty url fails here.
    if (!opener_allows(url.c_str())) {
        p->err("Hollin: the link opener does not open \"" + url + "\"");
        delete p;
        return;
    }
    GError* error = nullptr;
    if (gtk_show_uri_on_window(s.window, url.c_str(), GDK_CURRENT_TIME, &error)) {
        p->ok(nullptr);
    } else {
        p->err(error ? error->message : "could not open the address");
        g_clear_error(&error);
    }
    delete p;
}

void set_zoom(Shell& s, const Json& args, Pending* p) {
    // The factor must be a finite number above zero: 1.25 is passed to WebKit as the zoom level,
    // while 0, -1, NaN or "2" are refused.
    auto it = args.is_object() ? args.find("factor") : args.end();
    if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
        it->get<double>() <= 0) {
        p->err("Hollin: the zoom factor must be a positive number");
    } else {
        webkit_web_view_set_zoom_level(s.view, it->get<double>());
        p->ok(nullptr);
    }
    delete p;
}

void toggle_maximize(Shell& s, Pending* p) {
    if (gtk_window_is_maximized(s.window))
        gtk_window_unmaximize(s.window);
    else
        gtk_window_maximize(s.window);
    p->ok(nullptr);
    delete p;
}

// Exact string match; an unknown op, or the empty op of a malformed message, falls through to the
// refusal.
void run_op(Shell& s, const std::string& op, const Json& args, Pending* p) {
    if (op == "dialog.open") return open_picker(s, args, p);
    if (op == "dialog.confirm") return message_box(s, text_arg(args, "message"), true, p);
    if (op == "dialog.message") return message_box(s, text_arg(args, "message"), false, p);
    if (op == "opener.openUrl") return open_url(s, args, p);
    if (op == "webview.setZoom") return set_zoom(s, args, p);
    if (op == "window.internalToggleMaximize") return toggle_maximize(s, p);
    p->err("Hollin: the operation \"" + op + "\" is not allowed");
    delete p;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* s = static_cast<Shell*>(data);
    auto* p = new Pending(reply, jsc_value_get_context(value));
    // Checked per message against the view's current URI, so a page shown from elsewhere is
    // refused even though the handler stays registered.
    if (!is_app_page(s->view)) {
        p->err("Hollin: operations answer only the application's own page");
        delete p;
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    // Unparsable text becomes a null Json, so op comes out empty and run_op refuses it.
    Result<Json> parsed = parse_json_strict(text ? text : "null");
    Json msg = parsed ? std::move(*parsed) : Json();
    g_free(text);
    std::string op = text_arg(msg, "op");
    // Missing args become an empty object, so handlers read their defaults.
    Json args = msg.is_object() && msg.contains("args") ? msg["args"] : Json::object();
    run_op(*s, op, args, p);
    // TRUE tells WebKit the reply is taken care of; the Pending answers it.
    return TRUE;
}

void free_shell(gpointer data, GClosure*) {
    delete static_cast<Shell*>(data);
}

}  // namespace

bool is_app_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && starts_with(uri, kPageOrigin);
}

bool opener_allows(const char* url) {
    std::string_view u = url ? url : "";
    for (std::string_view p : {"mailto:", "tel:", "http://", "https://"}) {
        if (starts_with(u, p)) return true;
    }
    return false;
}

void install_shell_ops(WebKitUserContentManager* ucm, GtkWindow* window, WebKitWebView* view,
                       const WindowHost& host) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
    // The Shell lives as long as this connection and is freed by free_shell; host is held by
    // reference, so it must outlive it.
    g_signal_connect_data(ucm, "script-message-with-reply-received::hollinShell",
                          G_CALLBACK(on_message), new Shell{window, view, host}, free_shell,
                          GConnectFlags(0));
}

}  // namespace hollin
