// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ZoneGenerator.h"

#include <algorithm>
#include <cmath>

namespace kestrune::test {

// Produces the text of a made-up zone, one record per line, with all random choices drawn from one
// seeded generator. Next advances the 64-bit state, Label turns its draws into a name, and
// GenerateZone gathers records in a buffer that it hands to write in chunks. The order of draws
// shapes the output, so adding or moving one changes what follows for the same seed.
std::uint64_t NameDrawer::Next() {
  // splitmix64: fast, and the same on every machine.
  std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string NameDrawer::Label() {
  // Log-normal lengths: median about 10, a long tail up to 63.
  const double u1 = (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0;
  const double u2 = (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0;
  // Box-Muller: two uniform draws make one normal value. The half added to u1 keeps it above zero
  // and its logarithm finite.
  const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  // A normal value of 0 gives exp(2.3), rounded to 10; a value of 1 gives exp(2.75), rounded to
  // 16.
  long length = std::lround(std::exp(2.3 + 0.45 * normal));
  length = std::clamp(length, 1L, 63L);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string label(static_cast<std::size_t>(length), 'a');
  for (long i = 0; i < length; ++i) {
    const std::uint64_t r = Next();
    // 0 to 4 give a digit, 5 and 6 a hyphen, the rest a letter. At either end of the label 5 and 6
    // also give a letter, since a hyphen may not stand there.
    const unsigned pick = static_cast<unsigned>(r % 100);
    if (pick < 5) {
      label[i] = static_cast<char>('0' + (r >> 8) % 10);
    } else if (pick < 7 && i > 0 && i + 1 < length) {
      label[i] = '-';
    } else {
      label[i] = kLetters[(r >> 8) % 26];
    }
  }
  return label;
}

void GenerateZone(const ZoneGeneratorOptions& options,
                  const std::function<void(std::string_view text)>& write,
                  const std::function<void(std::string_view name)>& onName) {
  static const char* const kProviders[] = {
      "domaincontrol.com", "cloudflare.com", "registrar-servers.com",
      "googledomains.com", "awsdns-01.net",  "dnsowl.com",
      "hichina.com"};
  NameDrawer draw(options.seed);
  const std::string origin = options.origin + ".";
  const std::string soa = origin + "\t900\tin\tsoa\ta.nic." + origin + " hostmaster.nic." + origin +
                          " " + std::to_string(options.serial) + " 1800 900 604800 86400\n";
  std::string out;
  out.reserve(1 << 20);
  out += soa;
  out += origin + "\t172800\tin\tns\ta.nic." + origin + "\n";
  for (std::uint64_t i = 0; i < options.names; ++i) {
    const std::string owner = draw.Label() + "." + origin;
    // One draw settles every choice for this name, each from differently shifted bits: 2 to 4
    // servers, and about 4% glue, 6% DS and 1% deeper names.
    const std::uint64_t r = draw.Next();
    const int servers = 2 + static_cast<int>(r % 3);
    const bool glue = (r >> 8) % 100 < 4;
    const bool ds = (r >> 16) % 100 < 6;
    const bool deeper = (r >> 24) % 100 < 1;
    const char* provider = kProviders[(r >> 32) % 7];
    for (int s = 1; s <= servers; ++s) {
      out += owner;
      out += "\t172800\tin\tns\t";
      if (glue) {
        out += "ns" + std::to_string(s) + "." + owner + "\n";
      } else {
        out += "ns" + std::to_string(s) + "." + provider + ".\n";
      }
    }
    if (glue) {
      out += "ns1." + owner + "\t172800\tin\ta\t192.0.2." + std::to_string(r % 250 + 1) + "\n";
      out +=
          "ns1." + owner + "\t172800\tin\taaaa\t2001:db8::" + std::to_string(r % 9000 + 1) + "\n";
    }
    if (ds) {
      out += owner + "\t86400\tin\tds\t" + std::to_string(r % 65536) +
             " 13 2 0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0\n";
    }
    if (deeper) out += "sub." + owner + "\t172800\tin\tns\tns1." + provider + ".\n";
    // Passes the name without its final dot. The view points into a string local to this round, so
    // onName must copy what it keeps.
    if (onName) onName(std::string_view(owner).substr(0, owner.size() - 1));
    // Flushes at 4096 bytes short of the reserved 1 MiB, leaving room for the next name's records.
    // write must use the text before it returns, as the buffer is then cleared.
    if (out.size() > (1u << 20) - 4096) {
      write(out);
      out.clear();
    }
  }
  // The SOA record also ends the text, as in a zone transfer, even when no names were asked for.
  out += soa;
  write(out);
}

}  // namespace kestrune::test
