#pragma once
// Uses up this process's descriptors, as a flood of connections does, and
// gives them back when it goes. The soft limit is lowered for the while so
// that filling it is cheap.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class DescriptorExhaustion {
public:
    DescriptorExhaustion() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers_.push_back(fd);
    }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    ~DescriptorExhaustion() { release(); }

    // Frees one descriptor, for the caller's next open to take.
    void spare_one() {
        if (fillers_.empty()) return;
        ::close(fillers_.back());
        fillers_.pop_back();
    }
    void release() {
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};
