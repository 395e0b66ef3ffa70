// The pages of the application's windows on WebKitGTK: served from memory on the application's
// own scheme, kept on it by the navigation policy (a user's click on a web address goes to the
// browser), their command messages answered, events and scripts run in them. Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/gui/backend.h"

namespace platform::gui {

class GtkPages {
 public:
  GtkPages() = default;
  ~GtkPages();
  GtkPages(const GtkPages&) = delete;
  GtkPages& operator=(const GtkPages&) = delete;

  // Serves `scheme` through `callbacks`, which must outlive this object, from now on.
  void start(const std::string& scheme, const Backend::Callbacks& callbacks);
  // A web view with the host's script in every page; its messages come from the window `label`.
  WebKitWebView* create_view(const std::string& label);
  // Loads `page`, a path below the root of the served pages.
  void load(WebKitWebView* view, const std::string& page);
  // None of the view's handlers reaches this object any more.
  void detach(WebKitWebView* view);

  // Whether the view shows a page of the application's scheme.
  bool own_page(WebKitWebView* view) const;
  // Calls the page's event delivery, in an own page only.
  void deliver_event(WebKitWebView* view, const std::string& event_json);
  // Runs `script` as the body of an async function; its value, as JSON, reaches `done`.
  void evaluate(WebKitWebView* view, const std::string& script, std::function<void(Result<Json>)> done);

 private:
  struct MessageContext;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  // A page opens no window of its own.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  const Backend::Callbacks* callbacks_ = nullptr;
  std::string scheme_;
  WebKitWebContext* context_ = nullptr;
  // A scheme is registered once per process; it serves through the pages of the back-end that
  // runs now.
  static inline GtkPages* current_ = nullptr;
};

}  // namespace platform::gui
