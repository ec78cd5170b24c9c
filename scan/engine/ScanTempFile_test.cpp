/*
 * Checks ScanTempFile's name layout and its exclusive, private creation of files, with the files
 * on disk made in the fixture's own directory.
 */
#include "ScanTempFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class ScanTempFileTest : public ::testing::Test {
protected:
    TempDir tmp{"scantempfile"};
    const std::string dir = tmp.path() + "/";
};

TEST_F(ScanTempFileTest, NameFollowsThePattern)
{
    // The expected length counts 17 digits (14 of date and time, 3 random), then 4 for "-007" and
    // 4 for ".jpg".
    std::string name = ScanTempFile::BuildName("/tmp/", "ScanDataAdj_", 7, ".jpg");
    // /tmp/ScanDataAdj_YYYYMMDDhhmmssRRR-007.jpg
    ASSERT_EQ(std::string("/tmp/ScanDataAdj_").size() + 17 + 4 + 4, name.size());
    EXPECT_EQ(0u, name.find("/tmp/ScanDataAdj_"));
    EXPECT_EQ("-007.jpg", name.substr(name.size() - 8));
}

TEST_F(ScanTempFileTest, CreatesPrivateFilesAndNeverFollowsALink)
{
    int counter = 1;
    std::string path;
    int fd = ScanTempFile::Create(dir.c_str(), "Page_", &counter, ".jpg", path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The first name tried was free, so the counter moved by exactly one, from 1 to 2.
    EXPECT_EQ(2, counter);
    close(fd);
    // The same name again is refused.
    EXPECT_LT(ScanTempFile::CreateExact(path), 0);

    // A planted link is never opened, and its target stays untouched.
    std::string victim = dir + "victim";
    int v = open(victim.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(v, 0);
    close(v);
    ASSERT_EQ(0, symlink(victim.c_str(), (dir + "link").c_str()));
    // The link's target exists, so a plain open would succeed; the refusal must come from the
    // link's name being taken.
    EXPECT_LT(ScanTempFile::CreateExact(dir + "link"), 0);
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

}  // namespace
