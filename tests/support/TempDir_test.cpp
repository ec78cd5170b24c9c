#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(TempDir, PrivateAndRemovedWithItsContent)
{
    std::string kept;
    {
        TempDir dir("selftest");
        kept = dir.path();
        struct stat st;
        ASSERT_EQ(0, stat(kept.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777u);
        ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0700));
        const std::string f = dir.WriteFile("sub/data", std::string("a\0b", 3));
        EXPECT_EQ(std::string("a\0b", 3), TempDir::ReadFile(f));
        ASSERT_EQ(0, symlink("/etc", (dir / "link").c_str()));
    }
    struct stat st;
    EXPECT_NE(0, lstat(kept.c_str(), &st));
    EXPECT_EQ(0, stat("/etc/passwd", &st)) << "the link's target is left alone";
}
