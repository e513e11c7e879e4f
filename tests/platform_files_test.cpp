/*
 * Tests the platform layer: file streams, file existence and removal, path expansion, number
 * conversion and the choice of a writable folder. The file tests work in a temporary folder and
 * lean on one rule, that a stream keeps its file to itself until it is destroyed; braces around a
 * stream therefore mark how long the file is held. The rule is tried within one process, against a
 * foreign lock and from a second process. Failures are mostly compared by their exact message,
 * because that text reaches the user.
 */
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/system_reason.h"
#include "support/temp_folder.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/win32_text.h"
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using platform::FileMode;
using platform::TFileStream;

namespace {

// A folder of its own for each test, removed with everything in it afterwards.
class FilesTest : public ::testing::Test {
protected:
    FilesTest() : Folder("platform-files"), Dir(Folder.Name()) {}

    std::string Path(const std::string& name) const { return Folder.Path(name); }
    static void MakeFolder(const std::string& path) {
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(std::filesystem::create_directory(testing_support::TextPath(path))) << path;
    }

    static void Put(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is free when a
        // TFileStream opens it next.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Must stay ahead of Dir, whose initialiser reads its name: members are initialised in the
    // order of their declaration.
    testing_support::TempFolder Folder;
    std::string Dir;
};

// Another program that keeps others out of the file the way our streams do: an exclusive lock on
// POSIX; on Windows an open that shares nothing but reading (ours shares nothing at all).
class ForeignLock {
public:
#ifdef _WIN32
    explicit ForeignLock(const std::string& path) : Path(platform::win32::Widen(path)) {}
    ~ForeignLock() {
        if (Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(Handle);
    }
    bool Take() {
        // CreateFileW fails when its access or sharing conflicts with a handle that is already
        // open, so the open is itself the attempt to lock.
        Handle = ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        return Handle != INVALID_HANDLE_VALUE;
    }

private:
    std::wstring Path;
    HANDLE Handle = INVALID_HANDLE_VALUE;
#else
    explicit ForeignLock(const std::string& path) : Fd(::open(path.c_str(), O_RDONLY)) {}
    ~ForeignLock() {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Take() {
        // LOCK_NB makes flock return at once; waiting for a holder in this same process would hang
        // the test. The lock belongs to the open file description, so two opens in one process
        // exclude each other just as two programs do.
        return Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
    }

private:
    int Fd;
#endif
    // A copy would close the same handle or descriptor a second time.
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
};

// This test program's folder and the name of a program beside it.
std::string BesideThisProgram(const std::string& name) {
#ifdef _WIN32
    return platform::ExecutableFolder() + name + ".exe";
#else
    return platform::ExecutableFolder() + name;
#endif
}

const std::string kInUse = platform::FileInUseReason;

} // namespace

TEST_F(FilesTest, StreamReadsWritesSeeksAndTellsItsSize) {
    TFileStream s(Path("a.bin"), FileMode::CreateReadWrite);
    EXPECT_EQ(s.FileName(), Path("a.bin"));
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.Size(), 5);
    // Writing leaves the position at the end; without the seek the read would find no bytes.
    s.SeekToStart();
    char got[5] = {};
    s.ReadBuffer(got, 5);
    EXPECT_EQ(std::string(got, 5), "hello");
}

TEST_F(FilesTest, ShortReadThrowsStreamReadError) {
    Put(Path("a.bin"), "ab");
    TFileStream s(Path("a.bin"), FileMode::OpenRead);
    char got[3] = {};
    try {
        // Two bytes are there and three are wanted: a partial read counts as a failure.
        s.ReadBuffer(got, 3);
        FAIL() << "no exception";
    } catch (const platform::EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST_F(FilesTest, WriteToAReadOnlyStreamReturnsZeroInsteadOfThrowing) {
    Put(Path("a.bin"), "ab");
    TFileStream s(Path("a.bin"), FileMode::OpenRead);
    EXPECT_EQ(s.Write("x", 1), 0);
}

TEST_F(FilesTest, SizeIsSixtyFourBit) {
    { TFileStream s(Path("big.bin"), FileMode::CreateReadWrite); }
    // A sparse file past 4 GiB costs no disk space.
    std::filesystem::resize_file(testing_support::TextPath(Path("big.bin")), 5'000'000'000LL);
    TFileStream s(Path("big.bin"), FileMode::OpenRead);
    // 5,000,000,000 exceeds 2^32; a size cut to 32 bits would come out as 705,032,704.
    EXPECT_EQ(s.Size(), 5'000'000'000LL);
}

TEST_F(FilesTest, CreateEmptiesAnExistingFileAndMakesAMissingOne) {
    Put(Path("a.bin"), "old");
    {
        TFileStream s(Path("a.bin"), FileMode::CreateReadWrite);
        EXPECT_EQ(s.Size(), 0);
    }
    TFileStream s(Path("new.bin"), FileMode::CreateReadWrite);
    EXPECT_TRUE(platform::FileExists(Path("new.bin")));
}

TEST_F(FilesTest, EveryModeDeniesEveryOtherWhileHeld) {
    const FileMode modes[] = {FileMode::OpenRead, FileMode::CreateReadWrite,
                              FileMode::OpenReadWrite};
    for (FileMode first : modes)
        for (FileMode second : modes) {
            Put(Path("a.bin"), "keep");
            {
                TFileStream held(Path("a.bin"), first);
                // Opening in this mode has just emptied the file, so the text is put back for the
                // check at the end of the round.
                if (first == FileMode::CreateReadWrite) {
                    EXPECT_EQ(held.Write("keep", 4), 4);
                }
                const std::string verb = second == FileMode::CreateReadWrite ? "create" : "open";
                try {
                    TFileStream again(Path("a.bin"), second);
                    ADD_FAILURE() << "second open succeeded";
                } catch (const platform::Exception& e) {
                    EXPECT_EQ(e.what(),
                              "Cannot " + verb + " file \"" + Path("a.bin") + "\". " + kInUse);
                    // The exception type follows the second mode: EFCreateError for a create, a
                    // different type for the two opens.
                    EXPECT_EQ(second == FileMode::CreateReadWrite,
                              dynamic_cast<const platform::EFCreateError*>(&e) != nullptr);
                }
            }
            // In particular "create" did not empty the held file (read once it is free again:
            // on Windows nobody reads a held file).
            EXPECT_EQ(Get(Path("a.bin")), "keep");
        }
}

TEST_F(FilesTest, StreamsAndOtherLockingProgramsExcludeEachOther) {
    Put(Path("a.bin"), "x");
    {
        TFileStream held(Path("a.bin"), FileMode::OpenRead);
        EXPECT_FALSE(ForeignLock(Path("a.bin")).Take());
    }
    // Closed with the stream: the file is free again.
    ForeignLock other(Path("a.bin"));
    ASSERT_TRUE(other.Take());
    EXPECT_THROW(TFileStream(Path("a.bin"), FileMode::OpenRead), platform::EFOpenError);
}

TEST_F(FilesTest, StreamInAnotherProcessIsRefusedWhileOursHoldsTheFile) {
    Put(Path("a.bin"), "x");
    // The other process's exit code: 0 opened, 1 refused as in use, 2 anything else.
    const auto otherProcessOpens = [&]() {
        return testing_support::RunProgram(BesideThisProgram("open_probe"), {Path("a.bin")});
    };
    {
        // A lock known only inside this process would satisfy the test of the mode pairs; a second
        // program tells the difference.
        TFileStream held(Path("a.bin"), FileMode::OpenReadWrite);
        EXPECT_EQ(otherProcessOpens(), 1);
    }
    EXPECT_EQ(otherProcessOpens(), 0);
}

TEST_F(FilesTest, OpenFailuresNameTheFullPathAndTheReason) {
    MakeFolder(Path("folder"));
    const std::string cwd = testing_support::PathText(std::filesystem::current_path());
    // The part after the last hyphen of the temporary folder's name is reused, which makes it
    // unlikely that the current folder holds a file of this name.
    const std::string relative =
        "no-such-file-" + Folder.Name().substr(Folder.Name().rfind('-') + 1) + ".bin";
    const char sep = testing_support::kSeparator;
    // POSIX has one error for a missing file and a missing folder, Windows has two. A folder
    // opened as a file is "is a directory" on the one and "access denied" on the other.
    const std::string noFile = SYSTEM_REASON(ENOENT, ERROR_FILE_NOT_FOUND);
    const std::string noFolder = SYSTEM_REASON(ENOENT, ERROR_PATH_NOT_FOUND);
    const std::string folder = SYSTEM_REASON(EISDIR, ERROR_ACCESS_DENIED);
    struct Case {
        std::string Name;
        FileMode Mode;
        std::string Message;
    } cases[] = {
        {Path("missing.bin"), FileMode::OpenRead,
         "Cannot open file \"" + Path("missing.bin") + "\". " + noFile},
        {Path("missing.bin"), FileMode::OpenReadWrite,
         "Cannot open file \"" + Path("missing.bin") + "\". " + noFile},
        {relative, FileMode::OpenRead,
         "Cannot open file \"" + cwd + sep + relative + "\". " + noFile},
        {Dir + sep + "." + sep + "folder" + sep + ".." + sep + "missing.bin", FileMode::OpenRead,
         "Cannot open file \"" + Path("missing.bin") + "\". " + noFile},
        {Path("nowhere/a.bin"), FileMode::CreateReadWrite,
         "Cannot create file \"" + Path("nowhere/a.bin") + "\". " + noFolder},
        {Path("folder"), FileMode::OpenRead,
         "Cannot open file \"" + Path("folder") + "\". " + folder},
        {Path("folder"), FileMode::CreateReadWrite,
         "Cannot create file \"" + Path("folder") + "\". " + folder},
    };
    // The message has to show the expanded path: a relative name gets the current folder in front,
    // and a detour through "folder" and ".." disappears from the text.
    for (const auto& c : cases) {
        try {
            TFileStream s(c.Name, c.Mode);
            ADD_FAILURE() << c.Name << " opened";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.what(), c.Message);
        }
    }
}

#ifndef _WIN32
TEST_F(FilesTest, FileWithoutAccessCannotBeOpened) {
    testing_support::Unprivileged user; // root reads every file
    if (!user.Enter(Dir))
        return;
    Put(Path("a.bin"), "x");
    ASSERT_EQ(::chmod(Path("a.bin").c_str(), 0), 0);
    try {
        TFileStream s(Path("a.bin"), FileMode::OpenRead);
        FAIL() << "opened";
    } catch (const platform::EFOpenError& e) {
        EXPECT_EQ(e.what(), "Cannot open file \"" + Path("a.bin") + "\". Permission denied");
    }
}
#endif

TEST_F(FilesTest, FileExistsCountsFilesButNoFolders) {
    // An empty file counts as existing, so a size of 0 alone is no ground for a refusal.
    Put(Path("a.bin"), "");
    MakeFolder(Path("folder"));
    EXPECT_TRUE(platform::FileExists(Path("a.bin")));
    EXPECT_FALSE(platform::FileExists(Path("folder")));
    EXPECT_FALSE(platform::FileExists(Path("missing")));
    EXPECT_FALSE(platform::FileExists(""));
}

#ifndef _WIN32
TEST_F(FilesTest, FileExistsCountsNoFifoDeviceOrProcFile) {
    // None of these has a size to upload: each would "upload" nothing and verify as equal.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    // Linux reports /proc/self/status as a regular file of size 0, so the file type alone does not
    // tell it from an ordinary empty file.
    for (const std::string& name : {Path("fifo"), std::string("/dev/zero"),
                                    std::string("/dev/null"), std::string("/proc/self/status")})
        EXPECT_FALSE(platform::FileExists(name)) << name;
    // A link counts as what it leads to.
    Put(Path("a.bin"), "x");
    std::filesystem::create_symlink(Path("a.bin"), Path("to-file"));
    std::filesystem::create_symlink("/dev/zero", Path("to-device"));
    EXPECT_TRUE(platform::FileExists(Path("to-file")));
    EXPECT_FALSE(platform::FileExists(Path("to-device")));
}
#else
TEST_F(FilesTest, FileExistsCountsNoDevice) {
    // The null device and a pipe have no size to upload: each would "upload" nothing and verify
    // as equal. (No serial device is named here: nothing may touch a real port.)
    for (const std::string& name : {std::string("NUL"), std::string("nul"), Path("NUL"),
                                    std::string("\\\\.\\NUL"), std::string("\\\\.\\pipe\\x")})
        EXPECT_FALSE(platform::FileExists(name)) << name;
    Put(Path("a.bin"), "x");
    // This prefix switches off path parsing, but the name still leads to an ordinary file, unlike
    // the device names above.
    EXPECT_TRUE(platform::FileExists("\\\\?\\" + Path("a.bin")));
}
#endif

TEST_F(FilesTest, RemoveFileLeavesAHeldFileAlone) {
    Put(Path("free.bin"), "x");
    EXPECT_TRUE(platform::RemoveFile(Path("free.bin")));
    EXPECT_FALSE(platform::FileExists(Path("free.bin")));

    Put(Path("held.bin"), "x");
    {
        TFileStream held(Path("held.bin"), FileMode::OpenReadWrite);
        // On POSIX the lock is advisory and a plain unlink would succeed regardless, so the
        // function has to respect the lock itself.
        EXPECT_FALSE(platform::RemoveFile(Path("held.bin")));
    }
    EXPECT_EQ(Get(Path("held.bin")), "x");

    EXPECT_FALSE(platform::RemoveFile(Path("missing.bin")));
}

TEST(ExpandFileName, ResolvesDotsAndSeparatorsByName) {
    const std::string here = testing_support::PathText(std::filesystem::current_path());
    // Names are resolved as text, so the folders need not exist. A ".." at the root is dropped, a
    // trailing separator stays, and a relative name starts from the current folder.
    const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
        {"C:\\a\\b\\c", "C:\\a\\b\\c"},
        {"C:/a/./b/c", "C:\\a\\b\\c"},
        {"C:\\a\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\a", "C:\\a"},
        {"C:\\", "C:\\"},
        {"C:\\a\\b\\", "C:\\a\\b\\"},
        {"x.bin", here + "\\x.bin"},
        {".\\x\\..\\y", here + "\\y"},
#else
        {"/a/b/c", "/a/b/c"},
        {"/a/./b//c", "/a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/../a", "/a"},
        {"/", "/"},
        {"/a/b/", "/a/b/"},
        {"x.bin", here + "/x.bin"},
        {"./x/../y", here + "/y"},
#endif
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::ExpandFileName(in), out) << in;
}

TEST(StrToInt, AcceptsDecimalAndPrefixedHex) {
    // Decimal has to fit a signed 32-bit number, but hex may fill all 32 bits and is then read as
    // two's complement: $FFFFFFFF is -1 and $80000000 is INT32_MIN. $1B58 is 4096 + 2816 + 80 + 8
    // = 7000. Leading zeros do not count towards the width, and "007" is decimal 7.
    const std::pair<std::string, std::int32_t> cases[] = {
        {"7000", 7000},
        {" 7000", 7000},
        {"   +7000", 7000},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"$1B58", 7000},
        {"0x1B58", 7000},
        {"0X1b58", 7000},
        {"x1b58", 7000},
        {"X1B58", 7000},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$000000001", 1},
        {"-$80000000", INT32_MIN},
    };
    for (const auto& [text, value] : cases) {
        try {
            EXPECT_EQ(platform::StrToInt(text), value) << '"' << text << '"';
        } catch (const platform::EConvertError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(StrToInt, RefusesEverythingElseWithTheTextInTheMessage) {
    // Spaces are allowed in front, but not behind or between sign and digits, and a tab is not
    // accepted as a space. 2147483648 is one too many for decimal, although the same value in hex
    // is accepted; $100000000 needs 33 bits.
    const std::string cases[] = {
        "",           " ",   "abc", "7000 ", "7000x", "2147483648", "-2147483649", "$",     "0x",
        "$100000000", "--5", "+",   "- 5",   "\t7",   "1e3",        "$G",          "7 000", "0x-1"};
    for (const auto& text : cases) {
        try {
            platform::StrToInt(text);
            ADD_FAILURE() << '"' << text << "\" accepted";
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(ExecutablePath, NamesThisTestProgramAndItsFolder) {
    const std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(platform::FileExists(path));
    const std::string folder = platform::ExecutableFolder();
    // The folder ends in its separator, which lets BesideThisProgram append a name directly.
    EXPECT_EQ(folder.back(), testing_support::kSeparator);
    EXPECT_EQ(BesideThisProgram("platform_files_test"), path);
}

#ifndef _WIN32
namespace {

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : Name(name) {
        // The old value is copied before Set, because the pointer from getenv may not survive a
        // change of the environment.
        if (const char* old = std::getenv(name))
            Old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(Old ? Old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) {
        if (value)
            ::setenv(Name, value, 1);
        else
            ::unsetenv(Name);
    }
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* Name;
    // Holds no value when the variable was not set, which differs from being set to an empty
    // string; the destructor then unsets it again.
    std::optional<std::string> Old;
};

} // namespace

TEST(UserDataFolder, FollowsXdgDataHomeOrTheHomeFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    };
    // An absolute XDG_DATA_HOME wins, with or without a slash at its end. Unset, empty or
    // relative, it gives way to .local/share under the home folder; with neither variable the
    // result is empty.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/Programator/"},
        {"/x/data/", "/home/u", "/x/data/Programator/"},
        {nullptr, "/home/u", "/home/u/.local/share/Programator/"},
        {"", "/home/u", "/home/u/.local/share/Programator/"},
        {"relative/data", "/home/u", "/home/u/.local/share/Programator/"}, // invalid: ignored
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::UserDataFolder("Programator"), c.folder)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(WritableFolderOr, AFolderTheUserMayNotWriteGivesTheUserDataFolder) {
    // An installed program: its folder belongs to the system. As root every folder is
    // writable, so the check runs in a child process with the ids of "nobody".
    char name[] = "/tmp/writable-folder-XXXXXX";
    const std::string base = ::mkdtemp(name);
    const std::string program = base + "/bin/", data = base + "/data";
    // 0555 has no write bit for anyone, so the owner is refused too when the test is not run as
    // root.
    ASSERT_EQ(::mkdir(program.c_str(), 0555), 0);
    ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
    // mkdtemp makes the folder 0700; the child has to pass through it after changing its ids.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0); // whatever the umask took away

    EXPECT_EQ(platform::WritableFolderOr(data + "/", "Programator"), data + "/");

    // Giving up root cannot be undone, so a child does it and the test process keeps its rights.
    // The child leaves through _exit, so the test framework's clean-up and reporting do not run a
    // second time.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: after setuid the process no longer has the right to do
        // it. A user other than root keeps the ids it has.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (platform::FolderWritable(program))
            ::_exit(11);
        const std::string chosen = platform::WritableFolderOr(program, "Programator");
        if (chosen != data + "/Programator/")
            ::_exit(12);
        // An ofstream creates no folders, so this works only if WritableFolderOr has made the
        // Programator folder; otherwise the exit code is 13.
        std::ofstream(chosen + "test.bin") << "x";
        ::_exit(platform::FileExists(chosen + "test.bin") ? 0 : 13);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0); // 10: no "nobody", 11: writable, 12: wrong folder
    std::filesystem::remove_all(base);
}
#endif

TEST(ExtractFilePath, KeepsEverythingUpToTheLastSeparator) {
    EXPECT_EQ(platform::ExtractFilePath("/a/b/c.exe"), "/a/b/");
    EXPECT_EQ(platform::ExtractFilePath("/c.exe"), "/");
    EXPECT_EQ(platform::ExtractFilePath("c.exe"), "");
#ifdef _WIN32
    EXPECT_EQ(platform::ExtractFilePath("C:\\a\\c.exe"), "C:\\a\\");
    // A drive letter without a backslash means that drive's current folder, so the colon has to be
    // kept like a separator.
    EXPECT_EQ(platform::ExtractFilePath("C:c.exe"), "C:");
#endif
}
