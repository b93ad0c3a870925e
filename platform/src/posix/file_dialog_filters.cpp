/*
 * Builds the GTK file filters for the file dialog. Each extension of a FileFilter becomes one glob
 * that accepts either case letter by letter, and a separate filter accepts every name.
 * extension_filter asks any_case_pattern for one pattern per extension.
 */
#include "file_dialog_filters.h"

#include <cctype>
#include <string>

namespace platform::gtk_dialog {

namespace {

// "*.z64" as "*.[zZ]64"; characters without a case stay as they are.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        // The cast comes first because std::isalpha and friends are undefined for negative char
        // values.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

} // namespace

GtkFileFilter* extension_filter(const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
        // A filter whose extensions list is empty gets a name but no pattern at all.
        gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    return gtk_filter;
}

GtkFileFilter* all_files_filter() {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, "All files");
    gtk_file_filter_add_pattern(gtk_filter, "*");
    return gtk_filter;
}

} // namespace platform::gtk_dialog
