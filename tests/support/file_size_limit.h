#pragma once
// The process's file-size limit, lowered for one scope: a write past it
// fails with EFBIG (SIGXFSZ is ignored meanwhile) as on a full disk, which
// even root cannot write through. The limit holds for every thread of the
// process.

#include <signal.h>
#include <sys/resource.h>

namespace test_files {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    sighandler_t previous_handler_ = SIG_DFL;
    bool applied_ = false;
};

} // namespace test_files
