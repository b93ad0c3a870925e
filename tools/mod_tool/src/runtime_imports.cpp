/*
 * Decides whether an imported name is one that nobody provides, and if so says why and what to do
 * instead. Names in drummet's compiler-helper list are accepted first. Any other name starting
 * with "__" is taken as a gcc helper and gets advice from helper_advice. Names in the C library
 * tables get advice from library_advice, which tests its tables in a fixed order. Every other name
 * yields an empty string.
 */
#include "runtime_imports.h"

#include "text.h"

#include "drummet/compiler_helpers.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace mod_tool {

namespace {

// Linear search; the tables are small.
bool among(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// gcc multiplies and divides complex numbers through these unless it may
// skip C's rules for infinities.
constexpr std::string_view complex_helpers[] = {"__mulsc3", "__muldc3", "__divsc3", "__divdc3"};

// The float arithmetic of -msoft-float: "__addsf3", "__ltdf2", "__fixsfsi"
// and their kin name an operation and sf or df.
bool is_soft_float_helper(std::string_view name) {
    // The two conversions between single and double that the op-and-type pattern below does not
    // produce.
    if (name == "__extendsfdf2" || name == "__truncdfsf2") return true;
    static constexpr std::string_view arithmetic[] = {"add", "sub", "mul", "div"};
    static constexpr std::string_view two_operand[] = {"neg", "eq", "ne", "lt", "le", "gt", "ge", "unord"};
    // Candidate names are built for each type and compared, e.g. "lt" with "df" gives "__ltdf2".
    // Arithmetic names end in 3 and negation or comparison names end in 2.
    for (const std::string_view type : {"sf", "df"}) {
        const std::string t(type);
        for (const std::string_view op : arithmetic)
            if (name == "__" + std::string(op) + t + "3") return true;
        for (const std::string_view op : two_operand)
            if (name == "__" + std::string(op) + t + "2") return true;
        // Conversions between int and float, e.g. "__fixdfsi" or "__floatunsisf".
        if (name == "__fix" + t + "si" || name == "__fixuns" + t + "si" || name == "__floatsi" + t ||
            name == "__floatunsi" + t) {
            return true;
        }
    }
    return false;
}

// Functions of the C library that mods call by habit. gcc turns the
// builtin forms of a few into instructions; -ffreestanding keeps a call by
// the plain name a call.
constexpr std::string_view square_roots[] = {"sqrt", "sqrtf", "sqrtl"};
// Kept apart from library_functions so library_advice can point to the __builtin_ form.
constexpr std::string_view inline_builtins[] = {"fabs", "fabsf", "fabsl",    "abs",
                                                "labs", "llabs", "copysign", "copysignf"};
// Not in library_functions, so unprovided_import tests this table separately.
constexpr std::string_view heap_functions[] = {"malloc", "calloc", "realloc", "free"};
// What a mod would print with, or read and write files with: host code can,
// and a mod brings host code as a native library.
constexpr std::string_view console_functions[] = {"printf", "fprintf", "vprintf", "vfprintf",
                                                  "puts",   "putchar", "fputs"};
constexpr std::string_view formatting_functions[] = {"sprintf", "snprintf", "vsprintf", "vsnprintf"};
constexpr std::string_view file_functions[] = {"fopen", "fclose", "fread", "fwrite"};
constexpr char native_libraries[] = "(see \"Native libraries\" in docs/modding.md)";
// The stdio names here are repeated in the console, formatting and file tables, which only decide
// the advice. Square roots, inline builtins and heap functions are absent, so unprovided_import
// tests them on their own.
constexpr std::string_view library_functions[] = {
    // string.h (memcpy, memmove, memset and memcmp are provided)
    "strlen", "strnlen", "strcpy", "strncpy", "strcat", "strncat", "strcmp", "strncmp", "strchr", "strrchr", "strstr",
    "strspn", "strcspn", "strpbrk", "strtok", "strdup", "strndup", "strerror", "memchr", "memrchr", "memccpy", "bzero",
    "bcopy", "bcmp",
    // stdio.h
    "printf", "fprintf", "sprintf", "snprintf", "vprintf", "vfprintf", "vsprintf", "vsnprintf", "puts", "putchar",
    "fputs", "fopen", "fclose", "fread", "fwrite",
    // stdlib.h
    "div", "ldiv", "atoi", "atol", "atoll", "atof", "strtol", "strtoul", "strtoll", "strtoull", "strtod", "strtof",
    "qsort", "bsearch", "rand", "srand", "exit", "abort",
    // ctype.h
    "isalpha", "isdigit", "isalnum", "isspace", "isupper", "islower", "isprint", "isxdigit", "toupper", "tolower",
    // math.h
    "floor", "floorf", "ceil", "ceilf", "round", "roundf", "trunc", "truncf", "rint", "rintf", "nearbyint", "lrint",
    "lrintf", "llrint", "llrintf", "lround", "lroundf", "llround", "fmod", "fmodf", "pow", "powf", "exp", "expf", "log",
    "logf", "log10", "log10f", "log2", "log2f", "sin", "sinf", "cos", "cosf", "tan", "tanf", "asin", "asinf", "acos",
    "acosf", "atan", "atanf", "atan2", "atan2f", "hypot", "hypotf", "cbrt", "cbrtf", "fmin", "fminf", "fmax", "fmaxf",
    "frexp", "ldexp", "ldexpf", "modf", "modff"};

// Complex helpers are matched first, then soft-float helpers. Any other "__" name gets the generic
// advice.
std::string helper_advice(const std::string& name) {
    const std::string_view n = name;
    if (among(complex_helpers, n)) {
        return "it multiplies or divides complex numbers; compile with -fcx-limited-range and gcc does that inline";
    }
    if (is_soft_float_helper(n)) {
        return "it is float arithmetic of -msoft-float; compile without it, as the modding guide does, and gcc uses "
               "the VR4300's float unit";
    }
    return "avoid the operation that makes gcc call it, or write that operation in the mod";
}

std::string library_advice(const std::string& name) {
    const std::string_view n = name;
    // The name is put into the advice, e.g. "sqrtf" gives "__builtin_sqrtf".
    if (among(square_roots, n)) {
        return "compile with -fno-math-errno and call __builtin_" + name +
               ", which gcc then turns into the VR4300's square-root instruction (with -ffreestanding a call of " +
               name + " by that name stays a call)";
    }
    if (among(inline_builtins, n)) return "call __builtin_" + name + ", which gcc turns into instructions";
    if (among(heap_functions, n)) return "allocate with recomp_alloc and recomp_free of the mod API";
    if (among(console_functions, n)) {
        return text("a mod has no console to print to; to show a value, pass it to a function of a native library of "
                    "the mod and print it there ",
                    native_libraries);
    }
    if (among(formatting_functions, n)) {
        return text("write the formatting in the mod, or pass the values to a function of a native library of the "
                    "mod, which can call ",
                    name, " ", native_libraries);
    }
    if (among(file_functions, n)) {
        return text("a mod has no files; a function of a native library of the mod can read and write them ",
                    native_libraries);
    }
    // Reached for the string, stdlib, ctype and math names, and for stdio names outside the three
    // stdio tables.
    return "write " + name + " in the mod";
}

} // namespace

std::string unprovided_import(const std::string& name) {
    const auto provided = drummet::compiler_helper_names();
    // Checked before the "__" test, so a helper the runtime gives every mod is accepted.
    if (std::find(provided.begin(), provided.end(), name) != provided.end()) return {};
    // Every remaining "__" name is refused, even one matched by neither helper table.
    if (name.starts_with("__")) {
        return text(name, " is a helper of gcc's run-time library that mods are not given: ", helper_advice(name));
    }
    const std::string_view n = name;
    if (among(square_roots, n) || among(inline_builtins, n) || among(heap_functions, n) ||
        among(library_functions, n)) {
        return text(name, " is a function of the C library, which mods are not given: ", library_advice(name));
    }
    // Other names may be exports of the game, which cannot be known here, so they are allowed.
    return {};
}

} // namespace mod_tool
