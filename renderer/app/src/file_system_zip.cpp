#include "app/file_system_zip.h"

#include "platform/mapped_file.h"
#include "zip_archive/zip_archive.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace Plix {

namespace {

struct ZipEntry {
    std::string archiveName; // as the archive spells it: reads look it up by this
    std::uint64_t size = 0;  // uncompressed
};

using EntryMap = std::unordered_map<std::string, ZipEntry>;

class FileSystemZipIterator : public FileSystemIteratorImplementation {
public:
    FileSystemZipIterator(const EntryMap& entries, EntryMap::const_iterator position)
        : entries_(&entries), position_(position) {}

    const std::string& value() override { return position_->first; }
    void increment() override { ++position_; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && zip->entries_ == entries_ && zip->position_ == position_;
    }

private:
    const EntryMap* entries_;
    EntryMap::const_iterator position_;
};

// Maps the whole archive; says why on standard error when it cannot.
bool mapArchive(const std::filesystem::path& path, platform::MappedFile& file) {
    const std::string name = path.string();
    switch (platform::MappedFile::map(path, file)) {
    case platform::MapFileResult::mapped:
        return true;
    case platform::MapFileResult::cannot_open:
        std::fprintf(stderr, "Opening %s failed.\n", name.c_str());
        break;
    case platform::MapFileResult::not_a_file:
        std::fprintf(stderr, "%s is not a file.\n", name.c_str());
        break;
    case platform::MapFileResult::empty:
        std::fprintf(stderr, "%s is empty.\n", name.c_str());
        break;
    case platform::MapFileResult::cannot_map:
        std::fprintf(stderr, "Mapping %s failed.\n", name.c_str());
        break;
    }
    return false;
}

} // namespace

struct FileSystemZip::State {
    EntryMap entries;
    std::shared_ptr<FileSystemIteratorImplementation> end;
    std::filesystem::path archivePath;
    platform::MappedFile file;       // outlives the archive, which reads it
    zip_archive::ZipArchive archive; // reads take turns on its handle
    std::string prefix;              // the base path and '/', or empty
    bool valid = false;

    void index();
};

void FileSystemZip::State::index() {
    // The archive's lookup by name reaches only the first of entries named
    // exactly alike, so a later one is never indexed; two spellings of one
    // path (a slash and a backslash) are two entries, and the later counts.
    std::unordered_set<std::string> seen;
    for (const zip_archive::EntryInfo& info : archive.entries()) {
        if (!seen.insert(info.name).second) continue;
        if (info.is_directory || !info.readable) continue;
        std::string name = info.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!name.starts_with(prefix)) continue;
        name.erase(0, prefix.size());
        if (name.empty()) continue;
        entries.insert_or_assign(std::move(name), ZipEntry{info.name, info.size});
    }
}

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& archivePath,
                                                     const std::string& basePath) {
    auto state = std::make_unique<State>();
    if (mapArchive(archivePath, state->file)) {
        state->valid = zip_archive::ZipArchive::open_memory(state->file.bytes(), state->archive) ==
                       zip_archive::OpenResult::opened;
    }
    state->prefix = basePath.empty() ? std::string() : basePath + '/';
    state->archivePath = archivePath;
    if (!state->valid) return nullptr;
    state->index();
    state->end = std::make_shared<FileSystemZipIterator>(state->entries, state->entries.end());
    return std::unique_ptr<FileSystemZip>(new FileSystemZip(std::move(state)));
}

FileSystemZip::FileSystemZip(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileSystemZip::~FileSystemZip() = default;

FileSystemIterator FileSystemZip::begin() const {
    return FileSystemIterator(std::make_shared<FileSystemZipIterator>(state_->entries, state_->entries.begin()));
}

FileSystemIterator FileSystemZip::end() const { return FileSystemIterator(state_->end); }

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::size_t size) const {
    const auto found = state_->entries.find(path);
    if (found == state_->entries.end() || size < found->second.size) return false;
    return state_->archive.read_into(found->second.archiveName, std::span(destination, size)) ==
           zip_archive::ReadResult::read;
}

std::uint64_t FileSystemZip::getSize(const std::string& path) const {
    const auto found = state_->entries.find(path);
    return found == state_->entries.end() ? 0 : found->second.size;
}

bool FileSystemZip::exists(const std::string& path) const { return state_->entries.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

} // namespace Plix
