// "mods.json" in the data folder, as anything may have left it there: any
// bytes, in the file or in its ".bak" copy, must read without a sanitizer
// finding; a list that is refused leaves the outputs untouched, and one
// that reads gives lists that are written back and read again unchanged.
//
// Inputs are laid out as json_file_inputs.h says, at the 4 MiB limit.

#include "drummet/mod_storage.h"
#include "json_file_inputs.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace fuzz_json;

const fs::path& folder() {
    static const ScratchFolder scratch("mod_list_fuzz");
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t limit = drummet::mod_list_size_limit;
    Input input;
    if (!split_input(data, size, limit, input)) return 0;
    const fs::path path = folder() / "mods.json";
    lay_out(input, path, limit, "{\"mod_order\": [",
            R"({"enabled_mods": ["saved"], "mod_order": ["saved", "other"]})");

    std::unordered_set<std::string> enabled{"kept"};
    std::vector<std::string> order{"kept"};
    const bool read = drummet::read_mod_list(path, enabled, order);
    if (!read) {
        check(input.layout != Layout::file_with_good_backup);
        check(enabled == std::unordered_set<std::string>{"kept"});
        check(order == std::vector<std::string>{"kept"});
        return 0;
    }
    check(enabled.contains("kept"));
    if (input.padded > limit && input.layout == Layout::file_with_good_backup) {
        // Past the limit the file is not read: the backup is.
        check(enabled == std::unordered_set<std::string>({"kept", "saved"}));
        check(order == std::vector<std::string>({"saved", "other"}));
    }

    const fs::path again = folder() / "again.json";
    remove_with_backup(again);
    if (!drummet::write_mod_list(again, enabled, order)) {
        check(!fs::exists(again));
        return 0;
    }
    std::unordered_set<std::string> enabled_again;
    std::vector<std::string> order_again;
    check(drummet::read_mod_list(again, enabled_again, order_again));
    check(enabled_again == enabled && order_again == order);
    return 0;
}
