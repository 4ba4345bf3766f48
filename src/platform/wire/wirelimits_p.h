#pragma once
// Limits the encoder and the decoder share, so that one never writes what the other refuses.
namespace vwire {
namespace detail {

// Containers (lists, maps) a value may nest: deep enough for any real answer, shallow enough that
// hostile input cannot exhaust the stack. A value at depth 0 may hold containers down to depth 31.
constexpr int kMaxValueDepth = 32;
// Result sets: the answer's table is depth 0, its sub result sets 1, and so on up to depth 7.
constexpr int kMaxTableDepth = 8;

} // namespace detail
} // namespace vwire
