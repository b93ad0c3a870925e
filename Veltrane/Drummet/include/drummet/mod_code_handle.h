#pragma once
// The host code of one code mod, as the rest of the mod system sees it: a
// native library built ahead of time or code recompiled when the mod loads.

#include "drummet/host_faults.h"
#include "drummet/mod_errors.h"
#include "platform/dynamic_library.h"
#include "recomp.h"

#include <cstdint>
#include <string>

namespace Pellarin {
struct RecompProgram;
}

namespace drummet {

// A library opened for a mod, with the API version it declares (-1 when it
// exports no "recomp_api_version"), watched so that its faults name the mod.
struct LoadedNativeLibrary {
    platform::DynamicLibrary library;
    std::int32_t api_version = -1;
    NativeLibraryWatch fault_watch; // goes before the library closes
};

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    // The code is usable.
    virtual bool is_open() const = 0;
    // The mod API version the code was built for.
    virtual std::int32_t api_version() const = 0;
    // Makes every call of import `import_index` in the mod's code reach `function`.
    virtual void bind_import(std::uint64_t import_index, GuestFunction* function) = 0;
    // Binds every call the mod's code makes into a base function.
    virtual CodeModLoadError fill_reference_symbols(const Pellarin::RecompProgram& program, std::string& detail) = 0;
    // The global index of the mod's first event.
    virtual std::uint32_t first_event_index() const = 0;
    // Where the mod's section `section_index` lies in guest memory.
    virtual void set_section_address(std::uint64_t section_index, std::uint32_t address) = 0;
    // The host entry of function `function_index` of the program.
    virtual GuestFunction* find_function(std::uint64_t function_index) const = 0;
};

} // namespace drummet
