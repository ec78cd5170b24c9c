/*
 * Exercises the temporary directory helper on the real file system: first what its destructor
 * removes and spares, then what its listing functions report. The listings are sorted before
 * comparison because directory order is unspecified.
 */
#include "TempDir.h"

#include <algorithm>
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
        // The explicit length keeps the embedded NUL; built from the bare literal, the string
        // would end after "a".
        const std::string f = dir.WriteFile("sub/data", std::string("a\0b", 3));
        EXPECT_EQ(std::string("a\0b", 3), TempDir::ReadFile(f));
        // A link leading out of the directory: removal has to unlink it without following it.
        ASSERT_EQ(0, symlink("/etc", (dir / "link").c_str()));
    }
    struct stat st;
    // lstat, so that even a dangling link left under this name would count as a leftover.
    EXPECT_NE(0, lstat(kept.c_str(), &st));
    EXPECT_EQ(0, stat("/etc/passwd", &st)) << "the link's target is left alone";
}

TEST(TempDir, ListsEntriesAndTree)
{
    TempDir dir("list");
    ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0700));
    dir.WriteFile("a", "1");
    dir.WriteFile("sub/b", "2");
    std::vector<std::string> entries = TempDir::Entries(dir.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ((std::vector<std::string>{"a", "sub"}), entries);
    std::vector<std::string> tree = TempDir::Tree(dir.path());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ((std::vector<std::string>{dir / "a", dir / "sub", dir / "sub/b"}), tree);
    std::vector<std::string> files = TempDir::Tree(dir.path(), true);
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{dir / "a", dir / "sub/b"}), files);
    EXPECT_TRUE(TempDir::Entries(dir / "missing").empty());
}
