/*
 * Shows the page in a GTK window with a WebKit view and answers its file-dialog calls with native
 * dialogs. run_window sets everything up and blocks in the GTK main loop; the rest happens in
 * callbacks on that thread, which share one App on its stack. A bridge call goes from
 * on_bridge_message through a dialog to on_dialog_response, which sends the path back to the page.
 * Size changes are saved after a short delay and once more at the end. The test switches start
 * from the first finished page load and end by destroying the window.
 */
#include "engine/gui_app/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/gui_app/file_dialog_api.h"
#include "engine/gui_app/launcher.h"
#include "engine/gui_app/window_state.h"
#include "engine/i18n/dictionary.h"
#include "engine/logging.h"
#include "engine/server/error_translation.h"
#include "engine/util/json.h"

namespace engine::gui_app {

namespace {

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("gui_app");
  return l;
}

// One step of the --test-browse run: the operation, and what the page showed before it.
struct BrowseStep {
  std::size_t index = 0;
  std::optional<std::string> field_before;  // known once the page's button was pressed
  bool answered = false;                    // the dialog has given its answer
};

// The callbacks get this as a raw pointer, so it must outlive every signal, timer and script call
// started with it.
struct App {
  const WindowOptions* options = nullptr;
  // The size to remember: the last one while not maximized, and whether it is maximized; what
  // the state file holds, and the pending save after a resize.
  WindowState state;
  // Compared with the current state before writing, so an unchanged size costs no write. After
  // loading, only a successful save updates it, so a failed save is tried again the next time.
  WindowState saved;
  std::filesystem::path state_file;
  // 0 while no save is pending. A non-zero id must be removed before App goes away.
  guint save_timer = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set when a dialog is shown and cleared by its answer; a bridge call in between gets null.
  bool dialog_open = false;
  // Keeps a reload of the page from starting a test run a second time.
  bool loaded_once = false;
  // Stays 0 in normal use. Test runs set 3 for a failed script or an unexpected text, 4 for a page
  // that does not load and 5 for a failed screenshot.
  int exit_code = 0;
  // Where the next dialog starts: the folder of the last answer, at first the home folder.
  std::string last_folder;
  BrowseStep step;
};

// A bridge call waiting for its dialog.
struct PendingReply {
  // Allocated when the dialog is shown and freed by on_dialog_response. It holds one reference
  // each to the reply and the context; the operation points into the static table and is not
  // owned.
  App* app = nullptr;
  const FileDialogOperation* op = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

// The page's Browse buttons and the fields they fill, by bridge operation. browse_output has no
// button on the page.
struct PageControl {
  // The button and the field are element ids of the page, looked up by the test scripts, so an id
  // renamed there must be renamed here too.
  const char* op;
  const char* button;
  const char* field;
};
constexpr PageControl PAGE_CONTROLS[] = {
    {"browse_schematic", "browseSchematicBtn", "schematic"},
    {"browse_bom", "browseBomBtn", "bom"},
    {"browse_folder", "browseOutputBtn", "output"},
    {"browse_lint_file", "browseLintBtn", "lintFile"},
};

// nullptr means that the operation has no button, and the test run then calls its bridge function
// directly.
const PageControl* page_control(const std::string& op) {
  for (const auto& c : PAGE_CONTROLS)
    if (op == c.op) return &c;
  return nullptr;
}

// Flushed line by line, because a driver reads these lines while the window is still open and a
// pipe would hold them back in the buffer.
void test_print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// JSON quoting keeps a text with quotes or line breaks on one output line and tells an empty text
// ("") from none (null).
std::string quoted(const std::optional<std::string>& text) { return text ? json(*text).dump() : "null"; }

void on_browse_field_settled(GObject* source, GAsyncResult* result, gpointer data);
void show_notice(App* app, const std::string& message);
void browse_answered(App* app, const FileDialogOperation& op, const std::optional<std::string>& path);

// An empty path goes out as null too, which is how an empty test answer passes for a cancelled
// dialog. Only the value made here is released; the reply and the context stay with the caller.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::optional<std::string>& path) {
  JSCValue* value = path && !path->empty() ? jsc_value_new_string(context, path->c_str()) : jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool is_own_uri(const App& app, const std::string& uri) {
  return uri == app.options->origin || starts_with(uri, app.options->origin + "/");
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of what on_bridge_message allocated. It lives to the end of this
  // function, so the operation can still be read in the last line.
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  App* app = pending->app;
  // Stays empty for a cancelled dialog and for a name that is not UTF-8; the page gets null for
  // both, and the second also brings up a notice.
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = path_for_page(file);
      if (!path) {
        log().warning("The chosen file name is not UTF-8 text and cannot be used; choose another");
        show_notice(app, i18n::t("error.path_not_utf8", server::get_ui_locale()));
      }
      g_free(file);
    }
  }
  if (path) {
    // A chosen folder is itself the next starting place, a file gives its parent:
    // "/data/boards/bom.csv" leaves "/data/boards".
    if (pending->op->kind == DialogKind::ChooseFolder) {
      app->last_folder = *path;
    } else {
      gchar* dir = g_path_get_dirname(path->c_str());
      app->last_folder = dir;
      g_free(dir);
    }
  }
  // Sent after a cancelled dialog as well, because the page's Promise settles through this reply.
  send_reply(pending->reply, pending->context, path);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  app->dialog_open = false;
  g_object_unref(dialog);
  // Comes after dialog_open is cleared, so the dialog of the next test step is not turned away.
  if (!app->options->test_browse.empty()) browse_answered(app, *pending->op, path);
}

GtkFileChooserAction chooser_action(DialogKind kind) {
  switch (kind) {
    case DialogKind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::ChooseFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::OpenFile:
      break;
  }
  // OpenFile leaves the switch without a return of its own and ends here.
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The toolkit's own words for the buttons, in the user's language (its catalogue has them).
constexpr const char* TOOLKIT_DOMAIN = "gtk30";

// The underscore marks the keyboard mnemonic and is part of the catalogue's key, so it must stay.
// Without a translation g_dgettext gives the key back. The text is not the caller's to free.
const char* accept_label(DialogKind kind) {
  switch (kind) {
    case DialogKind::SaveFile:
      return g_dgettext(TOOLKIT_DOMAIN, "_Save");
    case DialogKind::ChooseFolder:
      return g_dgettext(TOOLKIT_DOMAIN, "_Select");
    case DialogKind::OpenFile:
      break;
  }
  return g_dgettext(TOOLKIT_DOMAIN, "_Open");
}

const char* cancel_label() { return g_dgettext(TOOLKIT_DOMAIN, "_Cancel"); }

// The folder a dialog opens in: the last answer's, or home when that has gone. Without one the
// toolkit shows its "Recent" list, or the working directory, which for a launcher is anywhere.
void set_start_folder(App& app, GtkFileChooser* chooser) {
  if (!app.last_folder.empty() && g_file_test(app.last_folder.c_str(), G_FILE_TEST_IS_DIR) &&
      gtk_file_chooser_set_current_folder(chooser, app.last_folder.c_str()))
    return;
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

// Unknown names, test answers and calls during an open dialog are answered at once; otherwise the
// reply is kept and sent from on_dialog_response. TRUE tells WebKit that the message is taken care
// of, also when the answer comes later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  App* app = static_cast<App*>(data);
  std::string name;
  // A message that is no text leaves the name empty, which matches no operation and ends in the
  // error reply below.
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    name = text;
    g_free(text);
  }
  const FileDialogOperation* op = find_dialog_operation(name);
  if (op == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "Unknown FileDialogApi operation");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  if (app->options->test_dialog_answer) {
    log().info("Bridge call " + name + " answered by the test switch");
    send_reply(reply, context, app->options->test_dialog_answer);
    return TRUE;
  }
  if (app->dialog_open) {
    // One dialog at a time on the one window; a second call gives nothing.
    send_reply(reply, context, std::nullopt);
    return TRUE;
  }

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      op->title.c_str(), GTK_WINDOW(app->window), chooser_action(op->kind), accept_label(op->kind), cancel_label());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Restricts the choice to files with a local path, as the page gets a path and not a URI.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkFileFilter* first_filter = nullptr;
  for (const FileFilter& f : op->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    for (const std::string& pattern : f.patterns)
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(pattern).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is freed here.
    gtk_file_chooser_add_filter(chooser, filter);
    if (first_filter == nullptr) first_filter = filter;
  }
  // The filter listed first is preselected, for example the schematic files and not "All files". A
  // folder operation has no filters, and the call is left out.
  if (first_filter != nullptr) gtk_file_chooser_set_filter(chooser, first_filter);
  set_start_folder(*app, chooser);
  if (op->kind == DialogKind::SaveFile) {
    // The dialog itself asks before it gives back the name of an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!op->proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, op->proposed_name.c_str());
  }
  // The signal only lends the reply and the context for this call. The dialog is answered later,
  // so each gets a reference of its own, dropped in on_dialog_response.
  auto* pending = new PendingReply{app, op, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  app->dialog_open = true;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (!app->options->test_browse.empty()) test_print("dialog shown: " + op->name);
  return TRUE;
}

// The window shows our own pages only: anything else opens in the default browser, so no other
// site ever runs where the bridge is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // For other decisions, such as those about a response, FALSE leaves WebKit to its default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  App* app = static_cast<App*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw != nullptr ? raw : "";
  // Only navigation inside this view is let through. A request for a new window is refused even
  // for the page's own address, since the application has just the one window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_uri(*app, uri) || uri == "about:blank"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only web addresses reached by a user's click or key press go to the browser. Other schemes,
  // and navigation that a script starts by itself, are dropped.
  if ((starts_with(uri, "http://") || starts_with(uri, "https://")) &&
      webkit_navigation_action_is_user_gesture(action)) {
    log().info("Opening in the default browser: " + uri);
    open_in_default_browser(uri);
  }
  return TRUE;
}

gboolean quit_after_screenshot(gpointer data) {
  App* app = static_cast<App*>(data);
  const std::string& file = app->options->test_screenshot;
  GdkWindow* gdk_window = gtk_widget_get_window(app->window);
  GdkPixbuf* shot = nullptr;
  // A widget has a GdkWindow only once it is realized; without one the shot stays null and counts
  // as a failure.
  if (gdk_window != nullptr)
    shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                      gdk_window_get_height(gdk_window));
  if (shot != nullptr) {
    GError* error = nullptr;
    if (!gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr)) {
      log().error(std::string("Screenshot failed: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      app->exit_code = 5;
    } else {
      log().info("Screenshot saved: " + file);
    }
    g_object_unref(shot);
  } else {
    log().error("Screenshot failed: the window has no contents");
    app->exit_code = 5;
  }
  // Ends the run after success and failure alike: the window's "destroy" signal stops the main
  // loop.
  gtk_widget_destroy(app->window);
  return G_SOURCE_REMOVE;
}

// The script gives the field's new text, an empty text when nothing changed within 100 waits of 50
// ms (5 seconds), or 'no bridge'.
void on_test_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  App* app = static_cast<App*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string answered;
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      answered = text;
      g_free(text);
    }
    g_object_unref(value);
  } else {
    log().error(std::string("Bridge check failed: ") + (error ? error->message : "unknown"));
  }
  if (error) g_error_free(error);
  std::printf("bridge answered: %s\n", answered.c_str());
  std::fflush(stdout);
  // Without an answer switch the empty text is expected, the same as after a cancelled dialog.
  if (answered != app->options->test_dialog_answer.value_or("")) app->exit_code = 3;
  if (!app->options->test_screenshot.empty()) {
    // Let the filled field reach the screen before it is captured.
    g_timeout_add(600, quit_after_screenshot, app);
  } else {
    gtk_widget_destroy(app->window);
  }
}

// Presses the schematic "Browse..." button the way a user would and waits for the bridge's path.
constexpr const char* TEST_BRIDGE_SCRIPT = R"JS(
const field = document.getElementById('schematic');
const before = field.value;
document.getElementById('browseSchematicBtn').click();
for (let i = 0; i < 100; i++) {
  await new Promise((resolve) => setTimeout(resolve, 50));
  if (field.value !== before) return field.value;
}
return typeof window.FileDialogApi === 'object' ? '' : 'no bridge';
)JS";

// --test-browse: each operation in turn through the page, answered in the real dialog by whoever
// drives the display. Lines on standard output tell that driver what happens.
constexpr const char* TEST_PRESS_SCRIPT = R"JS(
const before = document.getElementById(field).value;
document.getElementById(button).click();
return before;
)JS";

// Waits (bounded) for the answer to reach the field; a cancelled dialog leaves it as it was.
constexpr const char* TEST_SETTLE_SCRIPT = R"JS(
const element = document.getElementById(field);
for (let i = 0; i < 15 && element.value === before; i++)
  await new Promise((resolve) => setTimeout(resolve, 100));
return element.value;
)JS";

// For an operation without a button. WebKit runs the text as the body of an async function with op
// as its argument, so await and return work at the top level.
constexpr const char* TEST_CALL_SCRIPT = R"JS(
const path = await window.FileDialogApi[op]();
return path === null ? null : String(path);
)JS";

// Builds the dictionary whose keys become the script's variables. Handing values over this way,
// not pasted into the script, keeps a quote in a path from being read as code. The strings must be
// UTF-8, as GVariant demands. The result is a floating reference meant to be passed straight to
// one script call.
GVariant* js_arguments(std::initializer_list<std::pair<const char*, std::string>> args) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : args)
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&builder);
}

// The text result of a finished script call; nullopt for null, and for a failure (logged).
std::optional<std::string> js_result(GObject* source, GAsyncResult* result, bool& failed) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Needed beside the returned text: a script that returned null and one that broke both give
  // nullopt, but only the broken one gives no value object.
  failed = value == nullptr;
  std::optional<std::string> text;
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      gchar* t = jsc_value_to_string(value);
      text = t;
      g_free(t);
    }
    g_object_unref(value);
  } else {
    log().error(std::string("Test script failed: ") + (error ? error->message : "unknown"));
  }
  if (error) g_error_free(error);
  return text;
}

void start_browse_step(App* app);

void finish_browse_step(App* app) {
  // Both marks of the old step are cleared before the next one starts; a leftover answer would
  // have the new field checked before its dialog was answered.
  ++app->step.index;
  app->step.field_before.reset();
  app->step.answered = false;
  start_browse_step(app);
}

void fail_browse(App* app) {
  app->exit_code = 3;
  gtk_widget_destroy(app->window);
}

// A button step waits for two things, the press script handing back the field's old text and the
// dialog's answer, which may come in either order. Each calls this function, and the second one
// finds both marks set and starts the settle script.
void check_field_when_ready(App* app) {
  const std::string& op = app->options->test_browse[app->step.index];
  const PageControl* control = page_control(op);
  // An operation without a button has no field to check and leaves here; on_browse_called ends its
  // step.
  if (control == nullptr || !app->step.answered || !app->step.field_before) return;
  webkit_web_view_call_async_javascript_function(
      app->view, TEST_SETTLE_SCRIPT, -1, js_arguments({{"field", control->field}, {"before", *app->step.field_before}}),
      nullptr, nullptr, nullptr, on_browse_field_settled, app);
}

void on_browse_field_settled(GObject* source, GAsyncResult* result, gpointer data) {
  App* app = static_cast<App*>(data);
  bool failed = false;
  std::optional<std::string> value = js_result(source, result, failed);
  if (failed) return fail_browse(app);
  // The settle script gives up after 15 waits of 100 ms, so after a cancelled dialog the old text
  // is printed here and the run goes on.
  test_print("page " + app->options->test_browse[app->step.index] + ": " + quoted(value));
  finish_browse_step(app);
}

void on_browse_pressed(GObject* source, GAsyncResult* result, gpointer data) {
  App* app = static_cast<App*>(data);
  bool failed = false;
  std::optional<std::string> before = js_result(source, result, failed);
  if (failed) return fail_browse(app);
  // An empty field must still set the mark, because its being set is what says that the press is
  // done.
  app->step.field_before = before.value_or("");
  check_field_when_ready(app);
}

// The script's result comes only after the dialog's answer, so this one callback ends the step
// without the two marks.
void on_browse_called(GObject* source, GAsyncResult* result, gpointer data) {
  App* app = static_cast<App*>(data);
  bool failed = false;
  std::optional<std::string> path = js_result(source, result, failed);
  if (failed) return fail_browse(app);
  test_print("page " + app->options->test_browse[app->step.index] + ": " + quoted(path));
  finish_browse_step(app);
}

void browse_answered(App* app, const FileDialogOperation& op, const std::optional<std::string>& path) {
  test_print("bridge " + op.name + " answered: " + quoted(path));
  // Past the last step there is no operation left, and check_field_when_ready would read beyond
  // the list.
  if (app->step.index >= app->options->test_browse.size()) return;
  app->step.answered = true;
  check_field_when_ready(app);
}

// Runs one operation and returns; the next one starts only from finish_browse_step, when the
// page's result for this one is in. The dialogs therefore never overlap.
void start_browse_step(App* app) {
  const auto& ops = app->options->test_browse;
  if (app->step.index >= ops.size()) {
    test_print("test browse done");
    gtk_widget_destroy(app->window);
    return;
  }
  const std::string& op = ops[app->step.index];
  if (const PageControl* control = page_control(op)) {
    webkit_web_view_call_async_javascript_function(
        app->view, TEST_PRESS_SCRIPT, -1, js_arguments({{"button", control->button}, {"field", control->field}}),
        nullptr, nullptr, nullptr, on_browse_pressed, app);
  } else {
    webkit_web_view_call_async_javascript_function(app->view, TEST_CALL_SCRIPT, -1, js_arguments({{"op", op}}), nullptr,
                                                   nullptr, nullptr, on_browse_called, app);
  }
}

// Messages of the window itself (and a page's alert()) are shown inside the page, where the
// user is looking, not in a separate dialog titled with the page's address. The text goes in as
// text, never as markup.
constexpr const char* NOTICE_SCRIPT = R"JS(
let box = document.getElementById('fw-window-notice');
if (!box) {
  box = document.createElement('div');
  box.id = 'fw-window-notice';
  box.setAttribute('role', 'alert');
  box.setAttribute('aria-live', 'assertive');
  box.style.cssText = 'position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;' +
    'max-width:min(640px,90vw);padding:10px 40px 10px 14px;border-radius:6px;background:#fdecea;' +
    'color:#611a15;border:1px solid #d9534f;box-shadow:0 2px 8px rgba(0,0,0,.25);font:14px/1.4 system-ui,sans-serif;' +
    'white-space:pre-wrap';
  const text = document.createElement('span');
  text.className = 'fw-window-notice-text';
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = '×';
  close.setAttribute('aria-label', 'Close');
  close.style.cssText = 'position:absolute;top:4px;right:6px;border:0;background:none;font-size:18px;' +
    'color:inherit;cursor:pointer';
  close.addEventListener('click', () => box.remove());
  box.append(text, close);
  document.body.appendChild(box);
}
box.querySelector('.fw-window-notice-text').textContent = message;
return box.querySelector('.fw-window-notice-text').textContent;
)JS";

void on_notice_shown(GObject* source, GAsyncResult* result, gpointer data) {
  App* app = static_cast<App*>(data);
  bool failed = false;
  std::optional<std::string> shown = js_result(source, result, failed);
  // In normal use nothing more is needed; a failure has been logged by js_result. In the alert
  // test the text read back from the page must equal the one given on the command line.
  if (!app->options->test_alert) return;
  test_print("notice shown: " + quoted(shown));
  if (failed || shown != app->options->test_alert) app->exit_code = 3;
  if (!app->options->test_screenshot.empty())
    g_timeout_add(1500, quit_after_screenshot, app);  // the notice is painted a little later than a field
  else
    gtk_widget_destroy(app->window);
}

// Returns before the notice is on the page. The script finds its box by id, so a second message
// replaces the text of a box still open instead of adding another.
void show_notice(App* app, const std::string& message) {
  webkit_web_view_call_async_javascript_function(app->view, NOTICE_SCRIPT, -1, js_arguments({{"message", message}}),
                                                 nullptr, nullptr, nullptr, on_notice_shown, app);
}

// alert() shows its text in the page; confirm() and prompt() keep the toolkit's dialog, since
// the page waits for their answer.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // FALSE hands the dialog to WebKit. An alert needs no answer, so TRUE after starting the notice
  // is enough and the page can go on.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  show_notice(static_cast<App*>(data), webkit_script_dialog_get_message(dialog));
  return TRUE;
}

constexpr const char* TEST_ALERT_SCRIPT = R"JS(
window.alert(text);
return true;
)JS";

// Success does not end the run here: alert() leads through on_script_dialog to the notice, and
// on_notice_shown checks the text and closes the window.
void on_test_alert_done(GObject* source, GAsyncResult* result, gpointer data) {
  bool failed = false;
  js_result(source, result, failed);
  if (failed) fail_browse(static_cast<App*>(data));
}

// Ctrl+Q closes the window as the close button does.
gboolean on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  App* app = static_cast<App*>(data);
  log().info("Ctrl+Q pressed");
  gtk_widget_destroy(app->window);
  return TRUE;
}

void save_state(App* app) {
  if (app->state == app->saved) return;
  if (save_window_state(app->state_file, app->state))
    app->saved = app->state;
  else
    log().warning("Could not remember the window size in " + app->state_file.string());
}

gboolean on_save_timer(gpointer data) {
  App* app = static_cast<App*>(data);
  // The source ends with this call, so its id is forgotten first; run_window would otherwise try
  // to remove a timer that no longer exists.
  app->save_timer = 0;
  save_state(app);
  return G_SOURCE_REMOVE;
}

// Saved a moment after the user stops resizing too, not only on closing: a process ended from
// outside (a second copy taking over, the session logging out) keeps its size as well.
void save_state_soon(App* app) {
  // A running timer is not started afresh, so a long resize is written about every 500 ms, each
  // time with the size of that moment. An event after a save starts a new timer, and the final
  // size is not lost.
  if (app->save_timer == 0) app->save_timer = g_timeout_add(500, on_save_timer, app);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  App* app = static_cast<App*>(data);
  // While maximized the earlier size is kept, so there is one to return to. This is the size
  // without the window manager's frame, the same measure that gtk_window_set_default_size takes at
  // the next start.
  if (!app->state.maximized) gtk_window_get_size(GTK_WINDOW(widget), &app->state.width, &app->state.height);
  save_state_soon(app);
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  App* app = static_cast<App*>(data);
  // Focus and other state changes arrive here too. The flag is read anew each time, and save_state
  // writes nothing when it has not changed.
  app->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  save_state_soon(app);
  return FALSE;
}

// The largest window that fits the screen the window opens on, so that a size remembered from a
// larger screen still shows the window's edges.
std::pair<int, int> largest_size() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // A display need not name a primary monitor, as under Wayland; the first one then serves
  // instead.
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  // With no monitor to measure, the limit is set so high that a remembered size is in practice not
  // cut.
  if (monitor == nullptr) return {10000, 10000};
  GdkRectangle area{};
  // The work area leaves out panels and docks, so the window's edges do not end up behind them.
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return {10000, 10000};
  return {area.width, area.height};
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  App* app = static_cast<App*>(data);
  if (event != WEBKIT_LOAD_FINISHED || app->loaded_once) return;
  app->loaded_once = true;
  std::string shown = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  log().info("Page loaded: " + shown.substr(0, shown.find('?')));  // the query holds the access token
  // One test mode runs per start, in this order; with several switches given, only the first of
  // them counts.
  if (app->options->test_exit_after_load)
    webkit_web_view_call_async_javascript_function(view, TEST_BRIDGE_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_test_script_done, app);
  else if (!app->options->test_browse.empty())
    start_browse_step(app);
  else if (app->options->test_alert)
    webkit_web_view_call_async_javascript_function(view, TEST_ALERT_SCRIPT, -1,
                                                   js_arguments({{"text", *app->options->test_alert}}), nullptr,
                                                   nullptr, nullptr, on_test_alert_done, app);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  App* app = static_cast<App*>(data);
  std::string shown = uri ? uri : "";
  log().error("Failed to load " + shown.substr(0, shown.find('?')) + ": " + (error ? error->message : "unknown"));
  // In normal use the window stays open, and FALSE below lets WebKit show its own error page. A
  // test run ends here, as its scripts need the page's elements.
  if (app->options->test_exit_after_load || !app->options->test_browse.empty() || app->options->test_alert) {
    app->exit_code = 4;
    gtk_widget_destroy(app->window);
  }
  return FALSE;
}

}  // namespace

// Keeps gtk_init_check from setting every locale category itself, so it must run first. Only
// characters and messages follow the environment; numbers stay in the C locale, and 1.5 is written
// with a point throughout the process, whatever the user's language.
void init_toolkit_locale() {
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
}

WindowResult run_window(const WindowOptions& options) {
  // gtk_init would end the process without a display; this variant returns, and the launcher can
  // turn to the browser.
  if (!gtk_init_check(nullptr, nullptr)) return {WindowOutcome::Unavailable, "no display to open a window on", 0};

  App app;
  app.options = &options;
  app.last_folder = g_get_home_dir();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Registered before the page loads, because the injected script gives up when it does not find
  // the handler.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr)) {
    g_object_unref(content);
    return {WindowOutcome::Failed, "cannot register the FileDialogApi bridge", 0};
  }
  // The handler's name is the signal's detail, so the callback gets only the messages sent to this
  // handler.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_bridge_message), &app);
  // WebKit's URL patterns carry no port, so the script itself checks the whole origin.
  std::string script = bridge_script(BRIDGE_HANDLER, options.origin);
  // Only the top frame gets the script, so a page inside a frame has no bridge object of its own.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* view_widget = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);  // the view holds it now
  if (view_widget == nullptr) return {WindowOutcome::Failed, "cannot create the web view", 0};
  app.view = WEBKIT_WEB_VIEW(view_widget);

  app.state_file = window_state_file();
  auto [max_width, max_height] = largest_size();
  app.state = load_window_state(app.state_file, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT, max_width, max_height);
  // The loaded state counts as saved, so a run without any change writes no file.
  app.saved = app.state;

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), WINDOW_TITLE);
  gtk_window_set_resizable(GTK_WINDOW(app.window), TRUE);
  // Set for a maximized window as well, as the size it goes back to when restored.
  gtk_window_set_default_size(GTK_WINDOW(app.window), app.state.width, app.state.height);
  if (app.state.maximized) gtk_window_maximize(GTK_WINDOW(app.window));
  GdkGeometry geometry{};
  geometry.min_width = WINDOW_MIN_WIDTH;
  geometry.min_height = WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(app.window), view_widget);

  // The handlers are connected before the page is loaded and the window shown, so the first
  // navigation and the first size events already reach them.
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(app.view, "load-failed", G_CALLBACK(on_load_failed), &app);
  g_signal_connect(app.view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
  g_signal_connect(app.window, "configure-event", G_CALLBACK(on_configure), &app);
  g_signal_connect(app.window, "window-state-event", G_CALLBACK(on_window_state), &app);
  // The one way out of gtk_main below: the close button, Ctrl+Q and the test runs all end in this
  // signal.
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The window's accelerators come before the page's key handling, so Ctrl+Q also works while
  // a text field has the focus.
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_accel), &app, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(app.window), accelerators);
  // The window keeps its own reference to the group.
  g_object_unref(accelerators);

  webkit_web_view_load_uri(app.view, options.url.c_str());
  gtk_widget_show_all(app.window);
  // Blocks until the window is destroyed. Afterwards app.window and app.view point to widgets that
  // are gone, and only App's plain data may be used.
  gtk_main();
  // A pending timer holds a pointer to App, which ends with this function; the save that follows
  // makes up for the one it would have done.
  if (app.save_timer != 0) g_source_remove(app.save_timer);
  save_state(&app);
  return {WindowOutcome::Closed, "", app.exit_code};
}

}  // namespace engine::gui_app
