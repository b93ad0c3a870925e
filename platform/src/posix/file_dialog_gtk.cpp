#include "platform/file_dialog.h"

#include <gtk/gtk.h>

namespace platform {

std::optional<std::filesystem::path> choose_file_to_open(const std::string& title, const FileFilter& filter) {
    // Without a display there is no dialog to show.
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;

    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter); // the chooser takes the filter

    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    // Let the dialog's window go away before the program carries on.
    while (gtk_events_pending()) gtk_main_iteration();
    return chosen;
}

} // namespace platform
