/*
 * Shows folder, open and save choosers through a replaceable Chooser, which is the desktop one by
 * default. Any outcome other than a chosen path becomes an empty path. Each call raises open_ for
 * exactly as long as its chooser runs, so other code can tell that a dialog is showing.
 */
#include "app/file_dialog.h"

#include <utility>

namespace Plix {

namespace {

// A cancel and every other outcome give an empty path, so callers test only for empty.
std::filesystem::path chosenPath(const platform::FileChoice& choice) {
    return choice.outcome == platform::FileChoice::Outcome::chosen ? choice.path : std::filesystem::path();
}

class DesktopChooser final : public FileDialog::Chooser {
public:
    std::filesystem::path chooseFolder() override { return chosenPath(platform::choose_folder("Select Folder")); }
    std::filesystem::path chooseFileToOpen(const FileDialog::Filters& filters) override {
        return chosenPath(platform::choose_existing_file("Open File", filters));
    }
    std::filesystem::path chooseFileToSave(const FileDialog::Filters& filters) override {
        return chosenPath(platform::choose_file_to_save("Save File", filters));
    }
};

// Lowers the flag however the dialog ends, a thrown error included.
class OpenFlag {
public:
    explicit OpenFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    ~OpenFlag() { flag_.store(false); }
    OpenFlag(const OpenFlag&) = delete;
    OpenFlag& operator=(const OpenFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace

FileDialog::FileDialog() : chooser_(std::make_unique<DesktopChooser>()) {}

// Any other Chooser can stand in for the desktop one.
FileDialog::FileDialog(std::unique_ptr<Chooser> chooser) : chooser_(std::move(chooser)) {}

// The flag is raised before show runs and lowered by the guard's destructor, on return or on a
// throw.
template <typename Show>
std::filesystem::path FileDialog::whileOpen(Show show) {
    const OpenFlag flag(open_);
    return show();
}

std::filesystem::path FileDialog::openFolder() {
    return whileOpen([&] { return chooser_->chooseFolder(); });
}

std::filesystem::path FileDialog::openFile(const Filters& filters) {
    return whileOpen([&] { return chooser_->chooseFileToOpen(filters); });
}

std::filesystem::path FileDialog::saveFile(const Filters& filters) {
    return whileOpen([&] { return chooser_->chooseFileToSave(filters); });
}

} // namespace Plix
