// The desktop platform on GTK 3 and WebKitGTK: one window holding the menu
// bar above the web view, GTK's main loop as the event loop, a GTK file
// chooser as the save panel, and WebKitGTK's download signals forwarded to
// the export download bridge. Ctrl stands in for the macOS command key.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop_platform.h"
#include "shell/export_download_delegate.h"
#include "shell/native_shell.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

constexpr const char* DELEGATE_KEY = "threadmere-export-delegate";
constexpr const char* FAILED_KEY = "threadmere-download-failed";
constexpr const char* ACTION_KEY = "threadmere-action";
constexpr guint INTERRUPT_POLL_MS = 200;
constexpr gint CHOOSE_FOLDER_RESPONSE = 1;

// One reference to a GObject, dropped with the holder.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Owns a widget that no container holds yet: its floating reference is sunk
// into ours, so it is freed whether or not it is ever packed.
GObjectRef<GtkWidget> sink_widget(GtkWidget* widget) {
  g_object_ref_sink(widget);
  return GObjectRef<GtkWidget>(widget);
}

// A top-level window belongs to GTK until it is destroyed.
struct WidgetDestroyer {
  void operator()(GtkWidget* widget) const noexcept { gtk_widget_destroy(widget); }
};
using ToplevelWidget = std::unique_ptr<GtkWidget, WidgetDestroyer>;

// A WebKitDownload seen through the platform-free interface. Stateless: the
// delegate and the failure mark live on the download object itself.
class GtkDownload final : public Download {
 public:
  explicit GtkDownload(WebKitDownload* download) : download_(download) {}
  std::uintptr_t hash() const override { return reinterpret_cast<std::uintptr_t>(download_); }
  void set_delegate(ExportDownloadDelegate& delegate) override {
    g_object_set_data(G_OBJECT(download_), DELEGATE_KEY, &delegate);
    g_signal_connect(download_, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download_, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download_, "finished", G_CALLBACK(on_finished), nullptr);
  }

 private:
  static ExportDownloadDelegate* delegate_of(WebKitDownload* download) {
    return static_cast<ExportDownloadDelegate*>(g_object_get_data(G_OBJECT(download), DELEGATE_KEY));
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    GtkDownload self(download);
    std::optional<std::string> name;
    if (suggested != nullptr) name = suggested;
    delegate_of(download)->decide_destination(self, name, [download](const std::optional<std::filesystem::path>& path) {
      if (!path) {
        webkit_download_cancel(download);
        return;
      }
      g_autofree gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
      if (uri == nullptr) {
        webkit_download_cancel(download);
        return;
      }
      webkit_download_set_destination(download, uri);
    });
    return TRUE;
  }

  static void on_failed(WebKitDownload* download, GError*, gpointer) {
    // WebKitGTK follows every failure with "finished"; only the failure counts.
    g_object_set_data(G_OBJECT(download), FAILED_KEY, GINT_TO_POINTER(1));
    GtkDownload self(download);
    delegate_of(download)->download_did_fail(self);
  }

  static void on_finished(WebKitDownload* download, gpointer) {
    if (g_object_get_data(G_OBJECT(download), FAILED_KEY) != nullptr) return;
    GtkDownload self(download);
    delegate_of(download)->download_did_finish(self);
  }

  WebKitDownload* download_;
};

// Holds its own reference to the web view widget, so the widget outlives
// neither this object nor, once packed, the window that shows it.
class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(const WebViewSpec& spec) {
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, spec.javascript_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, spec.javascript_can_open_windows_automatically);
    widget_ = sink_widget(webkit_web_view_new_with_settings(settings));
    gtk_widget_set_size_request(widget_.get(), 1, 1);
  }
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // The handlers point at this object; none may run after it is gone.
  ~GtkWebView() override {
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  }

  GtkWidget* widget() const { return widget_.get(); }
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(widget_.get()); }

  void set_allows_back_forward_navigation_gestures(bool allowed) override {
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view()), allowed);
  }

  void set_navigation_delegate(ExportDownloadDelegate& delegate) override {
    delegate_ = &delegate;
    g_signal_connect(view(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Downloads are announced by the context, which every web view shares.
    context_.reset(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view()))));
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
  }

  void load_url(const std::string& url) override { webkit_web_view_load_uri(view(), url.c_str()); }

  void evaluate_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void editing_command(const char* command) { webkit_web_view_execute_editing_command(view(), command); }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const gchar* mime = webkit_uri_response_get_mime_type(response);
    std::optional<std::string_view> mime_type;
    if (mime != nullptr) mime_type = mime;
    const auto policy = static_cast<GtkWebView*>(self)->delegate_->decide_policy_for_navigation_response(mime_type);
    if (policy == NavigationResponsePolicy::download) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (webkit_download_get_web_view(download) != self->view()) return;
    GtkDownload wrapped(download);
    self->delegate_->navigation_response_did_become_download(wrapped);
  }

  GObjectRef<GtkWidget> widget_;
  GObjectRef<WebKitWebContext> context_;  // set with the navigation delegate
  ExportDownloadDelegate* delegate_ = nullptr;
};

bool holds_file(const gchar* folder, const gchar* name) {
  g_autofree gchar* path = g_build_filename(folder, name, nullptr);
  return g_file_test(path, G_FILE_TEST_IS_REGULAR);
}

// A name that is only the extension (".csv") names a hidden file without one.
bool has_extension(const std::string& name, const std::string& extension) {
  return name.size() > extension.size() + 1 && text::ends_with_folded(name, "." + extension);
}

// "*.[cC][sS][vV]": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

class GtkSavePanel final : public SavePanel {
 public:
  explicit GtkSavePanel(GtkWindow* parent) : parent_(parent) {}
  void set_can_create_directories(bool allowed) override { can_create_directories_ = allowed; }
  void set_allowed_file_types(const std::vector<std::string>& extensions) override { extensions_ = extensions; }
  void set_name_field_string_value(const std::string& name) override { name_ = name; }

  bool run_modal() override {
    const ToplevelWidget dialog(gtk_file_chooser_dialog_new("Save", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                            GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                                                            nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_create_folders(chooser, can_create_directories_);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!extensions_.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
      std::string label;
      for (const std::string& extension : extensions_) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        label += (label.empty() ? "" : ", ") + extension;
      }
      gtk_file_filter_set_name(filter, label.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_file_chooser_set_current_name(chooser, name_.c_str());
    const bool chosen = gtk_dialog_run(GTK_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT;
    if (!chosen) return false;
    g_autofree gchar* filename = gtk_file_chooser_get_filename(chooser);
    chosen_ = filename != nullptr ? filename : "";
    if (chosen_.empty()) return false;
    // Like a panel limited to some file types, give the name the first one when it has none of them.
    bool allowed = extensions_.empty();
    for (const std::string& extension : extensions_) allowed = allowed || has_extension(chosen_.filename(), extension);
    if (!allowed) chosen_ += "." + extensions_.front();
    return true;
  }

  std::filesystem::path chosen_path() const override { return chosen_; }

 private:
  GtkWindow* parent_;
  bool can_create_directories_ = false;
  std::vector<std::string> extensions_;
  std::string name_;
  std::filesystem::path chosen_;
};

class GtkDesktopPlatform final : public DesktopPlatform {
 public:
  explicit GtkDesktopPlatform(std::function<void()> end_application)
      : end_application_(std::move(end_application)), main_thread_(std::this_thread::get_id()) {}

  void load_window_facilities() override { initialise(); }

  void create_window(const WindowSpec& spec) override {
    window_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(window_.get());
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_move(window, spec.x, spec.y);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    if (!spec.miniaturizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    // Without a Dock to bring the application back, closing its only window quits it.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), layout_);
    attach_menu_bar();
  }

  WebView& create_web_view(const WebViewSpec& spec) override {
    webview_ = std::make_unique<GtkWebView>(spec);
    return *webview_;
  }

  void show_window(WebView&) override {
    gtk_box_pack_end(GTK_BOX(layout_), webview_->widget(), TRUE, TRUE, 0);
    gtk_widget_show_all(window_.get());
    gtk_window_present(GTK_WINDOW(window_.get()));
    gtk_widget_grab_focus(webview_->widget());
  }

  SavePanelFactory save_panels() override {
    return [this] { return std::make_unique<GtkSavePanel>(parent_window()); };
  }

  // GTK's open chooser takes files only and enters a folder on "Open"; a
  // second button takes a folder: the one being shown once the person has
  // entered an archive, otherwise the one selected in it.
  std::optional<std::filesystem::path> choose_archive() override {
    const ToplevelWidget dialog(gtk_file_chooser_dialog_new("Open Archive", parent_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                            "_Cancel", GTK_RESPONSE_CANCEL, "Open _Folder",
                                                            CHOOSE_FOLDER_RESPONSE, "_Open", GTK_RESPONSE_ACCEPT,
                                                            nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_local_only(chooser, TRUE);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    if (response != GTK_RESPONSE_ACCEPT && response != CHOOSE_FOLDER_RESPONSE) return std::nullopt;
    g_autofree gchar* selected = gtk_file_chooser_get_filename(chooser);
    if (response == CHOOSE_FOLDER_RESPONSE) {
      g_autofree gchar* shown = gtk_file_chooser_get_current_folder(chooser);
      // The chooser selects a row of every folder it enters: inside a backup
      // that is one of its hashed folders, not what the person meant.
      const bool shown_is_archive = shown != nullptr && (holds_file(shown, "chat.db") || holds_file(shown, "Manifest.db"));
      if (!shown_is_archive && selected != nullptr && g_file_test(selected, G_FILE_TEST_IS_DIR)) {
        return std::filesystem::path(selected);
      }
      if (shown == nullptr) return std::nullopt;
      return std::filesystem::path(shown);
    }
    if (selected == nullptr) return std::nullopt;
    return std::filesystem::path(selected);
  }

  std::optional<SecretBytes> ask_password(const PasswordQuestion& question) override {
    initialise();
    const ToplevelWidget dialog(gtk_dialog_new_with_buttons("Encrypted backup", parent_window(), GTK_DIALOG_MODAL,
                                                            "_Cancel", GTK_RESPONSE_CANCEL, "_Unlock",
                                                            GTK_RESPONSE_ACCEPT, nullptr));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_ACCEPT);
    // Asked before the window exists (at start-up), it stands in the middle of the screen.
    gtk_window_set_position(GTK_WINDOW(dialog.get()),
                            parent_window() != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    const std::string asked = "Password for the backup of " + question.device_name + ":";
    GtkWidget* label = gtk_label_new(asked.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    if (question.after_wrong) {
      GtkWidget* wrong = gtk_label_new(nullptr);
      gtk_label_set_markup(GTK_LABEL(wrong), "<b>That password does not open this backup.</b> Try again.");
      gtk_label_set_xalign(GTK_LABEL(wrong), 0);
      gtk_box_pack_start(GTK_BOX(content), wrong, FALSE, FALSE, 0);
    }
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_size_request(entry, 320, -1);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog.get());
    const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    std::optional<SecretBytes> password;
    if (response == GTK_RESPONSE_ACCEPT) {
      GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
      password = SecretBytes::copy_of(std::string_view(gtk_entry_buffer_get_text(buffer),
                                                       gtk_entry_buffer_get_bytes(buffer)));
    }
    // GTK's entry buffer overwrites the text it lets go of.
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    return password;
  }

  void run_with_progress(const std::string& message, const std::function<void()>& work) override {
    initialise();
    const ToplevelWidget dialog(gtk_dialog_new());
    gtk_window_set_title(GTK_WINDOW(dialog.get()), APPLICATION_NAME);
    gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
    if (GtkWindow* parent = parent_window()) gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), parent);
    gtk_window_set_deletable(GTK_WINDOW(dialog.get()), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog.get()),
                            parent_window() != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()));
    gtk_container_set_border_width(GTK_CONTAINER(content), 16);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(message.c_str()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
    // A close request would leave the work running unseen: it is ignored.
    g_signal_connect(dialog.get(), "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show_all(dialog.get());
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) gtk_main_iteration_do(TRUE);
    worker.join();
    if (failure) std::rethrow_exception(failure);
  }

  void show_alert(const std::string& message, const std::string& details) override {
    const ToplevelWidget dialog(gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                       GTK_BUTTONS_CLOSE, "%s", message.c_str()));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", details.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
  }

  WindowGeometry window_geometry() override {
    WindowGeometry geometry;
    if (!window_) return geometry;
    gtk_window_get_position(GTK_WINDOW(window_.get()), &geometry.x, &geometry.y);
    gtk_window_get_size(GTK_WINDOW(window_.get()), &geometry.width, &geometry.height);
    return geometry;
  }

  void load_application_facilities() override { initialise(); }

  // Every GTK window already has a task-switcher entry; nothing to change.

  // The items, submenus and top-level items are floating until their
  // container takes them; the menu bar itself is ours until a window holds it.
  void set_main_menu(const MenuBar& menu_bar) override {
    accelerators_.reset(gtk_accel_group_new());
    menu_bar_ = sink_widget(gtk_menu_bar_new());
    for (const Menu& menu : menu_bar) {
      GtkWidget* top = gtk_menu_item_new_with_label(menu.title.empty() ? APPLICATION_NAME : menu.title.c_str());
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators_.get());
      for (const MenuItem& item : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_item(item));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_.get()), top);
    }
    attach_menu_bar();
  }

  void set_action_handler(std::function<void(const std::string&)> handler) override {
    action_handler_ = std::move(handler);
  }

  void activate_ignoring_other_apps() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_.get()));
  }

  void run() override {
    g_timeout_add(INTERRUPT_POLL_MS, on_interrupt_poll, this);
    loop_running_.store(true);
    gtk_main();
    end_application_();
  }

  void terminate() override {
    if (std::this_thread::get_id() == main_thread_ || !loop_running_.load()) {
      end_application_();
      return;
    }
    g_main_context_invoke(nullptr, on_terminate_in_loop, this);
  }

 private:
  void initialise() {
    if (initialised_) return;
    // Both loads come here; GLib warns when the names are set twice.
    if (g_get_prgname() == nullptr) {
      g_set_prgname("threadmere");
      g_set_application_name(APPLICATION_NAME);
    }
    if (!gtk_init_check(nullptr, nullptr)) throw PlatformUnavailable("cannot open a display");
    initialised_ = true;
  }

  GtkWindow* parent_window() const { return window_ ? GTK_WINDOW(window_.get()) : nullptr; }

  void attach_menu_bar() {
    if (layout_ == nullptr || !menu_bar_ || gtk_widget_get_parent(menu_bar_.get()) != nullptr) return;
    gtk_window_add_accel_group(GTK_WINDOW(window_.get()), accelerators_.get());
    gtk_box_pack_start(GTK_BOX(layout_), menu_bar_.get(), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(layout_), menu_bar_.get(), 0);
    gtk_widget_show_all(menu_bar_.get());
  }

  GtkWidget* make_item(const MenuItem& item) {
    if (item.is_separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
    if (!item.key_equivalent.empty()) {
      gtk_widget_add_accelerator(widget, "activate", accelerators_.get(), gdk_unicode_to_keyval(item.key_equivalent[0]),
                                 GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    }
    if (!item.action.empty()) {
      // The item owns a copy of its action text and frees it when it goes.
      g_object_set_data_full(G_OBJECT(widget), ACTION_KEY, g_strdup(item.action.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), this);
    }
    return widget;
  }

  void perform(const std::string& action) {
    if (action == TERMINATE_ACTION) return terminate();
    if (action == MINIATURIZE_ACTION) {
      if (window_) gtk_window_iconify(GTK_WINDOW(window_.get()));
      return;
    }
    if (action == ZOOM_ACTION) {
      if (!window_) return;
      GtkWindow* window = GTK_WINDOW(window_.get());
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    }
    if (action == OPEN_ARCHIVE_ACTION) {
      if (action_handler_) action_handler_(action);
      return;
    }
    if (webview_ == nullptr) return;
    if (action == SELECT_ALL_ACTION) webview_->editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    if (action == COPY_ACTION) webview_->editing_command(WEBKIT_EDITING_COMMAND_COPY);
    if (action == PASTE_ACTION) webview_->editing_command(WEBKIT_EDITING_COMMAND_PASTE);
    if (action == CUT_ACTION) webview_->editing_command(WEBKIT_EDITING_COMMAND_CUT);
  }

  static void on_item_activated(GtkMenuItem* item, gpointer self) {
    const auto* action = static_cast<const gchar*>(g_object_get_data(G_OBJECT(item), ACTION_KEY));
    static_cast<GtkDesktopPlatform*>(self)->perform(action);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkDesktopPlatform*>(self)->terminate();
    return TRUE;
  }

  // SIGINT and SIGTERM only set a flag; inside the event loop they quit as Quit does.
  static gboolean on_interrupt_poll(gpointer self) {
    if (interrupt_requested().load()) static_cast<GtkDesktopPlatform*>(self)->end_application_();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_terminate_in_loop(gpointer self) {
    static_cast<GtkDesktopPlatform*>(self)->end_application_();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> end_application_;
  std::function<void(const std::string&)> action_handler_;
  std::thread::id main_thread_;
  bool initialised_ = false;
  std::atomic<bool> loop_running_{false};
  // Dropped in reverse order: the window first, which destroys what it
  // shows, then our own references to the menu bar, accelerators and web view.
  std::unique_ptr<GtkWebView> webview_;
  GObjectRef<GtkAccelGroup> accelerators_;
  GObjectRef<GtkWidget> menu_bar_;
  ToplevelWidget window_;
  GtkWidget* layout_ = nullptr;  // the window's child: the window owns it
};

}  // namespace

std::unique_ptr<DesktopPlatform> make_desktop_platform(std::function<void()> end_application) {
  return std::make_unique<GtkDesktopPlatform>(std::move(end_application));
}

}  // namespace threadmere
