// Saves: the temporary file's fixed name, what a save killed at any moment leaves, the
// folder synced once the new file is in place, and why a file could not be replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/replace_check.h"
#include "support/temp_dir.h"

using platform::TempKind;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The save this test program watches: its target, and the data it is to hold.
struct Watched {
    std::string target, data;
    bool folder_synced_after_rename = false;
};
Watched watched;

}  // namespace

// Every fsync of this test program comes here: a folder synced while the watched
// target already holds its new data is one synced after the rename.
extern "C" int fsync(int fd) {
    struct stat info {};
    struct stat folder {};
    if (!watched.target.empty() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
        ::stat(std::filesystem::path(watched.target).parent_path().c_str(), &folder) == 0 &&
        folder.st_ino == info.st_ino && read_file(watched.target) == watched.data)
        watched.folder_synced_after_rename = true;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The names in the folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(name_of(entry.path()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveTemporary, AFixedNameBesideTheTargetThatFitsAFolder) {
    EXPECT_EQ(platform::temp_path("d.SYX"), ".d.SYX.vapi-save");
    EXPECT_EQ(platform::temp_path("dumps/bank 1.SYX"), "dumps/.bank 1.SYX.vapi-save");
    EXPECT_EQ(platform::temp_path("/lib/.x.SDT"), "/lib/..x.SDT.vapi-save");
    // A name near the limit of a folder entry is cut, and a mark of the whole keeps two
    // names with the same beginning apart.
    const std::string one(251, 'n');
    const std::string other = std::string(250, 'n') + "m";
    const std::string temp = platform::temp_path("d/" + one);
    EXPECT_EQ(temp.size(), 2 + 255u);
    EXPECT_EQ(temp.substr(0, 3 + 200), "d/." + std::string(200, 'n'));
    EXPECT_EQ(temp.substr(temp.size() - 10), ".vapi-save");
    EXPECT_EQ(platform::temp_path("d/" + one), temp);
    EXPECT_NE(platform::temp_path("d/" + other), temp);
}

// A child saves the file over and over, and is killed at moments spread over its
// saves: each time the file is whole (old or new), and beside it there is at most the
// one temporary file of that name; the next save removes it.
TEST(AtomicReplace, ASaveKilledAtAnyMomentLeavesOneFileWholeAndAtMostOneTemporary) {
    const std::string a(300000, 'a');
    const std::string b(300000, 'b');
    for (const TempKind kind : {TempKind::unnamed_first, TempKind::named}) {
        SCOPED_TRACE(kind == TempKind::named ? "named" : "unnamed first");
        TempDir dir;
        const std::string target = dir.file("d.SYX");
        write_file(target, a);
        const std::string temp = name_of(platform::temp_path(target));
        int left_behind = 0;
        for (int round = 0; round < 150; ++round) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(20);  // never outlives the test
                for (int i = 0;; ++i) {
                    std::string error;
                    platform::atomic_replace(target, i % 2 == 0 ? b : a, error, kind);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 4000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            const std::string now = read_file(target);
            ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
            std::vector<std::string> names = names_in(dir.path());
            names.erase(std::find(names.begin(), names.end(), "d.SYX"));
            ASSERT_LE(names.size(), 1u) << "round " << round << ": " << names[0] << ", " << names[1];
            if (!names.empty()) {
                EXPECT_EQ(names[0], temp);
                ++left_behind;
            }
        }
        std::string error;
        ASSERT_TRUE(platform::atomic_replace(target, a, error, kind)) << error;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"d.SYX"});
        std::printf("%d of 150 killed saves left the temporary file\n", left_behind);
        EXPECT_EQ(read_file(target), a);
    }
}

TEST(AtomicReplace, TheNextSaveRemovesWhatAKilledOneLeftAndSyncsTheFolder) {
    TempDir dir;
    const std::string target = dir.file("bank.SYX");
    write_file(target, "old");
    write_file(platform::temp_path(target), "half a dump from a save that was killed");
    watched = {target, "new"};
    std::string error;
    ASSERT_TRUE(platform::atomic_replace(target, "new", error)) << error;
    EXPECT_TRUE(watched.folder_synced_after_rename);
    watched = {};
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bank.SYX"});
    EXPECT_EQ(read_file(target), "new");
}

// Why a file could not be replaced, in the system's words, before any work is done;
// and nothing in the folder changes for asking.
TEST(CanReplace, SaysWhyNotAndLeavesTheFolderAsItWas) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const TempDir&)> arrange;
        std::string reason;  // "": it can
        bool as_root = true;  // root is not held back by permissions
    } cases[] = {
        {"a new file", "new.SYX", [](const TempDir&) {}, ""},
        {"a file there", "old.SYX", [](const TempDir& d) { d.write("old.SYX", "old"); }, ""},
        {"what a killed save left", "old.SYX",
         [](const TempDir& d) {
             d.write("old.SYX", "old");
             d.write(".old.SYX.vapi-save", "half");
         },
         ""},
        {"a missing folder", "nowhere/d.SYX", [](const TempDir&) {}, std::strerror(ENOENT)},
        {"a folder by that name", "d.SYX", [](const TempDir& d) { fs::create_directory(d.file("d.SYX")); },
         std::strerror(EISDIR)},
        {"a file where a folder should be", "file/d.SYX", [](const TempDir& d) { d.write("file", ""); },
         std::strerror(ENOTDIR)},
        {"a link that loops", "loop.SYX", [](const TempDir& d) { fs::create_symlink("loop.SYX", d.file("loop.SYX")); },
         std::strerror(ELOOP)},
        {"a named pipe", "pipe.SYX", [](const TempDir& d) { d.fifo("pipe.SYX"); }, "Not an ordinary file"},
        {"a folder that takes no file", "locked/d.SYX",
         [](const TempDir& d) {
             fs::create_directory(d.file("locked"));
             fs::permissions(d.file("locked"), fs::perms(0500));
         },
         std::strerror(EACCES), false},
        {"a file that cannot be written", "ro.SYX",
         [](const TempDir& d) {
             d.write("ro.SYX", "old");
             fs::permissions(d.file("ro.SYX"), fs::perms(0400));
         },
         std::strerror(EACCES), false},
    };
    for (const auto& c : cases) {
        if (root && !c.as_root) continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.arrange(dir);
        // What a killed save left is ours: it may go.
        const auto ours_aside = [&] {
            std::vector<std::string> names = names_in(dir.path());
            std::erase(names, ".old.SYX.vapi-save");
            return names;
        };
        const std::vector<std::string> before = ours_aside();
        std::string reason;
        EXPECT_EQ(platform::can_replace(dir.file(c.name), reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(ours_aside(), before);
        if (fs::exists(dir.file("old.SYX"))) {
            EXPECT_EQ(dir.read("old.SYX"), "old");
        }
        if (fs::exists(dir.file("locked"))) fs::permissions(dir.file("locked"), fs::perms(0700));
    }
}

}  // namespace
