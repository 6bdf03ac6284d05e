// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names that are never free: the special-use names set aside for testing and
// documentation, the labels every gTLD keeps for its own operation, and the
// names and labels of an optional file. Read-only once loaded.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "checkd/sources/Source.h"

namespace kestrune {

class Reserved : public LocalSource {
 public:
  // The special-use names are always held; the labels gTLDs keep back only
  // with heldBackLabels (the demo registry's made-up world leaves them out).
  explicit Reserved(bool heldBackLabels = true);
  void SetHeldBackLabels(bool on) { m_heldBack = on; }

  // One entry a line, "#" starts a comment: a full name ("nic.example.cn")
  // is reserved itself, a single label ("registry") under every TLD. UTF-8 or
  // A-labels. Returns false with a reason (file and line) on an unreadable
  // file or an entry that is not a valid name or label.
  bool LoadFile(const std::string& path, std::string* error);

  std::optional<SourceAnswer> Lookup(std::string_view name) const override;
  std::size_t Size() const { return m_names.size() + m_labels.size(); }

 private:
  std::unordered_set<std::string> m_names;   // full names, A-label form
  std::unordered_set<std::string> m_labels;  // from the file: one level below every TLD
  bool m_heldBack = true;
};

}  // namespace kestrune
