/*
 * Sets and reads the calling thread's name through pthreads, cutting it to max_thread_name_length
 * characters.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace platform {

void set_current_thread_name(std::string_view name) {
    std::string kept(name.substr(0, max_thread_name_length));
    pthread_setname_np(pthread_self(), kept.c_str());
}

std::string current_thread_name() {
    char name[max_thread_name_length + 1] = {};
    // A failed lookup gives an empty name.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

} // namespace platform
