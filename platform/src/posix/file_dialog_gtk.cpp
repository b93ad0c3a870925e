#include "platform/file_dialog.h"

#include "file_dialog_filters.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <iterator>

namespace platform {

namespace {

constexpr int quit_signals[] = {SIGINT, SIGTERM};

struct RunningDialog {
    GtkNativeDialog* dialog = nullptr;
    bool quit_requested = false;
};

// Runs on the dialog's main loop, not in the signal handler. The chooser may
// have a message of its own open ("The folder contents could not be
// displayed"), which runs a main loop nested in the dialog's: every GTK
// dialog is answered so that each loop ends, and hiding the dialog ends
// gtk_native_dialog_run. The source stays until the dialog is done: GLib
// puts the signal back to its default action when its last source goes, and
// a second signal must not kill the program meanwhile.
gboolean on_quit_signal(gpointer data) {
    auto* running = static_cast<RunningDialog*>(data);
    running->quit_requested = true;
    GList* toplevels = gtk_window_list_toplevels();
    // An answered dialog may be destroyed before the list is through.
    g_list_foreach(toplevels, [](gpointer window, gpointer) { g_object_ref(window); }, nullptr);
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free_full(toplevels, g_object_unref);
    gtk_native_dialog_hide(running->dialog);
    return G_SOURCE_CONTINUE;
}

// While the dialog runs, the quit signals go to its main loop. The handlers
// the process had before (the program's, quit_signals.h, which only note a
// quit that nothing asks about while the dialog is open) are put back
// afterwards; GLib itself would leave the default action.
class QuitSignalsToDialog {
public:
    explicit QuitSignalsToDialog(RunningDialog& running) {
        for (std::size_t i = 0; i < std::size(quit_signals); ++i) {
            sigaction(quit_signals[i], nullptr, &previous_[i]);
            sources_[i] = g_unix_signal_add(quit_signals[i], on_quit_signal, &running);
        }
    }
    ~QuitSignalsToDialog() {
        for (std::size_t i = 0; i < std::size(quit_signals); ++i) {
            if (sources_[i] != 0) g_source_remove(sources_[i]);
            sigaction(quit_signals[i], &previous_[i], nullptr);
        }
    }
    QuitSignalsToDialog(const QuitSignalsToDialog&) = delete;
    QuitSignalsToDialog& operator=(const QuitSignalsToDialog&) = delete;

private:
    struct sigaction previous_[std::size(quit_signals)] = {};
    guint sources_[std::size(quit_signals)] = {};
};

// Runs `dialog` to its end and takes it down, with the quit signals routed
// to it meanwhile.
FileChoice run_dialog(GtkFileChooserNative* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    FileChoice choice;
    RunningDialog running{GTK_NATIVE_DIALOG(dialog)};
    {
        const QuitSignalsToDialog signals_to_dialog(running);
        const gint response = gtk_native_dialog_run(running.dialog);
        if (running.quit_requested) {
            choice.outcome = FileChoice::Outcome::quit_requested;
        } else if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(chooser)) {
                choice = {FileChoice::Outcome::chosen, std::filesystem::path(name)};
                g_free(name);
            }
        }
    }
    g_object_unref(dialog);
    // Let the dialog's window go away before the program carries on. Nothing
    // runs GTK's loop again until the next dialog, so the requests that hide
    // and destroy the window must reach the server now: left in the buffer,
    // they kept a chooser on the screen that no longer answered.
    while (gtk_events_pending()) gtk_main_iteration();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    return choice;
}

// The chooser takes the filters; the first one added is selected.
void add_filters(GtkFileChooserNative* dialog, const std::vector<FileFilter>& filters) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const FileFilter& filter : filters) gtk_file_chooser_add_filter(chooser, gtk_dialog::extension_filter(filter));
    gtk_file_chooser_add_filter(chooser, gtk_dialog::all_files_filter());
}

} // namespace

FileChoice choose_file_to_open(const std::string& title, const FileFilter& filter) {
    return choose_existing_file(title, {filter});
}

FileChoice choose_existing_file(const std::string& title, const std::vector<FileFilter>& filters) {
    // Without a display there is no dialog to show.
    if (!gtk_init_check(nullptr, nullptr)) return {};
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    add_filters(dialog, filters);
    return run_dialog(dialog);
}

FileChoice choose_file_to_save(const std::string& title, const std::vector<FileFilter>& filters) {
    if (!gtk_init_check(nullptr, nullptr)) return {};
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    add_filters(dialog, filters);
    return run_dialog(dialog);
}

FileChoice choose_folder(const std::string& title) {
    if (!gtk_init_check(nullptr, nullptr)) return {};
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    return run_dialog(dialog);
}

} // namespace platform
