// The mod list file "mods.json": the enabled mods and the load order.

#include "drummet/mod_storage.h"

#include "mod_json_file_private.h"

#include <algorithm>

namespace drummet {

using json = nlohmann::json;

bool read_mod_list(const std::filesystem::path& path, std::unordered_set<std::string>& enabled,
                   std::vector<std::string>& order) {
    // A false result comes only when nothing can be read, from the file or its backup. A document
    // that is not an object still returns true and leaves both outputs as they came in.
    const std::optional<json> document = read_json_with_backup(path, mod_list_size_limit);
    if (!document) return false;
    if (!document->is_object()) return true;

    const auto enabled_mods = document->find("enabled_mods");
    // The enabled list is taken only when every entry is a string. Its ids are added to `enabled`,
    // which is not cleared first.
    if (enabled_mods != document->end() && enabled_mods->is_array() &&
        std::all_of(enabled_mods->begin(), enabled_mods->end(), [](const json& id) { return id.is_string(); })) {
        for (const json& id : *enabled_mods)
            enabled.insert(id.get<std::string>());
    }

    const auto mod_order = document->find("mod_order");
    if (mod_order != document->end() && mod_order->is_array()) {
        // A present array replaces `order`, but a single non-string entry empties it, so a
        // half-read order is never kept.
        order.clear();
        for (const json& id : *mod_order) {
            if (!id.is_string()) {
                order.clear();
                break;
            }
            order.push_back(id.get<std::string>());
        }
    }
    return true;
}

bool write_mod_list(const std::filesystem::path& path, const std::unordered_set<std::string>& enabled,
                    const std::vector<std::string>& order) {
    // Sorting makes the same set always write the same text, because unordered_set iteration order
    // is unspecified.
    std::vector<std::string> sorted(enabled.begin(), enabled.end());
    std::sort(sorted.begin(), sorted.end());
    json document = json::object();
    document["enabled_mods"] = sorted;
    document["mod_order"] = order;
    return write_json_file(path, document, mod_list_size_limit);
}

} // namespace drummet
