/*
 * Checks that a folder has one lock holder at a time and that the outcomes of try_acquire stay
 * apart: losing to another holder is a success with the state held_elsewhere, while a folder that
 * cannot be made is an error.
 */
#include "base/instance_lock.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vossel {
namespace {

using State = InstanceLock::State;

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  testing::TempDir root;
  const auto folder = root.path() / "data/test.bundle";

  auto first = InstanceLock::try_acquire(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->state(), State::held_here);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a missing folder is created";

  // A second holder in the same process counts like another process: the lock belongs to the
  // open folder, not to the process.
  auto second = InstanceLock::try_acquire(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->state(), State::held_elsewhere);

  auto elsewhere = InstanceLock::try_acquire(root.path() / "other home");
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ(elsewhere->state(), State::held_here);

  // The object stays alive after this call, so the third attempt shows that release alone frees
  // the folder.
  first->release();
  auto third = InstanceLock::try_acquire(folder);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->state(), State::held_here);
}

TEST(InstanceLock, AFolderThatCannotBeMadeFailsWithTheSystemsText) {
  testing::TempDir root;
  testing::write_file(root.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so creation fails even for root.
  auto lock = InstanceLock::try_acquire(root.path() / "file/data");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().empty());
}

}  // namespace
}  // namespace vossel
