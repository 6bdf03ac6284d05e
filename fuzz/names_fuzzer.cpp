// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-checkd's name normalisation: a queried name (code page 936, as a
// client sends it once percent-decoded) and a name from one of our files
// (UTF-8) to the one A-label form every source sees, or the rule it breaks;
// then which part of a valid name can be registered.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "checkd/names/NameRules.h"
#include "checkd/names/PublicSuffix.h"

namespace {

std::size_t Labels(std::string_view name) {
  std::size_t labels = 1;
  for (char c : name) labels += c == '.';
  return labels;
}

// The public suffix is a tail of the name made of whole labels, and a name is
// registrable exactly when it has one label more (nothing under .arpa is).
// A name deeper than that names its registrable part, which is registrable.
void CheckRegistrablePart(const std::string& name) {
  using namespace kestrune;
  const std::string_view suffix = PublicSuffixOf(name);
  FUZZ_CHECK(!suffix.empty() && suffix.size() <= name.size());
  FUZZ_CHECK(name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
  FUZZ_CHECK(suffix.size() == name.size() || name[name.size() - suffix.size() - 1] == '.');
  const RegistrableCheck check = CheckRegistrable(name);
  FUZZ_CHECK(check.registrable == (Labels(name) == Labels(suffix) + 1 && TldOf(name) != "arpa"));
  FUZZ_CHECK(check.registrable == check.rule.empty());
  const std::string_view under = "it is under ";
  if (check.rule.rfind(under, 0) == 0) {
    const std::size_t comma = check.rule.find(',');
    FUZZ_CHECK(comma != std::string::npos);
    const std::string part = check.rule.substr(under.size(), comma - under.size());
    FUZZ_CHECK(part.size() < name.size() && Labels(part) < Labels(name));
    FUZZ_CHECK(name.compare(name.size() - part.size(), part.size(), part) == 0);
    FUZZ_CHECK(CheckRegistrable(part).registrable);
  }
}

// What every valid normalised name is: at most 253 bytes, two or more labels
// of 1 to 63 letters, digits and inner hyphens, lower case, a known TLD.
void CheckNormalForm(const kestrune::NameCheck& check) {
  using namespace kestrune;
  if (!check.valid) {
    FUZZ_CHECK(!check.rule.empty());
    return;
  }
  const std::string& name = check.name;
  FUZZ_CHECK(!name.empty() && name.size() <= 253);
  std::size_t dots = 0;
  for (std::size_t start = 0;; ++dots) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = std::string_view(name).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    FUZZ_CHECK(!label.empty() && label.size() <= 63);
    FUZZ_CHECK(label.front() != '-' && label.back() != '-');
    for (char c : label) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  FUZZ_CHECK(dots >= 1);  // a TLD alone is not a registrable name
  FUZZ_CHECK(KnownTld(TldOf(name)));
  // The normal form is a fixed point, whichever way it comes in again.
  const NameCheck again = NormaliseUtf8Name(name);
  FUZZ_CHECK(again.valid && again.name == name);
  const NameCheck queried = NormaliseQueryName(name);
  FUZZ_CHECK(queried.valid && queried.name == name);
  CheckRegistrablePart(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size > 2048) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNormalForm(NormaliseQueryName(text));
  CheckNormalForm(NormaliseUtf8Name(text));
  CheckNormalForm(NormaliseQueryName(PercentDecode(text)));
  return 0;
}
