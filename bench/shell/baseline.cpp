// The baseline of the shell benchmark: the least a WebKitGTK program needs to show the front end.
// It reads every file of the front-end folder into memory, serves them under its own secure
// scheme, and answers each script message "echo" by evaluating the reply in the page. It allows
// WebDriver automation so that the benchmark starts and reads it exactly as it does the shell.
//
//   lornavi_bench_baseline <front-end folder> [<reply>]
//
// A message is a 32-character lead followed by the JSON text {"id":<n>,...}; the answer is the
// script window.__ECHOING__.__reply(<n>, true, <reply>), <reply> being a JSON text (default null).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> files;  // "/index.html" -> bytes
WebKitWebView* view = nullptr;
// Set from the second command-line argument when given; it is pasted into the reply script
// unchanged, so it must be a valid JavaScript expression such as a JSON text.
const char* reply_value = "null";
constexpr std::size_t kLeadSize = 32;

// Picks the type from the text after the last dot of the whole path. "/js/app.js" gives
// text/javascript, while a path with no known ending, or with a dot only in a folder name such as
// "/v1.2/readme", gives application/octet-stream.
std::string mime_of(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},    {".js", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".webp", "image/webp"},   {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain"}};
  auto dot = path.rfind('.');
  if (dot != std::string::npos) {
    auto it = kTypes.find(path.substr(dot));
    if (it != kTypes.end())
      return it->second;
  }
  return "application/octet-stream";
}

// A path not in the table gets the index page, so a route typed into the address still loads the
// front end. Only a folder without index.html ends in a not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/")
    path = "/index.html";
  auto it = files.find(path);
  if (it == files.end())
    it = files.find("/index.html");
  if (it == files.end()) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes borrow the map's storage without copying. This works because main fills the map
  // before the main loop and nothing changes it afterwards.
  GBytes* bytes = g_bytes_new_static(it->second.data(), it->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // The type comes from the entry actually served, so the index fallback is sent as text/html.
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                   mime_of(it->first).c_str());
  g_object_unref(stream);
}

// Messages of 32 characters or fewer, or with no "id": after the lead, get no reply. For a lead
// followed by {"id":7,"op":"x"} and the default reply, the page runs window.__ECHOING__.__reply(7,
// true, null).
void echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  const std::size_t size = std::strlen(text);
  const char* id = size > kLeadSize ? std::strstr(text + kLeadSize, "\"id\":") : nullptr;
  if (id == nullptr) {
    g_free(text);
    return;
  }
  std::string script = "window.__ECHOING__.__reply(";
  // Skips the five characters of "id": and reads the decimal number after them; text that is not a
  // number gives 0.
  script += std::to_string(std::strtoull(id + 5, nullptr, 10));
  script += ", true, ";
  script += reply_value;
  script += ")";
  g_free(text);
  // No callback is passed, so the result and any script error are ignored.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Every automation session drives the one existing view instead of getting a new one.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) {
  return view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <front-end folder>\n", argv[0]);
    return 64;
  }
  const std::filesystem::path root = argv[1];
  if (argc > 2)
    reply_value = argv[2];
  // With an error code the walk does not throw on the root. A missing or unreadable folder leaves
  // the table empty, and the program then exits with 1 below.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // Keys are relative to the folder and use forward slashes, so <folder>/js/app.js becomes
    // "/js/app.js".
    files["/" + std::filesystem::relative(entry.path(), root).generic_string()] = ss.str();
  }
  if (files.empty()) {
    std::fprintf(stderr, "no files under %s\n", argv[1]);
    return 1;
  }
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  // Automation is allowed here, and the view is created as controlled by automation, so WebDriver
  // sessions can attach to it.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::echo", G_CALLBACK(echo), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "echo");
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", ucm, "is-controlled-by-automation",
                                      TRUE, nullptr));
  g_object_unref(ucm);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The front end opens on its /showcase route, given in the fragment.
  webkit_web_view_load_uri(view, "bench://localhost/index.html#/showcase");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
