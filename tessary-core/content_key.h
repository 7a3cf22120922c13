#pragma once
// Content-derived keys of the knowledge store. `id` is the short hash key of an idea (from
// its media key, start time text and wording); `norm` and `entity_key` give the normalised
// key of a named entity. All are pure functions of their input, identical in every process
// and on every machine, which is what makes the store's writes idempotent. Thread-safe.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tessary::core {

// The hash key of an ordered list of parts: the parts joined by "|", each "|" and "\" inside
// a part written with a "\" in front (so different lists never join to the same text), then
// the first 16 lowercase hex digits of the SHA-1 digest of the joined UTF-8 bytes. Parts are
// hashed verbatim: no trimming, no case or Unicode normalisation. An empty list and a list of
// one empty part both hash the empty text.
std::string id(std::span<const std::string_view> parts);
std::string id(std::span<const std::string> parts);
std::string id(std::initializer_list<std::string_view> parts);

// Normalised text: NFKC, then every format character (general category Cf) removed, then
// split at runs of White_Space, each piece lower-cased on its own (full mapping, final sigma,
// no case folding: "ß" stays), joined with single spaces. Empty when nothing but white space
// and format characters remains.
std::string norm(std::string_view text);

// "e:" followed by the normalised name.
std::string entity_key(std::string_view name);

}  // namespace tessary::core
