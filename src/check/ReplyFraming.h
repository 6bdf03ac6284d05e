// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The framing of an HTTP reply as HttpExchange reads it: the end of the
// header block, the body length a header names, and chunked coding. Text
// only, no I/O. The sizes come from the peer, so every sum saturates instead
// of wrapping.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The blank line that ends the header block.
inline constexpr std::string_view kHeaderBlockEnd = "\r\n\r\n";
// A size that saturated: larger than any reply can be.
inline constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();

std::size_t SaturatingAdd(std::size_t a, std::size_t b);

// The body length that "Content-Length: " names in a header block (leading
// digits, none reads 0); empty when the header is absent.
std::optional<std::size_t> FramedLength(std::string_view headerBlock);

// Whether a header block says "Transfer-Encoding: chunked".
bool ChunkedFraming(std::string_view headerBlock);

// Removes chunked coding as far as the raw body allows; a size line of 0, or
// no further line end, ends the body.
void DecodeChunked(std::string_view raw, std::string& out);

// Whether raw (the body so far) holds the whole chunked coding: every chunk,
// the last chunk's size line (size 0) and the blank line after its trailers.
// Walks the size lines, never the data, so chunk data that happens to look
// like the last chunk ends nothing. nextLine keeps the offset of the next size
// line between calls (0 for the first).
bool ChunkedComplete(std::string_view raw, std::size_t& nextLine);

}  // namespace kestrune
