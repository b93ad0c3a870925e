#pragma once
// The mod system's result codes: each operation returns one, 0 meaning
// success, and keeps a detail text beside it that names what was wrong.

#include <cstdint>
#include <string>

namespace drummet {

// Opening a mod: its container or folder, its manifest, its game.
enum class ModOpenError : std::int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumRecompVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
};

// Loading an opened mod for the running game.
enum class ModLoadError : std::int32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumRecompVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
    RomPatchConflict = 6,
    FailedToLoadPatch = 7,
};

// Loading a mod's code; reaches the user as ModLoadError::FailedToLoadCode
// with this code's message in the detail.
enum class CodeModLoadError : std::int32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    FailedToParseSyms = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadNativeCode = 6,
    FailedToLoadNativeLibrary = 7,
    FailedToFindNativeExport = 8,
    FailedToRecompile = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BaseRecompConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
    // A code file that is there but refused: too large, no regular file,
    // damaged. The detail names the file and why.
    CodeFileUnreadable = 24,
};

// One failure of loading mods for a game. `mod_id` is the game's mod game id
// for ModLoadError::InvalidGame, and empty for a failure of no single mod.
struct ModLoadFailure {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string detail;
};

// The fixed English message of each code. Values outside the enumerations
// give "Unknown mod opening error: N" and "Unknown mod loading error N".
std::string mod_open_error_to_string(ModOpenError error);
std::string mod_load_error_to_string(ModLoadError error);
// Values outside the enumeration give "Unknown code mod loading error N";
// nothing produces them.
std::string code_mod_load_error_to_string(CodeModLoadError error);

} // namespace drummet
