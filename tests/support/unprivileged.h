#pragma once

#include <string>

#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Root reads and writes every file, so a test of access rights has to run as somebody the rights
// apply to. As root, Enter() forks: the child becomes the unprivileged user `nobody` (uid 65534
// where no such entry exists), owns `folder`, and runs the rest of the test; the parent waits for
// it and takes its verdict. The child ends with the test: this object's destructor ends it, also
// after a failed ASSERT or an exception, before the fixture (whose folder the parent removes) is
// torn down twice.
//
//     testing_support::Unprivileged user;
//     if (!user.Enter(Dir))
//         return; // root's part is done, or nobody to run as
class Unprivileged {
public:
    Unprivileged() = default;
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    ~Unprivileged() {
        if (!InChild)
            return;
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    // True where the test goes on in this process: not root, or the child. False in root's parent
    // process, which has recorded the child's outcome (a failure, or a skip where no unprivileged
    // user can be taken).
    bool Enter(const std::string& folder) {
        if (::geteuid() != 0)
            return true;
        uid_t uid = 65534;
        gid_t gid = 65534;
        if (const passwd* pw = ::getpwnam("nobody")) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        std::fflush(nullptr); // or the child writes what is buffered here a second time
        const pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return false;
        }
        if (child == 0) {
            InChild = true;
            if (::chown(folder.c_str(), uid, gid) != 0 || ::setgroups(0, nullptr) != 0 ||
                ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
                std::fflush(nullptr);
                ::_exit(kNoUser);
            }
            return true;
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoUser) {
            Skip();
            return false;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the part run as uid " << uid << " failed (status " << status << ")";
        return false;
    }

private:
    static void Skip() { GTEST_SKIP() << "no unprivileged user to run as"; }

    static constexpr int kNoUser = 77;
    bool InChild = false;
};

} // namespace testing_support

#else

namespace testing_support {

// Windows has no user who passes every access check, so the test runs as it is.
class Unprivileged {
public:
    bool Enter(const std::string&) { return true; }
};

} // namespace testing_support

#endif
