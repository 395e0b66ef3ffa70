/*
 * Runs the application's pages inside WebKitGTK views. start registers the application's URI
 * scheme, once per process, and makes this object the one that on_scheme_request serves through,
 * so it has to run before any view loads a page. create_view then builds a view that injects the
 * host script into each page and sends the page's 'host' messages to on_message, tagged with the
 * window label. Page requests are answered from callbacks_->serve, and on_decide_policy keeps
 * views on the scheme, handing user clicks on web addresses to open_external. deliver_event and
 * evaluate push data and scripts into a view, and detach cuts a view's handlers off from this
 * object.
 */
#include "gtk_pages.h"

#include <jsc/jsc.h>

#include <memory>
#include <set>

#include "app_core.h"
#include "page_json.h"
#include "platform/text.h"

namespace platform::gui {

// What a view's message handler needs: the pages, the window's label, the view itself.
struct GtkPages::MessageContext {
  // The object whose callbacks_ and own_page the message handler uses.
  GtkPages* pages;
  std::string label;
  // Stays null until create_view has built the view; on_message counts a null view as not showing
  // an own page.
  WebKitWebView* view = nullptr;
};

// Clears the static pointer only while it still names this object, so a GtkPages started later
// keeps serving. Once it is cleared, scheme requests are answered with not found until another
// start.
GtkPages::~GtkPages() {
  if (current_ == this) current_ = nullptr;
}

// callbacks is kept by address, not copied, so the caller must keep it alive.
void GtkPages::start(const std::string& scheme, const Backend::Callbacks& callbacks) {
  callbacks_ = &callbacks;
  scheme_ = scheme;
  context_ = webkit_web_context_get_default();
  current_ = this;
  // A scheme already registered by an earlier start is not registered again. Its handler reads
  // current_ on each request, so from now on it serves through this object.
  static std::set<std::string> registered;
  if (registered.insert(scheme_).second) {
    webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), &GtkPages::on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                          scheme_.c_str());
  }
}

WebKitWebView* GtkPages::create_view(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The host script runs at document start in the top frame only, so frames inside a page get no
  // host API.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(host_api_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Registering 'host' with reply lets page scripts send messages that expect an answer; the
  // '::host' signal detail below matches this name.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", nullptr);
  // The signal connection owns this context: its destroy notify deletes it when the handler is
  // disconnected (see detach) or the content manager goes away.
  auto* context = new MessageContext{this, label};
  g_signal_connect_data(
      content, "script-message-with-reply-received::host", G_CALLBACK(&GtkPages::on_message), context,
      [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }, GConnectFlags(0));

  // The view takes its own reference on the content manager, so the local one is dropped right
  // after.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  context->view = view;  // the content manager's messages come from this view's pages only
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Together with on_create returning null, this stops pages from opening windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Both handlers carry this as their data, which is what detach's disconnect-by-data matches.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkPages::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkPages::on_create), this);
  return view;
}

void GtkPages::load(WebKitWebView* view, const std::string& page) {
  const std::string uri = scheme_ + "://localhost/" + page;
  webkit_web_view_load_uri(view, uri.c_str());
}

void GtkPages::detach(WebKitWebView* view) {
  // Disconnects the decide-policy and create handlers, whose data is this.
  g_signal_handlers_disconnect_by_data(view, this);
  // The message handler's data is a MessageContext, not this, so it is matched by function
  // instead; disconnecting it also frees that context through its destroy notify.
  g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(view), G_SIGNAL_MATCH_FUNC, 0, 0,
                                       nullptr, reinterpret_cast<gpointer>(&GtkPages::on_message), nullptr);
}

bool GtkPages::own_page(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(scheme_ + "://");
}

void GtkPages::deliver_event(WebKitWebView* view, const std::string& event_json) {
  // Pages of other origins never receive events.
  if (!own_page(view)) return;
  // The event travels as an argument, never spliced into the script's text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The JSON text goes in as the string argument 'e'. A page without window.__HOST__ ignores the
  // call.
  g_variant_dict_insert(&args, "e", "s", event_json.c_str());
  // No completion callback is given, so a failed delivery goes unreported.
  webkit_web_view_call_async_javascript_function(view, "if (window.__HOST__) window.__HOST__.__deliver(JSON.parse(e));",
                                                 -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkPages::evaluate(WebKitWebView* view, const std::string& script, std::function<void(Result<Json>)> done) {
  // The C completion receives only a pointer, so the callback moves to the heap. The lambda takes
  // it back into a unique_ptr, which frees it on every path.
  auto* callback = new std::function<void(Result<Json>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<Json>)>> cb(static_cast<std::function<void(Result<Json>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // The error reports WebKit's message, or 'script failed' when there is none.
          std::string text = error ? error->message : "script failed";
          if (error) g_error_free(error);
          return (*cb)(fail(text));
        }
        Json out;
        // An undefined result, such as a body without a return, leaves out default-constructed.
        // Any other value goes through JSON text, which is 'null' when jsc_value_to_json returns
        // none. A failed parse is ignored, and done receives whatever out holds.
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          (void)read_json_value(text ? text : "null", out);
          g_free(text);
        }
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

gboolean GtkPages::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  GtkPages* self = ctx->pages;
  // Only a string message is read; any other value becomes an empty message.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  // The reply may come later, from the main loop: keep it and its context until then.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The window label, and whether the view still shows an own page, travel with the message so the
  // callee can tell the two kinds of page apart. The reply lambda sends answer back as a JS string
  // and drops both references taken above, so it is meant to run exactly once.
  self->callbacks_->page_message(ctx->label, ctx->view && self->own_page(ctx->view), message,
                                 [reply, js](std::string answer) {
                                   JSCValue* result = jsc_value_new_string(js, answer.c_str());
                                   webkit_script_message_reply_return_value(reply, result);
                                   g_object_unref(result);
                                   webkit_script_message_reply_unref(reply);
                                   g_object_unref(js);
                                 });
  // TRUE tells WebKit that this handler answers the message, possibly later through the lambda.
  return TRUE;
}

void GtkPages::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // The handler was registered without data, so it reaches the running object through current_;
  // when there is none, every request gets not found.
  GtkPages* self = current_;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as '/'.
  auto asset = self ? self->callbacks_->serve(path ? path : "/") : std::nullopt;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body, so the stream does not depend on asset after this call.
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* input = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(input, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  // Pages without a charset would be read as Latin-1.
  const std::string type =
      asset->mime_type.starts_with("text/") ? asset->mime_type + "; charset=utf-8" : asset->mime_type;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Frames of the pages may show only the application's own pages: a link aimed at a frame is
  // not the window's navigation and must not reach the browser hand-over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", "frame-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has been finished with the response, so the local references are released.
  g_object_unref(response);
  g_object_unref(input);
}

gboolean GtkPages::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkPages*>(data);
  // Any other decision type, such as a response, falls back to WebKit's default, which FALSE
  // leaves in place.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // The windows stay on the application's own pages; web addresses go to the default browser.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(self->scheme_ + "://")) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only a user's click opens a browser: a script's navigation or a frame's source does not.
  // Frames cannot be navigated to web addresses at all (the pages' frame-src policy), so what
  // arrives here with a gesture is the window's own navigation or a new window.
  if (!webkit_navigation_action_is_user_gesture(action)) return TRUE;
  const std::string lower = ascii_lower(target.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) self->callbacks_->open_external(target);
  // TRUE marks the decision as handled here, where it was ignored.
  return TRUE;
}

}  // namespace platform::gui
