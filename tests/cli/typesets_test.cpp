// SPDX-License-Identifier: GPL-3.0-or-later
// The domain types of -t: each type as the user may write it, the built-in
// and the user's named sets, and what is refused with which name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/DomainTypeSets.h"
#include "platform/Language.h"
#include "support/DemoService.h"

namespace kestrune {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Types = std::vector<std::string>;

// Blanks at both ends and one leading dot are dropped and letters are lowered, so "\t.Com.CN "
// becomes "com.cn". Only one dot goes: "..com" still starts with an empty label and is refused, as
// are a trailing dot and a doubled one. A refusal is the empty string, which is also what empty
// input gives.
TEST(DomainTypesTest, ATypeIsTheLabelItMeansOrNothing) {
  const struct {
    const char* typed;
    const char* meant;  // "" when refused
  } cases[] = {
      {"com", "com"},
      {" com", "com"},
      {".com", "com"},
      {"COM", "com"},
      {"\t.Com.CN ", "com.cn"},
      {"xn--fiqs8s", "xn--fiqs8s"},
      {"中国", "中国"},
      {"a-b", "a-b"},
      {"", ""},
      {".", ""},
      {"..com", ""},
      {"com.", ""},
      {"com..cn", ""},
      {"c_m", ""},
      {"co m", ""},
      {"-com", ""},
      {"com-", ""},
      {"@com", ""},
      {"a/b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseDomainType(c.typed), c.meant) << c.typed;
  // A DNS label holds at most 63 bytes, so these two lines test both sides of that limit.
  EXPECT_EQ(NormaliseDomainType(std::string(63, 'a')), std::string(63, 'a'));
  EXPECT_EQ(NormaliseDomainType(std::string(64, 'a')), "");
}

// The refusals are compared as English text, and the message language is a setting outside the
// fixture, so TearDown puts Chinese back for the tests that run after it in the same process.
class TypeSetsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLanguage(Language::English); }
  void TearDown() override { SetMessageLanguage(Language::Chinese); }

  // Must stay declared before sets: members are initialised in declaration order, and the
  // initialiser of sets reads it.
  const std::string file = "/home/u/.config/kestrune/kestrune.conf";
  // Sound and broken definitions share one table, which shows that a broken one is refused when it
  // is expanded and does not spoil its neighbours. "Both" is asked for as @both below, so the case
  // of a set's name does not matter.
  const TypeSetTable sets{{{"mine", "com, .NET,io"},
                           {"Both", "@mine,@cn"},
                           {"popular", "com,de"},
                           {"loop1", "@loop2"},
                           {"loop2", "@loop1"},
                           {"self", "com,@self"},
                           {"bad", "com,c_m"},
                           {"my set", "com"},
                           {"empty", ""},
                           {"twice", "io"},
                           {"twice", "me"}},
                          file};
};

// A set's members take the place where the set is named. "@both,com" first opens @mine to com,
// net, io, then @cn to its four types; the last com is already in the list and is dropped. The
// full-width comma and the bar separate types just as the comma does.
TEST_F(TypeSetsTest, SetsExpandInPlaceAndEachTypeIsKeptAtItsFirstPlace) {
  const struct {
    const char* types;
    Types expanded;
  } cases[] = {
      {"com,cn", {"com", "cn"}},
      {"COM, .cn,com", {"com", "cn"}},
      {"io，com|cn", {"io", "com", "cn"}},
      {"@cn", {"cn", "com.cn", "net.cn", "org.cn"}},
      {"@tech,io", {"io", "ai", "dev", "app", "tech"}},
      {"@popular,io", {"com", "de", "io"}},  // the user's own replaces the built-in set
      {" @MINE ", {"com", "net", "io"}},
      {"com,@mine", {"com", "net", "io"}},
      {"@both,com", {"com", "net", "io", "cn", "com.cn", "net.cn", "org.cn"}},
      {"@twice", {"me"}},  // the last definition in the file
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(sets.Expand(c.types, &problem), c.expanded) << c.types;
    EXPECT_EQ(problem, "") << c.types;
  }
}

// A fault in the typed text is named alone, while one inside a set is led by the file and the set
// that holds it. For "io,@loop1" that set is @loop2, since its definition leads back to @loop1 and
// closes the ring.
TEST_F(TypeSetsTest, RefusalsNameTheTypeOrTheSetAndWhereItIsDefined) {
  const struct {
    const char* types;
    std::vector<std::string> pieces;
  } cases[] = {
      {"com,c_m", {"c_m is not a valid domain type"}},
      {"com,,cn", {"an empty domain type in com,,cn"}},
      {"com,", {"an empty domain type"}},
      {"@nope", {"no set of domain types named @nope"}},
      {"@self", {file + ": [types] @self: ", "@self includes itself: @self, @self"}},
      {"io,@loop1", {"[types] @loop2: ", "includes itself: @loop1, @loop2, @loop1"}},
      {"@bad", {file + ": [types] @bad: ", "c_m is not a valid domain type"}},
      {"@my set", {file + ": [types] my set: my set cannot name a set"}},
      {"@empty", {"[types] @empty: an empty domain type"}},
  };
  for (const auto& c : cases) {
    std::string problem;
    // One bad entry refuses the whole text: the sound io before @loop1 does not come back as a
    // partial list.
    EXPECT_EQ(sets.Expand(c.types, &problem), std::nullopt) << c.types;
    for (const std::string& piece : c.pieces) EXPECT_THAT(problem, HasSubstr(piece)) << c.types;
  }
}

// Sets that would exhaust the stack or the memory, and bytes that are not
// UTF-8, are refused with a reason that names them.
TEST(TypeSetLimitsTest, DeepChainsHugeSetsAndStrayBytesAreRefused) {
  // There is no fixture here, so the test switches the language itself and back at its end.
  SetMessageLanguage(Language::English);
  std::vector<std::pair<std::string, std::string>> chain;
  // Each set names only the next one, down to s20000, which holds com. From @s0 the sets s0 to s63
  // make 64 levels, so s64 is the one refused; from @s19990 only 11 sets are opened.
  for (int i = 0; i < 20000; ++i) {
    chain.emplace_back("s" + std::to_string(i), "@s" + std::to_string(i + 1));
  }
  chain.emplace_back("s20000", "com");
  std::string huge;
  // 6000 different types, so dropping duplicates cannot bring the set under the limit of 5000.
  for (int i = 0; i < 6000; ++i) huge += (i ? ",t" : "t") + std::to_string(i);
  chain.emplace_back("huge", huge);
  std::string many;
  // Naming one set many times side by side is neither a loop nor nesting: the 2000 mentions hold
  // only com and net between them.
  for (int i = 0; i < 2000; ++i) many += (i ? ",@small" : "@small");
  chain.emplace_back("small", "com,net");
  chain.emplace_back("many", many);
  const TypeSetTable sets(chain, "kestrune.conf");
  // The stray bytes are expected back written out as \xFF\xFE, which keeps the message itself
  // readable text.
  const struct {
    std::string types;
    std::string piece;  // empty: expands
  } cases[] = {
      {"@s0", "@s64 nests too deep (more than 64 sets within sets)"},
      {"@s19990", ""},
      {"@huge", "more than 5000 domain types"},
      {"@many", ""},
      {"com,\xff\xfen", "com,\\xFF\\xFEn holds bytes that are not UTF-8"},
      {"中国", ""},
  };
  for (const auto& c : cases) {
    std::string problem;
    const auto types = sets.Expand(c.types, &problem);
    EXPECT_EQ(types.has_value(), c.piece.empty()) << c.types << ": " << problem;
    if (!c.piece.empty()) {
      EXPECT_THAT(problem, HasSubstr(c.piece)) << c.types;
    }
  }
  SetMessageLanguage(Language::Chinese);
}

// Built-in sets come first, then the user's in file order. A built-in set the user has redefined
// moves to the user's part, as @popular does, and a name defined twice gets one line, with its
// last definition.
TEST_F(TypeSetsTest, TheListingShowsEverySetExpandedAndReportsTheBrokenOnes) {
  std::vector<std::string> problems;
  EXPECT_EQ(sets.Listing(&problems),
            "@cn\tcn,com.cn,net.cn,org.cn\n"
            "@tech\tio,ai,dev,app,tech\n"
            "@cheap\txyz,top,site,online,fun\n"
            "@mine\tcom,net,io\n"
            "@both\tcom,net,io,cn,com.cn,net.cn,org.cn\n"
            "@popular\tcom,de\n"
            "@twice\tme\n");
  // Broken sets are missing from the listing and give one problem each, in the order of their
  // definitions.
  EXPECT_THAT(problems, ElementsAre(HasSubstr("@loop1"), HasSubstr("@loop2"), HasSubstr("@self"),
                                    HasSubstr("@bad"), HasSubstr("my set"), HasSubstr("@empty")));

  problems.clear();
  // With no user definitions the built-in @popular shows its own members again.
  EXPECT_THAT(TypeSetTable().Listing(&problems),
              AllOf(HasSubstr("@popular\tcom,net,org,io,co,ai\n"), HasSubstr("@cheap\t")));
  EXPECT_TRUE(problems.empty());
}

// The lines of a data file that are not comments.
std::set<std::string> DataLines(const std::string& name) {
  const auto path = std::filesystem::path(test::DemoRegistryPath()).parent_path() / name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::set<std::string> lines;
  // Only the public suffix list is divided by ICANN markers; lines of other files count from the
  // start. Suffixes outside the ICANN section are left out, so a privately run suffix cannot pass
  // for a real one.
  bool icann = name != "public_suffix_list.dat";
  for (std::string line; std::getline(in, line);) {
    if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) icann = true;
    if (line.find("===END ICANN DOMAINS===") != std::string::npos) icann = false;
    if (icann && !line.empty() && line[0] != '#' && line[0] != '/') lines.insert(line);
  }
  return lines;
}

TEST(BuiltInTypeSetsTest, EveryMemberIsARealTopLevelDomainOrPublicSuffix) {
  const std::set<std::string> tlds = DataLines("tlds.txt");
  const std::set<std::string> suffixes = DataLines("public_suffix_list.dat");
  // These two checks stop the test early if a data file was cut short or its ICANN section was not
  // found, before every member is reported as unreal.
  ASSERT_GT(tlds.size(), 1000u);
  ASSERT_TRUE(suffixes.count("com.cn"));
  for (const TypeSet& set : BuiltInTypeSets()) {
    std::string problem;
    // A fresh table without user definitions is used, so the name can only mean the built-in set.
    const auto members = TypeSetTable().Expand("@" + set.name, &problem);
    ASSERT_TRUE(members) << problem;
    EXPECT_LE(members->size(), 6u) << set.name;
    for (const std::string& type : *members) {
      // A type without a dot, such as cn, is looked up among the top-level domains, and one with a
      // dot, such as com.cn, among the suffixes.
      const bool real =
          type.find('.') == std::string::npos ? tlds.count(type) > 0 : suffixes.count(type) > 0;
      EXPECT_TRUE(real) << "@" << set.name << ": " << type;
    }
  }
}

}  // namespace
}  // namespace kestrune
