// A texture pack's "plix.json" as its author may have left it: any bytes
// must read without a sanitizer finding. A refused database leaves the
// reader's record untouched; a read one holds together (its index names the
// last entry of each hash), is written and reads back the same, and writing
// it again gives the same bytes. It is then resolved against a pack whose
// file system believes every path it is asked about: every record must name
// one of the files the pack lists, whatever paths the database gives.

#include "textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/file_system.h"

namespace {

using namespace Plix;
using json = nlohmann::json;

void check(bool condition) {
    if (!condition) std::abort();
}

// Lists a fixed set of plain names and says yes to every path it is asked
// about, as a careless file system would.
class BelievingFileSystem : public FileSystem {
public:
    class Iterator : public FileSystemIteratorImplementation {
    public:
        Iterator(const std::vector<std::string>& names, std::size_t at) : names_(&names), at_(at) {}
        const std::string& value() override { return (*names_)[at_]; }
        void increment() override { at_++; }
        bool equals(const FileSystemIteratorImplementation& other) const override {
            return at_ == static_cast<const Iterator&>(other).at_;
        }

    private:
        const std::vector<std::string>* names_;
        std::size_t at_;
    };

    const std::vector<std::string> names{"a.png",
                                         "a.dds",
                                         "sub/B.DDS",
                                         "0123456789abcdef.dds",
                                         "game#Key_x.png",
                                         "game#k#2_all.dds",
                                         "ui/0000000000000001.png",
                                         "notes.txt",
                                         ".png"};

    FileSystemIterator begin() const override { return FileSystemIterator(std::make_shared<Iterator>(names, 0)); }
    FileSystemIterator end() const override {
        return FileSystemIterator(std::make_shared<Iterator>(names, names.size()));
    }
    bool load(const std::string&, std::uint8_t*, std::size_t) const override { return false; }
    std::uint64_t getSize(const std::string&) const override { return 0; }
    bool exists(const std::string&) const override { return true; }
    std::string makeCanonical(const std::string& path) const override { return path; }
};

template <typename Enum> bool within(Enum value, Enum last) {
    return static_cast<std::uint32_t>(value) <= static_cast<std::uint32_t>(last);
}

void checkRead(const ReplacementDatabase& database) {
    const ReplacementConfiguration& c = database.configuration;
    check(c.configurationVersion == 3);
    check(within(c.autoPath, ReplacementAutoPath::Rice));
    check(within(c.defaultOperation, ReplacementOperation::Auto) && within(c.defaultShift, ReplacementShift::Auto));
    std::size_t indexed = 0;
    for (std::size_t i = 0; i < database.textures.size(); i++) {
        const ReplacementTexture& texture = database.textures[i];
        check(within(texture.operation, ReplacementOperation::Auto) && within(texture.shift, ReplacementShift::Auto));
        if (texture.hashes.plix.empty()) continue;
        const std::uint64_t hash = stringToHash(texture.hashes.plix);
        const auto found = database.textureIndex.find(hash);
        check(found != database.textureIndex.end() && found->second >= i && found->second < database.textures.size());
        check(stringToHash(database.textures[found->second].hashes.plix) == hash);
        check(database.getReplacement(hash) == database.textures[found->second]);
        indexed += found->second == i;
    }
    check(indexed == database.textureIndex.size());
    for (const ReplacementOperationFilter& filter : database.operationFilters)
        check(filter.wildcard.find('\\') == std::string::npos);
    for (const ReplacementShiftFilter& filter : database.shiftFilters)
        check(filter.wildcard.find('\\') == std::string::npos);
}

void checkResolved(const ReplacementDatabase& database, const BelievingFileSystem& files) {
    ResolvedPathMap resolved;
    std::unordered_set<std::string> requested;
    database.resolvePaths(files, 7, resolved, requested);
    for (const auto& [hash, record] : resolved) {
        check(record.hash == hash && record.packIndex == 7);
        check(std::find(files.names.begin(), files.names.end(), record.relativePath) != files.names.end());
        check(record.operation == database.resolveOperation(record.relativePath, record.entryOperation));
        check(record.shift == database.resolveShift(record.relativePath, record.entryShift));
        if (record.operation == ReplacementOperation::Preload) check(requested.contains(record.relativePath));
    }
    for (const std::string& path : requested) {
        check(std::any_of(resolved.begin(), resolved.end(), [&](const auto& entry) {
            return entry.second.relativePath == path && entry.second.operation == ReplacementOperation::Preload;
        }));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json value;
    try {
        value = json::parse(data, data + size, nullptr, true, false);
    } catch (const json::exception&) {
        // Not only parse errors: a number too large for a double is out_of_range.
        return 0;
    }

    ReplacementDatabase database;
    database.addReplacement({"held", {"00000000000000aa", ""}, ReplacementOperation::Stall, ReplacementShift::None});
    const ReplacementDatabase before = database;
    try {
        value.get_to(database);
    } catch (const json::type_error&) {
        check(database == before);
        return 0;
    }
    checkRead(database);

    // The parser took only UTF-8, so the writer cannot refuse the text.
    std::stringstream saved;
    check(database.save(saved));
    const std::string text = saved.str();
    check(json::parse(text).get<ReplacementDatabase>() == database);
    std::stringstream again;
    check(database.save(again) && again.str() == text);

    checkResolved(database, BelievingFileSystem());
    return 0;
}
