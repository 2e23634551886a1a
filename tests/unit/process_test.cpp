#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "base/file_descriptor.h"
#include "base/process.h"

namespace vossel {
namespace {

// The count follows the descriptors this process really holds: it falls by one for each one
// opened and comes back when they are closed, and is nothing but the room left under a limit.
TEST(Process, CountsTheDescriptorsLeftUnderTheLimit) {
  const auto before = process::free_descriptors();
  ASSERT_TRUE(before.has_value());
  {
    std::vector<FileDescriptor> held;
    for (int i = 0; i < 10; ++i) held.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(process::free_descriptors(), *before - 10);
  }
  EXPECT_EQ(process::free_descriptors(), before);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto open_now = static_cast<rlim_t>(saved.rlim_cur - *before);
  rlimit lowered = saved;
  lowered.rlim_cur = open_now + 50;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto under_lowered = process::free_descriptors();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(under_lowered, 50u);
}

}  // namespace
}  // namespace vossel
