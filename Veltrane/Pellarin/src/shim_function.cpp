#include "pellarin/shim_function.h"

#include "jit_placement.h"

#include <cstdio>

namespace Pellarin {

std::optional<ShimFunction> create_shim_function(ShimTarget* target, std::uint64_t value) {
    namespace x86 = asmjit::x86;
    asmjit::CodeHolder code;
    code.init(asmjit::Environment::host());
    x86::Assembler as(&code);
    // rdi and rsi already hold rdram and the context, where the target
    // expects them; the word goes third.
    as.mov(x86::rdx, value);
    as.mov(x86::rax, reinterpret_cast<std::uintptr_t>(target));
    as.jmp(x86::rax);

    std::string error;
    JitBlock block = place_code(code, {}, {}, error);
    if (!block) {
        std::fprintf(stderr, "Live recompiler: shim: %s\n", error.c_str());
        return std::nullopt;
    }
    ShimFunction shim;
    shim.entry = reinterpret_cast<void (*)(std::uint8_t*, GuestContext*)>(const_cast<std::uint8_t*>(block.code()));
    shim.code = std::move(block);
    return shim;
}

} // namespace Pellarin
