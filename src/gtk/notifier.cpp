#include "gtk/notifier.h"

#include <glib.h>
#include <libnotify/notify.h>

namespace hollin {
namespace {

struct Pending {
    std::string title;
    std::string body;
};

gboolean show_pending(gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (!notify_is_initted()) return G_SOURCE_REMOVE;
    // Notification servers read the body as markup.
    gchar* body = g_markup_escape_text(p->body.c_str(), -1);
    NotifyNotification* n = notify_notification_new(p->title.c_str(), body, nullptr);
    g_free(body);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) g_clear_error(&error);
    g_object_unref(n);
    return G_SOURCE_REMOVE;
}

class DesktopNotifier : public Notifier {
  public:
    explicit DesktopNotifier(const std::string& app_name) {
        if (!notify_is_initted()) notify_init(app_name.c_str());
    }
    ~DesktopNotifier() override = default;

    void notify(const std::string& title, const std::string& body) override {
        // Always queued to the main loop, never shown in place: invoking on a
        // context nobody runs yet would show it on the calling thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, show_pending, new Pending{title, body}, nullptr);
    }
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
    return std::make_unique<DesktopNotifier>(app_name);
}

}  // namespace hollin
