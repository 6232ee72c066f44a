/*
 * Shows a native file chooser and returns the chosen paths to a caller that blocks meanwhile. The
 * run_ functions describe the dialog in a Request, and ask() queues show_dialog() on the GTK
 * thread and waits on a future. The dialog's response handler fulfils the promise, which wakes the
 * caller.
 */
#include "window/dialogs.h"

#include <gtk/gtk.h>

#include <array>
#include <future>
#include <memory>
#include <string_view>

#include "probe/probe.h"
#include "window/dispatch.h"
#include "window/texts.h"

namespace tf::window {

namespace {

// "*.[mM][pP]4": GTK 3 patterns are case-sensitive, the extensions are not.
std::string any_case_pattern(std::string_view extension) {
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

std::string filename_text(const char* name) {
  gchar* valid = g_utf8_make_valid(name, -1);
  std::string text = valid;
  g_free(valid);
  return text;
}

// The defaults describe a single choice without filters, so callers name only what differs. An
// empty start_folder leaves the starting place to the chooser.
struct Request {
  std::string title;
  GtkFileChooserAction action;
  bool multiple = false;
  bool media_filters = false;
  std::string start_folder = {};
};

// Shows one dialog on the GTK thread and hands its answer (the chosen paths) to the promise.
using Answer = std::promise<std::vector<std::string>>;

// Returns as soon as the dialog is up; the answer comes later, from the response handler.
void show_dialog(const Request& request, std::shared_ptr<Answer> answer) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, request.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (!request.start_folder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
  }
  if (request.media_filters) {
    GtkFileFilter* media = gtk_file_filter_new();
    gtk_file_filter_set_name(media, tr(kMediaFilterName).c_str());
    for (std::string_view extension : kMediaExtensions) {
      gtk_file_filter_add_pattern(media, any_case_pattern(extension).c_str());
    }
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, tr(kAllFilesFilterName).c_str());
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, media);  // the chooser takes both filters
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_filter(chooser, media);
  }

  // The signal passes a plain pointer, so a heap copy of the shared_ptr keeps the promise alive
  // until the handler deletes it.
  auto* pending = new std::shared_ptr<Answer>(std::move(answer));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* pending = static_cast<std::shared_ptr<Answer>*>(data);
                     std::vector<std::string> paths;
                     // Any other response leaves `paths` empty, but the promise is still
                     // fulfilled, since ask() would otherwise go on waiting.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* n = names; n; n = n->next) {
                         paths.push_back(filename_text(static_cast<const char*>(n->data)));
                       }
                       g_slist_free_full(names, g_free);
                     }
                     (*pending)->set_value(std::move(paths));
                     delete pending;
                     // Drops the reference from gtk_file_chooser_native_new(), which has kept the
                     // dialog alive while it was shown.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::vector<std::string> ask(Request request) {
  // Shared because dispatch() takes a std::function, whose callable must be copyable, and a
  // promise is not.
  auto answer = std::make_shared<Answer>();
  std::future<std::vector<std::string>> result = answer->get_future();
  dispatch([request = std::move(request), answer] { show_dialog(request, answer); });
  // Must not be reached on the GTK thread: it would block the very loop that has to run the queued
  // job.
  return result.get();
}

}  // namespace

std::vector<std::string> run_pick_files(bool folder) {
  if (folder) {
    return ask({.title = tr(kAddFolderTitle), .action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER});
  }
  return ask({.title = tr(kAddFilesTitle),
              .action = GTK_FILE_CHOOSER_ACTION_OPEN,
              .multiple = true,
              .media_filters = true});
}

std::optional<std::string> run_choose_folder(const std::string& start_folder) {
  std::vector<std::string> chosen = ask({.title = tr(kOutputFolderTitle),
                                         .action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                         .start_folder = start_folder});
  if (chosen.empty()) return std::nullopt;
  // Multiple selection is off for this request, so the first path is the only one.
  return chosen.front();
}

}  // namespace tf::window
