// Output files that are complete or absent: written beside the name and renamed into
// place; failures, abandoned writes and exits before the rename leave the folder as it
// was; links are followed and non-regular files are written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "shared/OutputFile.h"
#include "support/TestUtil.h"

using testutil::FolderEntries;
using testutil::ReadFile;
using testutil::TempDir;

namespace
{
typedef std::vector<std::string> Names;

bool WriteAndCommit(OutputFile& file, const std::string& name, const std::string& text)
{
    return file.Open(name.c_str(), "wb") && file.Write(text.data(), text.size()) && file.Commit();
}

mode_t Mode(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}
}  // namespace

TEST(OutputFile, PutsTheCompleteFileInPlaceAndLeavesNothingElse)
{
    TempDir dir;
    // A new name: only the name appears, with the usual permissions.
    OutputFile a;
    ASSERT_TRUE(WriteAndCommit(a, dir / "new.bin", "data"));
    EXPECT_EQ(ReadFile(dir / "new.bin"), "data");
    EXPECT_EQ(FolderEntries(dir.path()), Names{"new.bin"});
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Mode(dir / "new.bin") & 0777, 0666 & ~mask);

    // An existing file is replaced and keeps its permissions.
    testutil::WriteFile(dir / "old.bin", "previous content");
    ASSERT_EQ(chmod((dir / "old.bin").c_str(), 0640), 0);
    OutputFile b;
    ASSERT_TRUE(WriteAndCommit(b, dir / "old.bin", "new"));
    EXPECT_EQ(ReadFile(dir / "old.bin"), "new");
    EXPECT_EQ(Mode(dir / "old.bin") & 07777, 0640u);

    // A link to a file: the file it points to is replaced in its own folder, the link stays.
    TempDir other;
    testutil::WriteFile(other / "target.bin", "old");
    ASSERT_EQ(symlink((other / "target.bin").c_str(), (dir / "link.bin").c_str()), 0);
    OutputFile c;
    ASSERT_TRUE(WriteAndCommit(c, dir / "link.bin", "through the link"));
    EXPECT_TRUE(S_ISLNK(Mode(dir / "link.bin")));
    EXPECT_EQ(ReadFile(other / "target.bin"), "through the link");
    EXPECT_EQ(FolderEntries(other.path()), Names{"target.bin"});
    EXPECT_EQ(FolderEntries(dir.path()), (Names{"link.bin", "new.bin", "old.bin"}));
}

TEST(OutputFile, FailedOrAbandonedWritesLeaveTheExistingFile)
{
    TempDir dir;
    const std::string name = dir / "out.bin";
    testutil::WriteFile(name, "previous");
    {
        OutputFile file;  // abandoned: the destructor discards it
        ASSERT_TRUE(file.Open(name.c_str(), "wb"));
        ASSERT_TRUE(file.Write("partial", 7));
        EXPECT_FALSE(file.Direct());
        EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the temporary, beside the name
        EXPECT_EQ(FolderEntries(dir.path())[0].substr(0, 9), ".out.bin.");
    }
    EXPECT_EQ(ReadFile(name), "previous");
    EXPECT_EQ(FolderEntries(dir.path()), Names{"out.bin"});

    // A write past the file size limit fails with the system's reason.
    {
        const std::string big(100000, 'x');
        OutputFile file;
        ASSERT_TRUE(file.Open(name.c_str(), "wb"));
        testutil::FileSizeLimit limit(4096);
        const bool ok = file.Write(big.data(), big.size()) && file.Commit();
        EXPECT_FALSE(ok);
        EXPECT_EQ(file.Error(), EFBIG);
        EXPECT_EQ(file.Reason(), "File too large");
    }
    EXPECT_EQ(ReadFile(name), "previous");
    EXPECT_EQ(FolderEntries(dir.path()), Names{"out.bin"});

    // Names that cannot be opened say why.
    struct Case
    {
        std::string name;
        int error;
    };
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    const Case cases[] = {{dir / "no/such/folder/x.bin", ENOENT}, {dir / "folder", EISDIR}, {"", ENOENT}};
    for (const Case& c : cases)
    {
        OutputFile file;
        EXPECT_FALSE(file.Open(c.name.c_str(), "wb")) << c.name;
        EXPECT_EQ(file.Error(), c.error) << c.name;
    }
    EXPECT_EQ(FolderEntries(dir.path()), (Names{"folder", "out.bin"}));
}

TEST(OutputFile, AFullDiskLeavesTheExistingFile)
{
    testutil::SmallDisk disk("16k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string name = disk / "out.bin";
    testutil::WriteFile(name, "previous");
    const std::string big(64 * 1024, 'x');
    {
        OutputFile file;
        ASSERT_TRUE(file.Open(name.c_str(), "wb"));
        EXPECT_FALSE(file.Write(big.data(), big.size()) && file.Commit());
        EXPECT_EQ(file.Reason(), "No space left on device");
    }
    EXPECT_EQ(ReadFile(name), "previous");
    EXPECT_EQ(FolderEntries(disk.path()), Names{"out.bin"});
}

TEST(OutputFileDeathTest, ExitBeforeTheRenameRemovesTheTemporary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string name = dir / "out.bin";
    testutil::WriteFile(name, "previous");
    auto run = [&]
    {
        static OutputFile file;  // never destroyed before exit: only the exit handler can clean up
        if (!file.Open(name.c_str(), "wb") || !file.Write("partial", 7)) std::exit(2);
        std::fflush(file.Stream());
        std::exit(1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(name), "previous");
    EXPECT_EQ(FolderEntries(dir.path()), Names{"out.bin"});
}

// A pipe (like a device) is not a file that a rename could stand in for: written in place.
TEST(OutputFile, NonRegularNamesAreWrittenInPlace)
{
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), (dir / "link").c_str()), 0);
    for (const std::string& name : {fifo, dir / "link"})
    {
        std::string received;
        std::thread reader([&] { received = ReadFile(fifo); });
        OutputFile file;
        const bool ok = WriteAndCommit(file, name, "through the pipe");
        reader.join();
        EXPECT_TRUE(ok) << name;
        EXPECT_TRUE(file.Direct()) << name;
        EXPECT_EQ(received, "through the pipe") << name;
        EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
        EXPECT_EQ(FolderEntries(dir.path()), (Names{"link", "pipe"}));
    }
}

// A signal that ends the process while a temporary is pending removes it and still ends
// the process by that signal; an existing file keeps its content. A signal that was
// ignored before (nohup's SIGHUP) stays ignored.
TEST(OutputFile, EndingSignalsRemoveTheTemporary)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        for (bool ignored : {false, true})
        {
            if (ignored && signal != SIGHUP) continue;
            SCOPED_TRACE(std::to_string(signal) + (ignored ? " ignored" : ""));
            TempDir dir;
            const std::string name = dir / "out.bin";
            testutil::WriteFile(name, "previous");
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                close(ready[0]);
                if (ignored) std::signal(signal, SIG_IGN);
                OutputFile file;
                if (!file.Open(name.c_str(), "wb") || !file.Write("partial", 7) || std::fflush(file.Stream()) != 0)
                    _exit(2);
                if (write(ready[1], "x", 1) != 1) _exit(2);  // the temporary is there: signal me
                pause();                                      // until a signal ends this process
                _exit(ignored ? 0 : 3);
            }
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the name and its temporary
            ASSERT_EQ(kill(child, signal), 0);
            if (ignored) kill(child, SIGKILL);  // the ignored signal did nothing; the temporary stays
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), ignored ? SIGKILL : signal);
            EXPECT_EQ(ReadFile(name), "previous");
            EXPECT_EQ(FolderEntries(dir.path()).size(), ignored ? 2u : 1u);
        }
}
