// A native code mod as a build of a symbol file would make it: one export per
// function and the variables the loader fills. Built in variants that lack a
// variable, declare another API version, or export one more function.

#include <cstdint>

namespace {
struct Context; // the guest register record; only passed on here
using GuestFn = void (*)(std::uint8_t* rdram, Context* ctx);
using TriggerFn = void (*)(std::uint8_t* rdram, Context* ctx, std::uint32_t event_index);
} // namespace

#define MOD_API __attribute__((visibility("default")))

extern "C" {

#ifndef NATIVE_MOD_NO_API_VERSION
MOD_API std::int32_t recomp_api_version = NATIVE_MOD_API_VERSION;
#endif
MOD_API GuestFn imported_funcs[2];
MOD_API GuestFn reference_symbol_funcs[2];
MOD_API std::uint32_t base_event_index;
MOD_API TriggerFn recomp_trigger_event;
MOD_API void* get_function;
MOD_API void* cop0_status_write;
MOD_API void* cop0_status_read;
MOD_API void* switch_error;
MOD_API void* do_break;
MOD_API std::uint32_t* reference_section_addresses;
#ifndef NATIVE_MOD_NO_SECTION_ADDRESSES
MOD_API std::uint32_t section_addresses[1];
#endif

// Function 0 of the program, named in the symbol file: calls its first
// import, both base functions it references, and its first event.
MOD_API void named_function(std::uint8_t* rdram, Context* ctx) {
    imported_funcs[0](rdram, ctx);
    reference_symbol_funcs[0](rdram, ctx);
    reference_symbol_funcs[1](rdram, ctx);
    recomp_trigger_event(rdram, ctx, base_event_index);
}

// Function 1, unnamed in the symbol file: calls its second import.
MOD_API void mod_func_1(std::uint8_t* rdram, Context* ctx) {
    if (imported_funcs[1] != nullptr) imported_funcs[1](rdram, ctx);
}

#ifdef NATIVE_MOD_OTHER_EXPORT
// Only in the variant that tells two libraries of one file name apart.
MOD_API void other_function(std::uint8_t*, Context*) {}
#endif

} // extern "C"
