#include "app/administrator_rights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "testing/forwarding_env.h"

namespace setup::app {
namespace {

// An environment whose user and whose answer to the test of the installation folder a case
// sets; it notes the folder that was tested.
class UserAndAccess : public testing::ForwardingEnv {
 public:
  UserAndAccess(uid_t user, int access_error) : user_(user), access_error_(access_error) {}

  uid_t EffectiveUser() override { return user_; }
  int Access(int dir_fd, const char* path, int mode, int flags) override {
    tested_ = dir_fd == AT_FDCWD && mode == (W_OK | X_OK) && flags == AT_EACCESS ? path : "?";
    errno = access_error_;
    return access_error_ == 0 ? 0 : -1;
  }
  const std::string& tested() const { return tested_; }

 private:
  uid_t user_;
  int access_error_;
  std::string tested_;
};

TEST(FolderNeedingAdministrator, OnlyAFolderThisUserMayNotChangeNeedsTheAdministrator) {
  static const struct {
    uid_t user;
    int access_error;  // 0: the folder may be written and searched
    bool needs_administrator;
    bool tested;
  } cases[] = {
      {0, EACCES, false, false},  // root may always
      {1000, 0, false, true},
      {1000, EACCES, true, true},
      {1000, EPERM, true, true},
      // Cannot be judged here: the run says why itself.
      {1000, ENOENT, false, true},
      {1000, ENOTDIR, false, true},
      {1000, EROFS, false, true},
  };
  for (const auto& c : cases) {
    UserAndAccess env(c.user, c.access_error);
    const std::optional<std::string> folder = FolderNeedingAdministrator(env, "/srv/quenda");
    EXPECT_EQ(folder.value_or("-"), c.needs_administrator ? "/srv/quenda" : "-")
        << c.user << " " << c.access_error;
    EXPECT_EQ(env.tested(), c.tested ? "/srv/quenda" : "") << c.user << " " << c.access_error;
  }
}

}  // namespace
}  // namespace setup::app
