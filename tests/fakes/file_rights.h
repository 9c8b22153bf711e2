#pragma once
// Tests run as root, whom a file's mode does not stop: a file or folder made
// unreadable by its mode is unreadable only for the code run here, on a
// thread of its own whose effective capabilities lack the two that pass over
// modes (reading and searching). Capabilities are each thread's own, so the
// rest of the test keeps them; threads the call starts inherit the lack.
// For a user other than root this simply runs the call.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace zv::testing {

inline void without_root_file_rights(const std::function<void()>& call) {
  std::thread([&] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &head, caps), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &head, caps), 0);
    call();
  }).join();
}

}  // namespace zv::testing
