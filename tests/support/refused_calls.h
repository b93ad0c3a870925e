#pragma once
// The kernel made to refuse calls that some file systems lack, for one
// process and everything it starts, so that code meant for those file
// systems meets them on any disk: a seccomp filter. The process keeps it for
// good (and can gain no privileges after it), so it belongs in a child
// (forked_child.h) that then runs the program under test.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace test_calls {

enum class Refused {
    nothing,
    // renameat2 with RENAME_EXCHANGE fails with EINVAL, as on exFAT, NFS and
    // many FUSE file systems.
    exchange,
    // That, and hard links fail with EPERM too, as on FAT and exFAT.
    exchange_and_links,
};

inline const char* refused_name(Refused refused) {
    switch (refused) {
    case Refused::nothing:
        return "nothing_refused";
    case Refused::exchange:
        return "exchange_refused";
    case Refused::exchange_and_links:
        return "exchange_and_links_refused";
    }
    return "";
}

inline void PrintTo(Refused refused, std::ostream* out) { *out << refused_name(refused); }

// Installs the filter in the calling process. False when it could not be,
// or the machine is one it does not know.
inline bool refuse_calls(Refused refused) {
    if (refused == Refused::nothing) return true;
#if defined(__x86_64__)
    constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
    constexpr std::uint32_t native_arch = 0;
#endif
    if (native_arch == 0) return false;
#if defined(__NR_link)
    const std::uint32_t link_call = __NR_link;
#else
    const std::uint32_t link_call = __NR_linkat;
#endif
    // The flags are renameat2's fifth argument; the low word holds them.
    const std::uint32_t flags_word = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t) +
                                     (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(std::uint32_t));
    constexpr std::uint32_t exchange_flag = 1 << 1; // RENAME_EXCHANGE
    const std::uint32_t on_link =
        refused == Refused::exchange_and_links ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW;
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 0, 9),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_word),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, exchange_flag, 0, 5),
        /* 6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, link_call, 1, 0),
        /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, on_link),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace test_calls
