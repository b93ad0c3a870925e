#pragma once
// The open-file dialog's filters as GTK file filters, apart from the dialog
// so that the file names they let through can be checked without a display.

#include "platform/file_dialog.h"

#include <gtk/gtk.h>

namespace platform::gtk_dialog {

// A floating filter named like `filter`, matching its extensions in any
// case ("*.[zZ]64"): GTK's patterns are case-sensitive, and ROM files come
// as "GAME.Z64" as often as "game.z64".
GtkFileFilter* extension_filter(const FileFilter& filter);

// A floating filter "All files" that matches every name.
GtkFileFilter* all_files_filter();

} // namespace platform::gtk_dialog
