#pragma once
// The open-file, save-file and pick-folder dialogs of the inspector. While one
// is open the window's input filters keep events away from the inspector:
// they ask isOpen() from the window's thread.

#include "platform/file_dialog.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace Plix {

class FileDialog {
public:
    // Each filter: a name shown to the user and the extensions it lets through.
    using Filters = std::vector<platform::FileFilter>;

    // What shows the dialogs: the desktop's own, or a test's stand-in. Each
    // returns the chosen path, or an empty one when nothing was chosen.
    class Chooser {
    public:
        virtual ~Chooser() = default;
        virtual std::filesystem::path chooseFolder() = 0;
        virtual std::filesystem::path chooseFileToOpen(const Filters& filters) = 0;
        virtual std::filesystem::path chooseFileToSave(const Filters& filters) = 0;
    };

    // The desktop's dialogs.
    FileDialog();
    explicit FileDialog(std::unique_ptr<Chooser> chooser);
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // The chosen path; empty when cancelled, failed or without a display.
    std::filesystem::path openFolder();
    std::filesystem::path openFile(const Filters& filters);
    std::filesystem::path saveFile(const Filters& filters);

    bool isOpen() const { return open_.load(); }

private:
    template <typename Show>
    std::filesystem::path whileOpen(Show show);

    std::unique_ptr<Chooser> chooser_;
    std::atomic<bool> open_{false};
};

} // namespace Plix
