// kestrune-checkd's name normalisation: a queried name (code page 936, as a
// client sends it once percent-decoded) and a name from one of our files
// (UTF-8) to the one A-label form every source sees, or the rule it breaks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "checkd/names/NameRules.h"

namespace {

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
