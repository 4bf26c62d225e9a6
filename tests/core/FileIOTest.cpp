// Reading and writing whole files (core/FileIO.h): what each reader refuses and why, pipes, and
// the saver's promises (old or whole new contents, mode kept, links followed, temporaries of
// killed saves removed).

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/FileIO.h"
#include "support/FileFaults.h"
#include "support/TempDir.h"

using namespace Corvantis;
using Corvantis::Testing::TempDir;
using Error = FileStatus::Error;

namespace {

// Extending with truncate writes no data, so a file of hundreds of MiB is quick to make; the added
// range reads as zeros. The check is EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string sparseFile(const TempDir &dir, const std::string &name, std::uint64_t size) {
    std::string path = dir.write(name, "");
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

bool isLink(const std::string &path) {
    struct stat status;
    // lstat looks at the link itself, where stat would follow it and describe the target. A
    // missing path gives false.
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// write may take fewer bytes than offered, so the loop goes on from where the last call stopped. A
// failed ASSERT leaves only this helper, not the test that called it.
void writeAll(int fd, const std::string &text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
    }
}

} // namespace

// ---- reading --------------------------------------------------------------------------------------

TEST(ReadWholeFile, ReadsEveryByteOrSaysWhyNot) {
    TempDir dir;
    // The explicit length keeps what follows the zero byte: 8 bytes of JSON, the zero, 0xff and 5
    // more make 15. The case one byte over the limit therefore expects 14 in its message.
    const std::string bytes("{\"a\": 1}\0\xff tail", 15);
    const std::string file = dir.write("rig.json", bytes);
    const std::string empty = dir.write("empty.json", "");
    const std::string huge = sparseFile(dir, "huge.json", maxReadSize + 1);
    symlink(file.c_str(), dir.file("link.json").c_str());
    // The two links name each other, so resolving either one never reaches a file.
    symlink("loop-b", dir.file("loop-a").c_str());
    symlink("loop-a", dir.file("loop-b").c_str());
    const std::string socketPath = dir.file("socket");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed struct and the byte held back by the -1 supply it. The
    // bind that follows is what creates the socket in the file system.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // Each row gives a path and a limit with the expected error, its reason and, for a successful
    // read, the text.
    struct Case {
        const char *what;
        std::string path;
        std::uint64_t limit;
        Error error;
        std::string reason;
        std::string text; // what a successful read gives
    } cases[] = {
        {"every byte, a zero byte too", file, maxReadSize, Error::None, "", bytes},
        {"an empty file", empty, maxReadSize, Error::None, "", ""},
        {"through a symbolic link", dir.file("link.json"), maxReadSize, Error::None, "", bytes},
        {"exactly at the limit", file, bytes.size(), Error::None, "", bytes},
        {"one byte over the limit", file, bytes.size() - 1, Error::TooLarge, "it is larger than the limit of 14 bytes",
         ""},
        {"over 256 MiB (refused before reading)", huge, maxReadSize, Error::TooLarge,
         "it is larger than the limit of 256 MiB", ""},
        {"missing", dir.file("missing.json"), maxReadSize, Error::NotFound, "it does not exist", ""},
        {"below a file", file + "/x", maxReadSize, Error::NotFound, "a part of its path is not a directory", ""},
        {"a directory", dir.path(), maxReadSize, Error::IsDirectory, "it is a directory", ""},
        {"/dev/zero, which has no end", "/dev/zero", maxReadSize, Error::NotRegular,
         "it is a character device, not a regular file", ""},
        {"/dev/null", "/dev/null", maxReadSize, Error::NotRegular, "it is a character device, not a regular file", ""},
        {"a socket", socketPath, maxReadSize, Error::NotRegular, "it is a socket, not a regular file", ""},
        {"a loop of links", dir.file("loop-a"), maxReadSize, Error::OpenFailed, "too many levels of symbolic links",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A refused read must leave the caller's string alone, so it starts with a value that
        // would show a change, such as being cleared.
        std::string text = "unchanged";
        FileStatus status = readWholeFile(c.path, text, c.limit);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_EQ(status.ok(), c.error == Error::None);
        EXPECT_EQ(text, status.ok() ? c.text : "unchanged");
    }
    close(listener);
}

TEST(ReadWholeFile, APipeIsReadToItsEndWithinTheLimit) {
    // What `cat rig.json | corvantis info /dev/stdin` hands the reader: a pipe that cannot be
    // sized, longer than the first buffer.
    std::string text(300 << 10, '\0');
    // The repeating alphabet makes lost or swapped blocks visible: a block of 4096 bytes is no
    // multiple of 26, so dropping one shifts the letters after it.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The text is 300 KiB, more than a pipe holds by default, so writing it on this thread would
    // block before the reader began. Closing the write end is what gives the reader its end of
    // file.
    std::thread writer([&] {
        writeAll(fds[1], text);
        close(fds[1]);
    });
    std::string read;
    FileStatus status = readWholeFile("/dev/fd/" + std::to_string(fds[0]), read);
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(status.ok()) << status.reason;
    EXPECT_EQ(read, text);

    // A pipe that goes on past the limit is cut off there, not read to its end.
    ASSERT_EQ(pipe(fds), 0);
    // 1000 bytes fit into the pipe, so no second thread is needed here. They stay readable after
    // the write end is closed, and the limit of 100 is passed long before the end.
    writeAll(fds[1], std::string(1000, 'x'));
    close(fds[1]);
    status = readWholeFile("/dev/fd/" + std::to_string(fds[0]), read, 100);
    close(fds[0]);
    EXPECT_EQ(status.error, Error::TooLarge);
    EXPECT_EQ(status.reason, "it is larger than the limit of 100 bytes");
}

TEST(ReadWholeFile, AFileTheCallerMayNotReadIsReportedSo) {
    TempDir dir;
    const std::string path = dir.write("secret.json", "{}");
    // The file is closed to everyone but its owner, while the folder stays open to all. The
    // refusal then comes from the file itself and not from a folder that cannot be entered.
    chmod(path.c_str(), 0600);
    chmod(dir.path().c_str(), 0755);
    // The body answers with a number, 0 for exactly the expected error and reason, and the EXPECT
    // at the end judges it.
    const int result = Testing::asUnprivilegedUser([&] {
        std::string text;
        FileStatus status = readWholeFile(path, text);
        return status.error == Error::PermissionDenied && status.reason == "permission denied" ? 0 : 1;
    });
    // Without root there is no switching to another user, and mode 0600 lets the owner read the
    // file, so the result says nothing in that case.
    if (geteuid() != 0)
        GTEST_SKIP() << "the file is the caller's own";
    EXPECT_EQ(result, 0);
}

// ---- writing --------------------------------------------------------------------------------------

TEST(WriteWholeFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    TempDir dir;
    // The umask belongs to the whole process, so it is put back right after the save. The expected
    // 0640 is 0666 with the bits of 027 cleared.
    const mode_t saved = umask(027);
    EXPECT_TRUE(writeWholeFile(dir.file("new.json"), "new", false).ok());
    umask(saved);
    EXPECT_EQ(Testing::permissions(dir.file("new.json")), 0640);

    // Mode 0444 has no write bit at all, yet the save must succeed and leave the mode as it was.
    for (int mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.write("kept.json", "old");
        chmod(path.c_str(), static_cast<mode_t>(mode));
        FileStatus status = writeWholeFile(path, "replaced", true);
        EXPECT_TRUE(status.ok()) << status.reason;
        EXPECT_EQ(TempDir::read(path), "replaced");
        EXPECT_EQ(Testing::permissions(path), mode);
        // Gives the owner write access again whatever the mode was, so dir.write can reuse the
        // name in the next round and the order of the modes does not matter.
        chmod(path.c_str(), 0644);
    }
}

TEST(WriteWholeFile, SymbolicLinksAreWrittenThroughAndStayLinks) {
    TempDir dir;
    mkdir(dir.file("shows").c_str(), 0755);
    const std::string real = dir.write("shows/real.json", "old");
    chmod(real.c_str(), 0600);
    // A relative target is resolved from the folder that holds the link, not from the working
    // directory. Together with the absolute link below, chained.json takes two steps to reach the
    // real file.
    symlink("shows/real.json", dir.file("relative.json").c_str());
    symlink(dir.file("relative.json").c_str(), dir.file("chained.json").c_str());

    EXPECT_TRUE(writeWholeFile(dir.file("chained.json"), "through two links", true).ok());
    EXPECT_EQ(TempDir::read(real), "through two links");
    EXPECT_EQ(Testing::permissions(real), 0600);
    EXPECT_TRUE(isLink(dir.file("relative.json")));
    EXPECT_TRUE(isLink(dir.file("chained.json")));
    // Both folders are listed, since a temporary could be left beside the links as well as beside
    // the real file.
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"chained.json", "relative.json", "shows"}));
    EXPECT_EQ(Testing::folderEntries(dir.file("shows")), (std::vector<std::string>{"real.json"}));

    // A link whose file is missing: its name exists (kept without overwrite); with overwrite the
    // file it names is made.
    symlink("shows/made.json", dir.file("dangling.json").c_str());
    FileStatus status = writeWholeFile(dir.file("dangling.json"), "made", false);
    EXPECT_EQ(status.error, Error::Exists);
    EXPECT_EQ(status.reason, "it already exists");
    EXPECT_TRUE(writeWholeFile(dir.file("dangling.json"), "made", true).ok());
    EXPECT_EQ(TempDir::read(dir.file("shows/made.json")), "made");
    EXPECT_TRUE(isLink(dir.file("dangling.json")));

    // A loop of links is a failure, and nothing is written.
    symlink("loop-b", dir.file("loop-a").c_str());
    symlink("loop-a", dir.file("loop-b").c_str());
    // Without overwrite the link is simply a name that exists, so the save is refused as for a
    // file. With overwrite the links have to be resolved, which fails. The last round is the one
    // with overwrite, and its status is what the reason check after the loop reads.
    for (bool overwrite : {false, true}) {
        status = writeWholeFile(dir.file("loop-a"), "lost", overwrite);
        EXPECT_EQ(status.error, overwrite ? Error::OpenFailed : Error::Exists);
    }
    EXPECT_EQ(status.reason, "too many levels of symbolic links");
    EXPECT_TRUE(isLink(dir.file("loop-a")));
    EXPECT_TRUE(isLink(dir.file("loop-b")));
    // The six are chained.json, relative.json, dangling.json, the folder shows and the two loop
    // links, so no temporary was left in this folder.
    EXPECT_EQ(Testing::folderEntries(dir.path()).size(), 6u);
}

TEST(WriteWholeFile, OnlyRegularFilesAreReplaced) {
    TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    mkfifo(dir.file("fifo").c_str(), 0644);
    // The row below a file creates that file while the table is being built, which is why "file"
    // appears in the listing at the end.
    struct Case {
        const char *what;
        std::string path;
        Error error;
        std::string reason;
    } cases[] = {
        {"a directory", dir.file("folder"), Error::IsDirectory, "it is a directory"},
        {"a named pipe", dir.file("fifo"), Error::NotRegular, "it is a pipe, not a regular file"},
        {"a device", "/dev/null", Error::NotRegular, "it is a character device, not a regular file"},
        {"in a missing folder", dir.file("missing/show.json"), Error::NotFound, "its directory does not exist"},
        {"below a file", dir.write("file", "x") + "/show.json", Error::NotFound,
         "a part of its path is not a directory"},
        {"an empty name", "", Error::NotFound, "the file name is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrite is on for every row, so a refusal comes from what the path is and not from the
        // name being taken.
        FileStatus status = writeWholeFile(c.path, "text", true);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.reason, c.reason);
    }
    struct stat fifo;
    // The pipe must still be a pipe: replacing it with a regular file of the same name would pass
    // a mere check for existence.
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    // No entry called "missing" appears, so the save did not create the absent folder.
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"fifo", "file", "folder"}));
}

TEST(WriteWholeFile, WithoutOverwriteAFileTheCallerCannotReadIsKept) {
    // Existence is what the file system says, not whether the file opens for reading.
    TempDir dir;
    const std::string path = dir.write("show.json", "precious");
    Testing::writableButNotReadable(dir.path(), path);
    // Each number other than 0 names the step that went wrong: 1 the file seemed not to exist, 2
    // the save without overwrite was not refused as existing, 3 the save with overwrite failed.
    const int result = Testing::asUnprivilegedUser([&] {
        if (!pathExists(path))
            return 1;
        FileStatus status = writeWholeFile(path, "lost", false);
        if (status.error != Error::Exists)
            return 2;
        // With overwrite the saver replaces it, and the mode stays.
        return writeWholeFile(path, "replaced", true).ok() ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Testing::permissions(path), 0200);
    // Mode 0200 keeps even an ordinary owner from reading, so read permission is added before the
    // contents are compared, and only after the mode has been checked.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(TempDir::read(path), "replaced");
}

TEST(WriteWholeFile, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.write("rig.json", "old contents");
    FileStatus status;
    {
        // The 64 KiB text is sixteen times the limit, so the write fails after a part of it could
        // have been stored. The inner block ends the limit before the results are examined.
        Testing::FileSizeLimit limit(4096); // as a full file system fails a write
        status = writeWholeFile(path, std::string(64 << 10, 'x'), true);
    }
    EXPECT_EQ(status.error, Error::WriteFailed);
    EXPECT_EQ(status.reason, "it would exceed the file size limit");
    EXPECT_EQ(TempDir::read(path), "old contents");
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"rig.json"}));
}

TEST(WriteWholeFile, ASaveKilledMidwayLeavesTheOldFileAndTheNextSaveRemovesItsTemporary) {
    TempDir dir;
    const std::string path = dir.write("show.json", "old contents");
    // Here the process doing the save is ended by the signal for passing the size limit, so it
    // gets no chance to tidy up. The test above covers the same limit arriving as an error.
    const int ended = Testing::killedPastFileSize(4096, [&] {
        writeWholeFile(path, std::string(64 << 10, 'x'), true);
        return 0;
    });
    // 128 plus the signal number is the usual way to express death by a signal. A plain 0 would
    // mean that the save returned, and there would be no leftover to examine.
    ASSERT_EQ(ended, 128 + SIGXFSZ);
    EXPECT_EQ(TempDir::read(path), "old contents");
    std::vector<std::string> left = Testing::folderEntries(dir.path());
    ASSERT_EQ(left.size(), 2u);
    // rfind with position 0 tests for a prefix. The temporary is the second entry because
    // "show.json" is the beginning of its name and sorts before it.
    EXPECT_EQ(left[1].rfind("show.json.saving-", 0), 0u) << left[1];

    // Beside it: a temporary whose save still runs (its writer holds the lock), one of the
    // earlier naming, and names that only look alike.
    const std::string running = dir.write("show.json.saving-0123456789abcdef", "running");
    // The open descriptor plays the writer of a save in progress. Its lock has to last until the
    // save below is over, because an unlocked file with such a name counts as a leftover and is
    // removed; closing the descriptor at the end releases it.
    const int held = open(running.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    dir.write("show.json.saving3-1234567", "earlier naming");
    for (const char *name : {"show.json.saving-notours", "show.json.bak", "other.json.saving-0123456789abcdef"})
        dir.write(name, "not ours");

    EXPECT_TRUE(writeWholeFile(path, "new contents", true).ok());
    EXPECT_EQ(TempDir::read(path), "new contents");
    // Two names are gone: the leftover of the killed save and the one of the earlier naming. The
    // locked temporary, the one for other.json and the names that do not fit the pattern stay.
    EXPECT_EQ(Testing::folderEntries(dir.path()),
              (std::vector<std::string>{"other.json.saving-0123456789abcdef", "show.json", "show.json.bak",
                                        "show.json.saving-0123456789abcdef", "show.json.saving-notours"}));
    close(held);
}

TEST(WriteWholeFile, ConcurrentSavesEndWithOneWholeText) {
    TempDir dir;
    const std::string path = dir.file("rig.json");
    std::set<std::string> texts;
    std::vector<std::thread> savers;
    std::vector<std::string> ownTexts;
    // Each text is 20000 copies of one letter, so a file mixed from two saves would equal none of
    // the eight, even though its length could be right.
    for (int i = 0; i < 8; ++i)
        ownTexts.push_back(std::string(20000, static_cast<char>('a' + i)));
    texts.insert(ownTexts.begin(), ownTexts.end());
    std::atomic<int> failures{0};
    // Eight threads save to the same name 25 times each, 200 saves in all. The index is captured
    // by value because the loop changes it while the threads run; the other variables outlive the
    // threads, which are joined below.
    for (int i = 0; i < 8; ++i)
        savers.emplace_back([&, i] {
            for (int round = 0; round < 25; ++round)
                if (!writeWholeFile(path, ownTexts[static_cast<std::size_t>(i)], true).ok())
                    failures.fetch_add(1);
        });
    for (std::thread &saver : savers)
        saver.join();
    EXPECT_EQ(failures.load(), 0);
    // Which save comes last is open, so any one of the eight texts is accepted, as long as it is
    // whole.
    EXPECT_EQ(texts.count(TempDir::read(path)), 1u);
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"rig.json"}));
}
