#include "app/file_system_zip.h"

#include "zip_archive/zip_archive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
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

// Opens the archive; says why on standard error when the file itself
// cannot be opened. A file that is no zip archive is left to the
// texture-pack code to report.
bool openArchive(const std::filesystem::path& path, zip_archive::ZipArchive& archive) {
    const std::string name = path.string();
    switch (zip_archive::ZipArchive::open_file(path, archive)) {
    case zip_archive::OpenResult::opened:
        return true;
    case zip_archive::OpenResult::cannot_open_file:
        std::fprintf(stderr, "Opening %s failed.\n", name.c_str());
        break;
    case zip_archive::OpenResult::not_a_file:
        std::fprintf(stderr, "%s is not a file.\n", name.c_str());
        break;
    case zip_archive::OpenResult::not_a_zip:
        break;
    }
    return false;
}

// What keeps a name from standing as a path inside the pack. A pack path is
// relative and plain, as the folder variant accepts them.
enum class UnsafePath { none, nul, absolute, dotSegment, emptySegment, count };

constexpr const char* unsafePathText[] = {"", "holding a NUL byte", "absolute", "with a '.' or '..' segment",
                                          "with an empty segment"};
static_assert(std::size(unsafePathText) == static_cast<std::size_t>(UnsafePath::count));

// Takes the name with backslashes already turned into slashes.
UnsafePath unsafePath(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return UnsafePath::nul;
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.starts_with('/') || (name.size() >= 2 && isLetter(name[0]) && name[1] == ':')) {
        return UnsafePath::absolute;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view segment = name.substr(start, end - start);
        if (segment.empty()) return UnsafePath::emptySegment;
        if (segment == "." || segment == "..") return UnsafePath::dotSegment;
        if (end == name.size()) return UnsafePath::none;
        start = end + 1;
    }
}

// One line for the whole archive: how many entries were dropped, by reason.
void reportDropped(const std::filesystem::path& archivePath,
                   const std::array<std::size_t, static_cast<std::size_t>(UnsafePath::count)>& dropped) {
    std::size_t total = 0;
    std::string reasons;
    for (std::size_t reason = 1; reason < dropped.size(); reason++) {
        if (dropped[reason] == 0) continue;
        total += dropped[reason];
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(dropped[reason]) + " " + unsafePathText[reason];
    }
    if (total == 0) return;
    std::fprintf(stderr, "%s: dropped %zu entr%s whose path is not a plain relative path (%s).\n",
                 archivePath.string().c_str(), total, total == 1 ? "y" : "ies", reasons.c_str());
}

} // namespace

struct FileSystemZip::State {
    EntryMap entries;
    std::shared_ptr<FileSystemIteratorImplementation> end;
    std::filesystem::path archivePath;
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
    std::array<std::size_t, static_cast<std::size_t>(UnsafePath::count)> dropped{};
    for (const zip_archive::EntryInfo& info : archive.entries()) {
        if (!seen.insert(info.name).second) continue;
        if (info.is_directory || !info.readable) continue;
        std::string name = info.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!name.starts_with(prefix)) continue;
        // Checked whole, before the prefix goes: "pack/../x" leaves the pack.
        if (const UnsafePath unsafe = unsafePath(name); unsafe != UnsafePath::none) {
            dropped[static_cast<std::size_t>(unsafe)]++;
            continue;
        }
        name.erase(0, prefix.size());
        if (name.empty()) continue;
        entries.insert_or_assign(std::move(name), ZipEntry{info.name, info.size});
    }
    reportDropped(archivePath, dropped);
}

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& archivePath,
                                                     const std::string& basePath) {
    auto state = std::make_unique<State>();
    state->valid = openArchive(archivePath, state->archive);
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
    // Exactly the entry's bytes: a larger buffer would be left partly stale.
    if (found == state_->entries.end() || size != found->second.size) return false;
    const zip_archive::ReadResult result =
        state_->archive.read_into(found->second.archiveName, std::span(destination, size));
    if (result == zip_archive::ReadResult::read) return true;
    // Indexed entries were readable when the pack opened: the archive was
    // damaged from the start, or has changed on disk since.
    std::fprintf(stderr, "Reading %s from %s failed: its data is damaged or the archive changed since it was opened.\n",
                 path.c_str(), state_->archivePath.string().c_str());
    return false;
}

std::uint64_t FileSystemZip::getSize(const std::string& path) const {
    const auto found = state_->entries.find(path);
    return found == state_->entries.end() ? 0 : found->second.size;
}

bool FileSystemZip::exists(const std::string& path) const { return state_->entries.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

FileListing FileSystemZip::list() const {
    FileListing listing;
    listing.lookup = FileListing::Lookup::asGiven;
    listing.files.reserve(state_->entries.size());
    for (const auto& [name, entry] : state_->entries)
        listing.files.push_back(name);
    return listing;
}

} // namespace Plix
