// Starting a program by bare name: found through PATH, detached into its own process group,
// never left as a child to wait for; a name that is not found starts nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/linux/posix_process.h"

namespace tolmar {
namespace {

class StartProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", folder.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        std::filesystem::remove_all(folder);
    }
    static bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tolmar-start-" + std::to_string(std::random_device{}()));
    std::string savedPath;
};

TEST_F(StartProgramTest, NameNotFoundStartsNothing) {
    errno = 0;
    EXPECT_FALSE(StartProgramDetached("ZirEdu.bat"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_FALSE(StartProgramDetached(""));
}

TEST_F(StartProgramTest, StartsTheProgramFoundOnPathInItsOwnGroupWithoutAChildToWaitFor) {
    const std::filesystem::path fifo = folder / "started";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::filesystem::path program = folder / "ZirEdu.bat";
    // Shell built-ins only: PATH holds nothing else.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "read -r pid name state parent group rest < /proc/$$/stat\n"
                           << "echo \"$$ $group\" > '" << fifo.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    EXPECT_TRUE(StartProgramDetached("ZirEdu.bat"));
    EXPECT_TRUE(NoChildLeft());  // returned at once, with no child of ours

    // The program tells its process id and process group (a generous bound stops a hung test).
    pollfd ready = {reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1);
    char text[64] = {};
    ASSERT_GT(read(reader, text, sizeof text - 1), 0);
    close(reader);
    long pid = 0, group = 0;
    ASSERT_EQ(std::sscanf(text, "%ld %ld", &pid, &group), 2) << text;
    EXPECT_EQ(pid, group);
    EXPECT_NE(group, static_cast<long>(getpgrp()));
}

}  // namespace
}  // namespace tolmar
