// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/SavedList.h"
#include "platform/CodePage.h"
#include "support/Dates.h"
#include "support/TempDir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::LocalDate;

// A line is name, dot, type, ten spaces, the length of the name without its type, and CRLF. The
// row's other two fields leave no trace in it.
TEST(SavedListTest, FormatsOneLinePerRow) {
  const std::string twoRows = FormatSavedList({{"abc", "com", 1, ""}, {"abc", "cn", 2, ""}});
  EXPECT_EQ(twoRows,
            "abc.com          3\r\n"
            "abc.cn          3\r\n");
  // "abc.com" gives 7 + 10 + 1 + 2 = 20 bytes and "abc.cn" gives 19, together 39.
  EXPECT_EQ(twoRows.size(), 39u);

  EXPECT_EQ(FormatSavedList({}), "");

  // Chinese names stay in code page 936 and their length counts its bytes.
  const std::string name = Utf8ToAnsi("未注册abc");
  // Three Chinese characters of two bytes each and three letters make 9; counted in UTF-8 they
  // would make 12.
  EXPECT_EQ(FormatSavedList({{name, "cn", 2, ""}}), name + ".cn          9\r\n");
  // Empty names and types still give a whole line.
  EXPECT_EQ(FormatSavedList({{"", "", 0, ""}}), ".          0\r\n");
}

// Month and day carry no leading zero, and the weekday is a digit counted from 0 for Sunday, as 5
// May 2024 was.
TEST(SavedListTest, DateAndDefaultFileName) {
  const struct {
    std::tm date;
    const char* text;
  } cases[] = {
      {LocalDate(2024, 5, 5, 0), "2024年5月5日 周0"},
      {LocalDate(2024, 5, 6, 1), "2024年5月6日 周1"},
      {LocalDate(2023, 12, 31, 0), "2023年12月31日 周0"},
      {LocalDate(2025, 1, 4, 6), "2025年1月4日 周6"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSaveDate(c.date), c.text);

  // The stem ends at the opening bracket; the default name adds the date, the closing bracket and
  // the ending to it.
  EXPECT_EQ(SaveNameStem(ListId::Unregistered), "未注册域名列表 (");
  EXPECT_EQ(SaveNameStem(ListId::Registered), "已注册域名列表 (");
  EXPECT_EQ(DefaultSaveFileName(ListId::Unregistered, LocalDate(2024, 5, 5, 0)),
            "未注册域名列表 (2024年5月5日 周0) 查询结果.txt");
  EXPECT_EQ(DefaultSaveFileName(ListId::Registered, LocalDate(2024, 5, 6, 1)),
            "已注册域名列表 (2024年5月6日 周1) 查询结果.txt");
}

// A private temporary directory, removed with everything in it.
class WriteNewFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

  // Binary mode keeps each CR and LF as written. A file that cannot be opened reads as empty, so
  // an empty result alone does not prove that the file exists.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Declared before m_dir, whose initialiser asks it for the path.
  test::TempDir m_tmp{"kestrune-save"};
  const fs::path m_dir = m_tmp.Path();
};

TEST_F(WriteNewFileTest, WritesExactBytes) {
  const std::string bytes =
      FormatSavedList({{Utf8ToAnsi("未注册"), "com", 1, ""}, {"abc", "cn", 1, ""}});
  // The default name puts Chinese characters, spaces and brackets into a real path.
  const std::string path =
      PathOf(DefaultSaveFileName(ListId::Unregistered, LocalDate(2024, 5, 5, 0)));
  const SaveOutcome outcome = WriteNewFile(path, bytes);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(ReadAll(path), bytes);

  // Large enough to need more than one write on some systems.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  EXPECT_TRUE(WriteNewFile(PathOf("big.txt"), big).ok);
  EXPECT_EQ(ReadAll(PathOf("big.txt")), big);
}

TEST_F(WriteNewFileTest, EmptyBytesCreateAnEmptyFile) {
  const SaveOutcome outcome = WriteNewFile(PathOf("empty.txt"), "");
  EXPECT_TRUE(outcome.ok);
  // Asserted, since file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(PathOf("empty.txt")));
  EXPECT_EQ(fs::file_size(PathOf("empty.txt")), 0u);
}

TEST_F(WriteNewFileTest, ExistingFileIsLeftAlone) {
  const std::string path = PathOf("list.txt");
  const std::string original = "keep me\r\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // WriteNewFile runs.
  std::ofstream(path, std::ios::binary) << original;

  // The second round has nothing to write and must still be refused: the file's existence decides,
  // not the bytes.
  for (const std::string& bytes : {std::string("new content\r\n"), std::string()}) {
    const SaveOutcome outcome = WriteNewFile(path, bytes);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "保存失败因为:文件存在了 o(∩_∩)o !");
    EXPECT_EQ(ReadAll(path), original);
  }

  // A symbolic link is never followed, even when it dangles.
  const std::string link = PathOf("link.txt");
  // A check that followed the link would find no target and go on to create one, so both the
  // refusal and the missing target are tested.
  fs::create_symlink(PathOf("target.txt"), link);
  EXPECT_EQ(WriteNewFile(link, "x").message, "保存失败因为:文件存在了 o(∩_∩)o !");
  EXPECT_FALSE(fs::exists(PathOf("target.txt")));
}

TEST_F(WriteNewFileTest, OtherFailuresGiveTheSystemsReason) {
  const SaveOutcome missing = WriteNewFile(PathOf("no such folder/list.txt"), "abc");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, std::string("保存失败因为:") + std::strerror(ENOENT));

  std::ofstream(PathOf("plain.txt")) << "a file, not a folder";
  // A plain file stands where a folder is needed. The bytes are empty, so the failure comes from
  // creating the file and not from writing to it.
  const SaveOutcome notFolder = WriteNewFile(PathOf("plain.txt/list.txt"), "");
  EXPECT_FALSE(notFolder.ok);
  EXPECT_EQ(notFolder.message, std::string("保存失败因为:") + std::strerror(ENOTDIR));
}

TEST_F(WriteNewFileTest, FailedWriteRemovesThePartialFile) {
  // A file-size limit makes the write stop part-way and then fail with EFBIG
  // (SIGXFSZ ignored). The limit is process-wide, so it is lifted before any
  // check runs.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered; with the hard limit kept, an ordinary process may raise it
  // again afterwards.
  small.rlim_cur = 16;
  // By default this signal ends the process, so it is ignored before the limit takes hold.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // At most 16 of the 100 bytes fit, so the file has been created by the time the write fails.
  const SaveOutcome outcome = WriteNewFile(PathOf("list.txt"), std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, std::string("保存失败因为:") + std::strerror(EFBIG));
  // A leftover part would also make the next save under this name fail, since an existing file is
  // refused.
  EXPECT_FALSE(fs::exists(PathOf("list.txt")));
}

}  // namespace
}  // namespace kestrune
