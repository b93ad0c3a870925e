// Preloaded (LD_PRELOAD) into a program under test: the program is killed
// with SIGKILL just before its Nth change to a folder's names (a rename, a
// link or an unlink), N given by KILL_AT_FOLDER_CHANGE, so that a test sees
// what the program leaves when it is stopped at each step in turn. Without
// the variable the program runs as it would.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> changes{0};

void before_change() {
    static const long fatal_change = [] {
        const char* value = std::getenv("KILL_AT_FOLDER_CHANGE");
        return value != nullptr ? std::atol(value) : 0L;
    }();
    if (++changes == fatal_change) kill(getpid(), SIGKILL);
}

template <typename Function> Function library(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    before_change();
    static const auto call = library<int (*)(const char*, const char*)>("rename");
    return call(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    before_change();
    static const auto call = library<int (*)(int, const char*, int, const char*)>("renameat");
    return call(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    before_change();
    static const auto call = library<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return call(from_folder, from, to_folder, to, flags);
}

int link(const char* from, const char* to) {
    before_change();
    static const auto call = library<int (*)(const char*, const char*)>("link");
    return call(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    before_change();
    static const auto call = library<int (*)(int, const char*, int, const char*, int)>("linkat");
    return call(from_folder, from, to_folder, to, flags);
}

int unlink(const char* path) {
    before_change();
    static const auto call = library<int (*)(const char*)>("unlink");
    return call(path);
}

int unlinkat(int folder, const char* path, int flags) {
    before_change();
    static const auto call = library<int (*)(int, const char*, int)>("unlinkat");
    return call(folder, path, flags);
}

} // extern "C"
