/*
 * Reads and writes the replacement database "plix.json": a configuration object, texture entries
 * keyed by a hex hash string, operation and shift filters by wildcard, and extra file names.
 * readReplacementDatabase tries three readers from fastest to slowest. First PlainJsonScanner
 * feeds events to a DatabaseStream, then the library's SAX parser feeds a fresh one, and last a
 * whole parsed document is read by from_json. Each reader steps aside on input it does not handle,
 * so the next one judges it. DatabaseStream builds texture entries directly and hands every other
 * top-level member to from_json. Lookups go through textureIndex, which maps the parsed plix hash
 * to an index into textures and must be rebuilt whenever textures is replaced.
 */
#include "textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <span>
#include <utility>
#include <vector>
#include <string_view>

namespace Plix {

namespace {

using json = nlohmann::json;

// Each enumeration's JSON texts by value; value 0 is also what any other
// JSON value reads as, and what a value outside the table is written as.
template <typename Enum, std::size_t N> struct NameTable { std::array<const char*, N> names; };

constexpr NameTable<ReplacementAutoPath, 2> autoPathNames{{"plix", "rice"}};
// An unrecognised operation string reads as "preload", not as the key's fallback, which applies
// only when the key is absent.
constexpr NameTable<ReplacementOperation, 4> operationNames{{"preload", "stream", "stall", "auto"}};
constexpr NameTable<ReplacementShift, 3> shiftNames{{"none", "half", "auto"}};

template <typename Enum, std::size_t N> const char* nameOf(Enum value, const NameTable<Enum, N>& table) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table.names[index] : table.names[0];
}

// A number such as 2 also reads as value 0; only an exact, case-sensitive name gives its index.
template <typename Enum, std::size_t N> Enum enumFrom(const json& value, const NameTable<Enum, N>& table) {
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; i++) {
            if (name == table.names[i]) return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(0);
}

// The library's type_error 302 is thrown, naming the expected and actual types and the key;
// nothing on the reading path in this file catches it.
[[noreturn]] void wrongType(std::string_view key, const char* expected, const json& value) {
    throw json::type_error::create(302,
                                   "type must be " + std::string(expected) + ", but is " + value.type_name() + " (\"" +
                                       std::string(key) + "\")",
                                   nullptr);
}

// Returns a pointer into object, or null when the key is absent; callers dereference it only after
// the null test.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

const json& objectValue(std::string_view key, const json& value) {
    if (!value.is_object()) wrongType(key, "object", value);
    return value;
}

const json& arrayValue(std::string_view key, const json& value) {
    if (!value.is_array()) wrongType(key, "array", value);
    return value;
}

std::string stringValue(std::string_view key, const json& value) {
    if (!value.is_string()) wrongType(key, "string", value);
    return value.get<std::string>();
}

// Integers keep their low 32 bits, fractions are truncated toward zero (and
// then keep their low 32 bits too, so that no double out of range is ever
// converted), booleans are 0 and 1.
std::uint32_t u32Value(std::string_view key, const json& value) {
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // NaN and the infinities read as 0.
        if (!std::isfinite(truncated)) return 0;
        // -1.5 truncates to -1, fmod keeps -1, and adding 2^32 gives 4294967295; 4294967297.9
        // gives 1.
        double low = std::fmod(truncated, 4294967296.0);
        if (low < 0) low += 4294967296.0;
        return static_cast<std::uint32_t>(low);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    wrongType(key, "number", value);
}

// An absent key gives the fallback, but a present key of the wrong type throws rather than falling
// back.
std::string stringOr(const json& object, const char* key, std::string fallback = {}) {
    const json* value = member(object, key);
    return value != nullptr ? stringValue(key, *value) : fallback;
}

std::uint32_t u32Or(const json& object, const char* key, std::uint32_t fallback) {
    const json* value = member(object, key);
    return value != nullptr ? u32Value(key, *value) : fallback;
}

template <typename Enum, std::size_t N>
Enum enumOr(const json& object, const char* key, const NameTable<Enum, N>& table, Enum fallback) {
    const json* value = member(object, key);
    return value != nullptr ? enumFrom(*value, table) : fallback;
}

// Wildcards are matched against paths with '/' separators.
std::string wildcardWithSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

ReplacementConfiguration readConfiguration(const json& object) {
    ReplacementConfiguration configuration;
    // Absent keys take these defaults; version 1 also selects the older shift default below.
    configuration.configurationVersion = u32Or(object, "configurationVersion", 1);
    configuration.autoPath = enumOr(object, "autoPath", autoPathNames, ReplacementAutoPath::Plix);
    configuration.defaultOperation = enumOr(object, "defaultOperation", operationNames, ReplacementOperation::Stream);
    // Databases laid out before version 3 had no shift by default.
    const ReplacementShift shiftDefault =
        configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    configuration.defaultShift = enumOr(object, "defaultShift", shiftNames, shiftDefault);
    configuration.hashVersion = u32Or(object, "hashVersion", 1);
    return configuration;
}

// Each element must be an object; a missing "path" leaves the path empty.
ReplacementTexture readTexture(const json& element) {
    objectValue("textures", element);
    ReplacementTexture texture;
    texture.path = stringOr(element, "path");
    if (const json* hashes = member(element, "hashes")) {
        objectValue("hashes", *hashes);
        // "plixv1" is the older name of "plix": read, never written.
        const json* plix = member(*hashes, "plix");
        // When both are present, "plix" wins.
        if (plix == nullptr) plix = member(*hashes, "plixv1");
        if (plix != nullptr) texture.hashes.plix = stringValue("plix", *plix);
        texture.hashes.rice = stringOr(*hashes, "rice");
    }
    // Absent operation and shift read as Auto, which to_json leaves out when writing.
    texture.operation = enumOr(element, "operation", operationNames, ReplacementOperation::Auto);
    texture.shift = enumOr(element, "shift", shiftNames, ReplacementShift::Auto);
    return texture;
}

// These are the six characters that isspace accepts in the C locale, tested without consulting the
// locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The common form of "plix.json" read as it streams past the parser: each
// entry of "textures" becomes a record as soon as it is read, so no document
// of the whole file is built (it would be many times the file's size); the
// other members of the file are small, and become documents that from_json
// reads as it always does. Whatever this reader does not expect (a value of
// another type where a string belongs, a syntax error) makes it give up, and
// the caller reads the file as a whole document instead, for the outcome
// that reading always gave. Repeated keys count as the document counts
// them: the last one.
class DatabaseStream : public json::json_sax_t {
public:
    // Every scalar becomes a json value passed to value(), which decides by place_ whether it is
    // kept, dropped or refused.
    bool null() override { return value(json(nullptr)); }
    bool boolean(bool flag) override { return value(json(flag)); }
    bool number_integer(number_integer_t number) override { return value(json(number)); }
    bool number_unsigned(number_unsigned_t number) override { return value(json(number)); }
    bool number_float(number_float_t number, const string_t&) override { return value(json(number)); }
    // Returning false stops the parse, and the caller moves on to the next reader.
    bool binary(binary_t&) override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool string(string_t& text) override {
        switch (place_) {
        // Inside an entry, a string fills path, operation or shift and marks it as seen, so
        // endEntry can tell an empty string from an absent key.
        case Place::entry:
            // A string under a key the entry does not read is dropped.
            if (entryField_ == EntryField::other) return true;
            // A string where "hashes" should be an object is refused, so the whole-document reader
            // reports the type error.
            if (entryField_ == EntryField::hashes) return false;
            // Copied, not moved: the parser keeps its buffer for the next
            // string instead of growing a new one.
            *entryText(entryField_) = text;
            (entryField_ == EntryField::path        ? hasPath_
             : entryField_ == EntryField::operation ? hasOperation_
                                                    : hasShift_) = true;
            return true;
        case Place::hashes:
            if (hashField_ == HashField::other) return true;
            // A repeated hash key keeps its last string.
            hashText(hashField_) = text;
            hashSeen(hashField_) = true;
            return true;
        default:
            // At the root or inside another member, a string is an ordinary value.
            return value(json(text));
        }
    }

    bool start_object(std::size_t) override {
        switch (place_) {
        // The first object is the file's own top-level object.
        case Place::start:
            place_ = Place::root;
            return true;
        case Place::textures:
            // Each object in "textures" is one entry.
            beginEntry();
            place_ = Place::entry;
            return true;
        case Place::entry:
            if (entryField_ == EntryField::hashes) {
                // A repeated "hashes" replaces the first whole.
                plix_.clear(), plixV1_.clear(), rice_.clear();
                hasPlix_ = hasPlixV1_ = hasRice_ = false;
                hasHashes_ = true;
                place_ = Place::hashes;
                return true;
            }
            // An object under path, operation or shift is refused; under any other key it is
            // skipped whole.
            return skipOrRefuse();
        case Place::hashes:
            return skipOrRefuse();
        default:
            // Objects inside other members are built as documents; at any other place
            // openContainer refuses them.
            return openContainer(json::object());
        }
    }

    bool start_array(std::size_t) override {
        switch (place_) {
        case Place::root:
            // Only a top-level "textures" array is streamed; any other array is built as a
            // document.
            if (rootKey_ != "textures") return openContainer(json::array());
            // A repeated "textures" replaces what came before: a scalar stored earlier under that
            // key is erased from rest_, and any earlier entries are dropped.
            rest_.erase("textures");
            textures_.clear();
            texturesSeen_ = true;
            place_ = Place::textures;
            return true;
        case Place::entry:
        case Place::hashes:
            return skipOrRefuse();
        // A top-level array, or an array as a "textures" element, is refused and left for
        // from_json to reject.
        case Place::start:
        case Place::textures:
            return false;
        default:
            return openContainer(json::array());
        }
    }

    bool key(string_t& name) override {
        switch (place_) {
        case Place::root:
            // Remembered for the value or container that follows.
            rootKey_ = name;
            return true;
        case Place::entry:
            // Unread keys map to other, whose values are skipped.
            entryField_ = name == "path"        ? EntryField::path
                          : name == "hashes"    ? EntryField::hashes
                          : name == "operation" ? EntryField::operation
                          : name == "shift"     ? EntryField::shift
                                                : EntryField::other;
            return true;
        case Place::hashes:
            hashField_ = name == "plix"     ? HashField::plix
                         : name == "plixv1" ? HashField::plixV1
                         : name == "rice"   ? HashField::rice
                                            : HashField::other;
            return true;
        case Place::skipped:
            return true;
        case Place::member:
            memberKey_ = name;
            return true;
        // No key is expected at start, in textures or after the end.
        default:
            return false;
        }
    }

    bool end_object() override {
        switch (place_) {
        case Place::root:
            // Events after this point are refused.
            place_ = Place::done;
            return true;
        case Place::entry:
            return endEntry();
        case Place::hashes:
            // Back to the entry's remaining keys.
            place_ = Place::entry;
            return true;
        default:
            return closeContainer();
        }
    }

    bool end_array() override {
        if (place_ == Place::textures) {
            place_ = Place::root;
            return true;
        }
        return closeContainer();
    }

    // The database read, once the parse has reached the end. Throws what
    // from_json throws for the members other than "textures".
    ReplacementDatabase database() {
        // rest_ holds no "textures" array, so from_json's own texture loop adds nothing, and the
        // streamed entries replace its empty list.
        ReplacementDatabase read = rest_.get<ReplacementDatabase>();
        if (texturesSeen_) {
            read.textures = std::move(textures_);
            // from_json built its index before the entries were swapped in, so the index is
            // rebuilt here.
            read.rebuildTextureIndex();
        }
        return read;
    }

private:
    // start is before the top object; root is between its members; member is inside another member
    // being built; textures is inside the "textures" array; entry is inside one of its objects;
    // hashes is inside that entry's "hashes"; skipped is inside a passed-over value; done is after
    // the top object closes.
    enum class Place { start, root, member, textures, entry, hashes, skipped, done };
    enum class EntryField { path, hashes, operation, shift, other };
    enum class HashField { plix, plixV1, rice, other };

    // Called only for path, operation and shift, because string() returns earlier for the other
    // two fields.
    std::string* entryText(EntryField field) {
        return field == EntryField::path ? &path_ : field == EntryField::operation ? &operation_ : &shift_;
    }
    std::string& hashText(HashField field) {
        return field == HashField::plix ? plix_ : field == HashField::plixV1 ? plixV1_ : rice_;
    }
    bool& hashSeen(HashField field) {
        return field == HashField::plix ? hasPlix_ : field == HashField::plixV1 ? hasPlixV1_ : hasRice_;
    }

    // Clears the previous entry's fields so that none carries over into the next.
    void beginEntry() {
        path_.clear(), operation_.clear(), shift_.clear();
        hasPath_ = hasOperation_ = hasShift_ = hasHashes_ = false;
        plix_.clear(), plixV1_.clear(), rice_.clear();
        hasPlix_ = hasPlixV1_ = hasRice_ = false;
    }

    // Fields not seen keep the defaults of a newly constructed ReplacementTexture.
    bool endEntry() {
        ReplacementTexture& texture = textures_.emplace_back();
        if (hasPath_) texture.path = std::move(path_);
        if (hasHashes_) {
            // As in readTexture, "plix" wins over "plixv1", and hashes with neither leave plix
            // empty.
            if (hasPlix_) {
                texture.hashes.plix = std::move(plix_);
            } else if (hasPlixV1_) {
                texture.hashes.plix = std::move(plixV1_);
            }
            if (hasRice_) texture.hashes.rice = std::move(rice_);
        }
        // Wrapped in a json string so that enumFrom maps an unknown name to value 0, as the
        // document reader does.
        if (hasOperation_) texture.operation = enumFrom(json(operation_), operationNames);
        if (hasShift_) texture.shift = enumFrom(json(shift_), shiftNames);
        place_ = Place::textures;
        return true;
    }

    // A value that is not a string where the entry or its hashes expect one
    // is the ordinary reader's to judge; one under a key they do not read
    // is passed over.
    bool skipOrRefuse() {
        const bool ignored = place_ == Place::entry ? entryField_ == EntryField::other : hashField_ == HashField::other;
        if (!ignored) return false;
        // place_ is restored when a closing event brings skipDepth_ back to 0.
        skipReturn_ = place_;
        skipDepth_ = 1;
        place_ = Place::skipped;
        return true;
    }

    bool value(json made) {
        switch (place_) {
        case Place::root:
            // A scalar top-level member; a repeated key overwrites the earlier one, so the last
            // stays.
            rest_[rootKey_] = std::move(made);
            return true;
        case Place::member:
            place(std::move(made));
            return true;
        case Place::entry:
            // A scalar under a read key (for example "path": 5) is refused; under an unread key it
            // is dropped.
            return entryField_ == EntryField::other;
        case Place::hashes:
            return hashField_ == HashField::other;
        case Place::skipped:
            return true;
        // A scalar at the top level, or as a "textures" element, is refused.
        default:
            return false;
        }
    }

    // A member of the file other than "textures", built as a document.
    bool openContainer(json container) {
        // Containers nested inside a skipped value only deepen the count.
        if (place_ == Place::skipped) {
            skipDepth_++;
            return true;
        }
        if (place_ == Place::root) {
            // member_ is the root of the document being built, and open_ is the chain of
            // containers down to the innermost open one.
            member_ = std::move(container);
            open_.assign(1, &member_);
            place_ = Place::member;
            return true;
        }
        if (place_ != Place::member) return false;
        // place returns the new container's address inside its parent, which becomes the innermost
        // open container.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool closeContainer() {
        if (place_ == Place::skipped) {
            if (--skipDepth_ == 0) place_ = skipReturn_;
            return true;
        }
        if (place_ != Place::member) return false;
        open_.pop_back();
        // When the outermost container closes, the finished member goes into rest_ under its
        // top-level key.
        if (open_.empty()) {
            rest_[rootKey_] = std::move(member_);
            place_ = Place::root;
        }
        return true;
    }

    json* place(json made) {
        json& container = *open_.back();
        // Arrays take the value at their end; objects take it under memberKey_, the latest key,
        // overwriting an earlier key of the same name.
        if (container.is_array()) {
            container.push_back(std::move(made));
            return &container.back();
        }
        json& slot = container[memberKey_];
        slot = std::move(made);
        return &slot;
    }

    Place place_ = Place::start;
    std::string rootKey_;
    // Starts as an empty object, so a file holding only "textures" still passes from_json's object
    // check.
    json rest_ = json::object();
    json member_;
    std::vector<json*> open_;
    std::string memberKey_;
    Place skipReturn_ = Place::start;
    // Counts the containers open inside the skipped value, the skipped one included.
    std::size_t skipDepth_ = 0;

    std::vector<ReplacementTexture> textures_;
    // Tells database() whether to replace from_json's texture list.
    bool texturesSeen_ = false;
    EntryField entryField_ = EntryField::other;
    HashField hashField_ = HashField::other;
    std::string path_, operation_, shift_;
    bool hasPath_ = false, hasOperation_ = false, hasShift_ = false, hasHashes_ = false;
    std::string plix_, plixV1_, rice_;
    bool hasPlix_ = false, hasPlixV1_ = false, hasRice_ = false;
};

// A reader of the plain form of JSON packs are written in: ASCII strings
// with the short escapes, integers, the three literals, at most 32 levels
// deep, with the events the JSON library's parser gives, several times as
// fast as that parser. It gives up (false) at the first byte outside that
// form, and at any syntax error, leaving the file to the library to judge.
class PlainJsonScanner {
public:
    // Keeps pointers into bytes, which must outlive the scan.
    PlainJsonScanner(std::span<const std::uint8_t> bytes, json::json_sax_t& handler)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()), handler_(handler) {}

    // The whole input: one value, with blanks around it.
    bool scan() {
        skipBlanks();
        if (!value(0)) return false;
        skipBlanks();
        // Anything other than blanks after the value fails the scan.
        return at_ == end_;
    }

private:
    // Deeper nesting is left to the library rather than recursed into here.
    static constexpr int kDepthLimit = 32;
    // The size argument that stands for an unknown element count.
    static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
    // Integers of up to 18 digits fit either of the library's integer types.
    static constexpr int kDigitLimit = 18;

    // Only JSON's four whitespace characters are skipped.
    void skipBlanks() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    bool next(std::uint8_t c) const { return at_ != end_ && *at_ == c; }

    bool value(int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
        case '{':
            return depth < kDepthLimit && object(depth + 1);
        case '[':
            return depth < kDepthLimit && array(depth + 1);
        case '"':
            // The handler receives text_ itself, which the next string() clears and refills.
            return string() && handler_.string(text_);
        case 't':
            return literal("true") && handler_.boolean(true);
        case 'f':
            return literal("false") && handler_.boolean(false);
        case 'n':
            return literal("null") && handler_.null();
        default:
            // Anything else goes to number(), which fails when no digit follows, as with a ']'
            // after a trailing comma.
            return number();
        }
    }

    bool object(int depth) {
        ++at_;
        if (!handler_.start_object(kUnknownSize)) return false;
        skipBlanks();
        if (next('}')) {
            ++at_;
            return handler_.end_object();
        }
        for (;;) {
            // Keys must be strings; a trailing comma before '}' fails here because no quote
            // follows.
            if (!next('"') || !string() || !handler_.key(text_)) return false;
            skipBlanks();
            if (!next(':')) return false;
            ++at_;
            skipBlanks();
            // depth is already this object's own level, so a nested container goes one level
            // deeper from it.
            if (!value(depth)) return false;
            skipBlanks();
            if (next(',')) {
                ++at_;
                skipBlanks();
                continue;
            }
            if (!next('}')) return false;
            ++at_;
            return handler_.end_object();
        }
    }

    bool array(int depth) {
        ++at_;
        if (!handler_.start_array(kUnknownSize)) return false;
        skipBlanks();
        if (next(']')) {
            ++at_;
            return handler_.end_array();
        }
        for (;;) {
            if (!value(depth)) return false;
            skipBlanks();
            if (next(',')) {
                ++at_;
                skipBlanks();
                continue;
            }
            if (!next(']')) return false;
            ++at_;
            return handler_.end_array();
        }
    }

    // Into text_; the opening quote is at at_.
    bool string() {
        // Each run of unescaped characters is appended in one step.
        ++at_;
        text_.clear();
        for (;;) {
            const std::uint8_t* run = at_;
            // Printable ASCII other than the quote and the backslash is copied as it stands.
            while (at_ != end_ && *at_ >= 0x20 && *at_ < 0x7F && *at_ != '"' && *at_ != '\\')
                ++at_;
            text_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            // Control characters, bytes of UTF-8 and \u escapes are the
            // library's to read.
            if (*at_ != '\\' || ++at_ == end_) return false;
            switch (*at_++) {
            case '"':
                text_ += '"';
                break;
            case '\\':
                text_ += '\\';
                break;
            case '/':
                text_ += '/';
                break;
            case 'b':
                text_ += '\b';
                break;
            case 'f':
                text_ += '\f';
                break;
            case 'n':
                text_ += '\n';
                break;
            case 'r':
                text_ += '\r';
                break;
            case 't':
                text_ += '\t';
                break;
            default:
                return false;
            }
        }
    }

    bool literal(std::string_view word) {
        // The whole word must fit before end_; whatever follows it is judged by the caller.
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // An integer without fraction or exponent; as the library reads them, a
    // minus sign makes it a signed one.
    bool number() {
        const bool negative = next('-');
        if (negative) ++at_;
        const std::uint8_t* digits = at_;
        std::uint64_t magnitude = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            magnitude = magnitude * 10 + (*at_ - '0');
            ++at_;
        }
        const std::ptrdiff_t count = at_ - digits;
        // Rejects a lone minus, more than 18 digits, and a leading zero such as "01", while "0"
        // itself passes.
        if (count == 0 || count > kDigitLimit || (count > 1 && *digits == '0')) return false;
        // Fractions and exponents are left to the library.
        if (next('.') || next('e') || next('E')) return false;
        // With at most 18 digits the magnitude is below 2^63, so it negates without overflow.
        if (negative) return handler_.number_integer(-static_cast<std::int64_t>(magnitude));
        return handler_.number_unsigned(magnitude);
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    json::json_sax_t& handler_;
    std::string text_;
};

} // namespace

// Sixteen lowercase hex digits, zero-padded: 0x1f gives "000000000000001f".
std::string hashToString(std::uint64_t hash) {
    char text[17];
    // The buffer holds the 16 digits and the NUL.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Reads blanks, an optional sign, an optional 0x and hex digits up to the first other character. "
// -1f" gives 2^64 - 31, and text with no digits gives 0.
std::uint64_t stringToHash(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        at++;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // The prefix counts only when a digit follows; "0x" alone is the digit 0.
    if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        hexDigit(text[at + 2]) >= 0) {
        at += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size() && hexDigit(text[at]) >= 0; at++) {
        // A nonzero top nibble before the shift means the value would lose bits; reading goes on,
        // but the result is the maximum whatever the sign.
        if (value > std::numeric_limits<std::uint64_t>::max() >> 4) overflow = true;
        value = value << 4 | static_cast<std::uint64_t>(hexDigit(text[at]));
    }
    if (overflow) return std::numeric_limits<std::uint64_t>::max();
    // A minus sign negates modulo 2^64.
    return negative ? 0 - value : value;
}

// Keyed by the parsed plix hash, so "1F" and "0x1f" name the same entry. An existing entry is
// overwritten in place and keeps its index.
std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t key = stringToHash(texture.hashes.plix);
    const auto found = textureIndex.find(key);
    if (found != textureIndex.end()) {
        ReplacementTexture& entry = textures[found->second];
        // The argument may itself be that element, in which case self-assignment is skipped.
        if (&entry != &texture) entry = texture;
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(textures.size());
    textureIndex[key] = index;
    textures.push_back(texture);
    return index;
}

// Returns a copy of the entry, or a default-constructed one for an unknown hash.
ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    const auto found = textureIndex.find(hash);
    return found != textureIndex.end() ? textures[found->second] : ReplacementTexture();
}

// Entries without a plix hash are left out; among entries with the same hash, the later index
// wins.
void ReplacementDatabase::rebuildTextureIndex() {
    textureIndex.clear();
    for (std::size_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.plix.empty())
            textureIndex[stringToHash(textures[i].hashes.plix)] = static_cast<std::uint32_t>(i);
    }
}

void from_json(const json& value, ReplacementDatabase& database) {
    // Anything but an object throws type_error 302 naming "plix.json".
    objectValue("plix.json", value);
    // Built aside, so that a throw leaves the caller's database as it was.
    ReplacementDatabase read;
    // With no "configuration" member, the configuration stays default-constructed instead of
    // passing through readConfiguration's fallbacks.
    if (const json* configuration = member(value, "configuration"))
        read.configuration = readConfiguration(objectValue("configuration", *configuration));
    if (const json* textures = member(value, "textures")) {
        for (const json& element : arrayValue("textures", *textures))
            read.textures.push_back(readTexture(element));
    }
    if (const json* filters = member(value, "operationFilters")) {
        for (const json& element : arrayValue("operationFilters", *filters)) {
            // Each filter must be an object; a missing wildcard reads as empty and a missing
            // operation as Stream.
            objectValue("operationFilters", element);
            read.operationFilters.push_back(
                {wildcardWithSlashes(stringOr(element, "wildcard")),
                 enumOr(element, "operation", operationNames, ReplacementOperation::Stream)});
        }
    }
    if (const json* filters = member(value, "shiftFilters")) {
        for (const json& element : arrayValue("shiftFilters", *filters)) {
            objectValue("shiftFilters", element);
            // Shift filters default to Half.
            read.shiftFilters.push_back({wildcardWithSlashes(stringOr(element, "wildcard")),
                                         enumOr(element, "shift", shiftNames, ReplacementShift::Half)});
        }
    }
    if (const json* extraFiles = member(value, "extraFiles")) {
        // Each extra file must be a string.
        for (const json& element : arrayValue("extraFiles", *extraFiles))
            read.extraFiles.push_back(stringValue("extraFiles", element));
    }
    read.rebuildTextureIndex();
    // The file's version only chose the shift default above.
    read.configuration.configurationVersion = 3;
    database = std::move(read);
}

// Always writes all five members and configuration version 3, whatever was read; "plixv1" is never
// written.
void to_json(json& value, const ReplacementDatabase& database) {
    const ReplacementConfiguration& configuration = database.configuration;
    json textures = json::array();
    for (const ReplacementTexture& texture : database.textures) {
        json entry = {{"path", texture.path},
                      {"hashes", {{"plix", texture.hashes.plix}, {"rice", texture.hashes.rice}}}};
        // Auto is written by omission, and readTexture reads the missing key back as Auto.
        if (texture.operation != ReplacementOperation::Auto)
            entry["operation"] = nameOf(texture.operation, operationNames);
        if (texture.shift != ReplacementShift::Auto) entry["shift"] = nameOf(texture.shift, shiftNames);
        textures.push_back(std::move(entry));
    }
    json operationFilters = json::array();
    for (const ReplacementOperationFilter& filter : database.operationFilters)
        operationFilters.push_back(
            {{"wildcard", filter.wildcard}, {"operation", nameOf(filter.operation, operationNames)}});
    json shiftFilters = json::array();
    for (const ReplacementShiftFilter& filter : database.shiftFilters)
        shiftFilters.push_back({{"wildcard", filter.wildcard}, {"shift", nameOf(filter.shift, shiftNames)}});
    json extraFiles = json::array();
    for (const std::string& file : database.extraFiles)
        extraFiles.push_back(file);

    value = json::object();
    value["configuration"] = {{"configurationVersion", std::uint32_t(3)},
                              {"autoPath", nameOf(configuration.autoPath, autoPathNames)},
                              {"defaultOperation", nameOf(configuration.defaultOperation, operationNames)},
                              {"defaultShift", nameOf(configuration.defaultShift, shiftNames)},
                              {"hashVersion", configuration.hashVersion}};
    value["textures"] = std::move(textures);
    value["operationFilters"] = std::move(operationFilters);
    value["shiftFilters"] = std::move(shiftFilters);
    value["extraFiles"] = std::move(extraFiles);
}

ReplacementDatabase readReplacementDatabase(std::span<const std::uint8_t> bytes) {
    // The quickest reader that takes the file: each of them reads what it
    // takes as the next one would.
    {
        // Each reader gets a fresh stream, since a failed one holds partial state.
        DatabaseStream stream;
        // A throw from database() propagates from here instead of passing to the next reader; only
        // a scan that returns false falls through.
        if (PlainJsonScanner(bytes, stream).scan()) return stream.database();
    }
    {
        DatabaseStream stream;
        // Parses strictly, so the input must end after the value, and comments are not allowed.
        if (json::sax_parse(bytes.begin(), bytes.end(), &stream, json::input_format_t::json, true, false))
            return stream.database();
    }
    // allow_exceptions is true, so syntax errors throw parse_error and from_json throws its type
    // errors.
    return json::parse(bytes.begin(), bytes.end(), nullptr, true, false).get<ReplacementDatabase>();
}

// Returns false when dump throws or when the stream is bad after flushing.
bool ReplacementDatabase::save(std::ostream& stream) const {
    try {
        // The default object type keeps its keys sorted; text that is not
        // UTF-8 makes dump throw.
        stream << json(*this).dump(4) << '\n';
        stream.flush();
    } catch (const json::exception& error) {
        // dump throws before anything reaches stream, so this call writes nothing there.
        std::fprintf(stderr, "JSON writing error: %s\n", error.what());
        return false;
    }
    return !stream.bad();
}

} // namespace Plix
