// A mod's configuration file in "mod_config", as anything may have left it
// there: any bytes, in the file or in its ".bak" copy, must read without a
// sanitizer finding into values that fit the schema (only its ids, the first
// option of each id, each value of its option's kind, Enum indices within the
// entries); values that read are written back and read again unchanged.
//
// The first byte chooses where the rest goes: the file alone, the file with
// a good backup beside it, or the backup behind a file that does not parse.
// Some inputs are laid out at the 1 MiB limit: padded with spaces to exactly
// the limit they read as unpadded, one byte past it the backup is read.

#include "drummet/mod_storage.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using drummet::ConfigOption;
using drummet::ConfigOptionType;
using drummet::ConfigStorage;
using drummet::ConfigValue;

void check(bool holds) {
    if (!holds) std::abort();
}

// In memory where the host has it: every written file is synced, which a
// disk would make the slowest step by far.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "mod_config_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const ScratchFolder scratch;
    return scratch.path;
}

// Options of each kind, an Enum without entries, and a second "speed" of
// another kind that must never store under the first one's id.
drummet::ConfigSchema make_schema() {
    drummet::ConfigSchema schema;
    const auto add = [&](std::string id, ConfigOptionType type, decltype(ConfigOption::data) data) {
        schema.option_indices.try_emplace(id, schema.options.size());
        schema.options.push_back({std::move(id), "name", "", type, std::move(data)});
    };
    add("speed", ConfigOptionType::Enum, drummet::EnumOption{{"Slow", "Fast", "", "Ünï", "Fast"}, 0});
    add("scale", ConfigOptionType::Number, drummet::NumberOption{});
    add("name", ConfigOptionType::String, drummet::StringOption{"none"});
    add("none", ConfigOptionType::Enum, drummet::EnumOption{});
    add("speed", ConfigOptionType::Number, drummet::NumberOption{});
    return schema;
}

const drummet::ConfigSchema& schema() {
    static const drummet::ConfigSchema made = make_schema();
    return made;
}

void check_fits_schema(const ConfigStorage& storage) {
    for (const auto& [id, value] : storage) {
        const auto index = schema().option_indices.find(id);
        check(index != schema().option_indices.end());
        const ConfigOption& option = schema().options[index->second];
        switch (option.type) {
        case ConfigOptionType::Enum:
            check(std::holds_alternative<std::uint32_t>(value) &&
                  std::get<std::uint32_t>(value) < std::get<drummet::EnumOption>(option.data).options.size());
            break;
        case ConfigOptionType::Number:
            check(std::holds_alternative<double>(value));
            break;
        case ConfigOptionType::String:
            check(std::holds_alternative<std::string>(value));
            break;
        }
    }
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size, std::size_t padded) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (padded > size && padded <= drummet::mod_config_size_limit) file << std::string(padded - size, ' ');
    }
    if (padded > drummet::mod_config_size_limit) fs::resize_file(path, padded);
}

void write(const fs::path& path, const std::string& text) {
    write(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > drummet::mod_config_size_limit) return 0;
    const int layout = data[0] % 3;
    ++data;
    --size;
    const std::size_t limit = drummet::mod_config_size_limit;
    const std::size_t padded = size % 64 == 0 ? limit : size % 64 == 1 ? limit + 1 : size;

    const fs::path path = folder() / "tuned.json";
    fs::path backup = path;
    backup += ".bak";
    std::error_code ignored;
    fs::remove(backup, ignored);
    const std::string good_backup = R"({"mod_id": "tuned", "storage": {"scale": 0.5}})";
    if (layout == 2) {
        write(path, "{\"mod_id\": ");
        write(backup, data, size, padded);
    } else {
        write(path, data, size, padded);
        if (layout == 1) write(backup, good_backup);
    }

    ConfigStorage storage;
    const bool read = drummet::read_mod_config(path, "tuned", storage, schema());
    check_fits_schema(storage);
    if (!read) {
        check(storage.empty());
        return 0;
    }
    if (padded > limit && layout == 1) {
        // Past the limit the file is not read: the backup is.
        check(storage.size() == 1 && std::get<double>(storage.at("scale")) == 0.5);
    }

    const fs::path again = folder() / "again.json";
    fs::remove(again, ignored);
    fs::path again_backup = again;
    again_backup += ".bak";
    fs::remove(again_backup, ignored);
    // Indented, the values may no longer fit the limit: then nothing is written.
    if (!drummet::write_mod_config(again, "tuned", {1, 0, 0, "-fuzz"}, {}, storage, schema())) {
        check(!fs::exists(again));
        return 0;
    }
    ConfigStorage storage_again;
    const bool read_again = drummet::read_mod_config(again, "tuned", storage_again, schema());
    check(read_again == !storage.empty());
    check(storage_again == storage);
    return 0;
}
