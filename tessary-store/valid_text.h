#pragma once
// Texts that enter the graph must be valid UTF-8: the log's decoder rejects a record holding
// anything else, and a rejected record ends the readable log on the next open. The store
// therefore replaces every invalid sequence with U+FFFD at its entry points, before keys are
// derived, so that a key is the same before and after a reopen.

#include <string>
#include <string_view>

#include "tessary-core/media.h"
#include "tessary-store/idea_write.h"

namespace tessary::store {

bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(const IdeaWrite& write);
bool is_valid_utf8(const core::MediaRecord& record);  // the stored fields

std::string clean_utf8(std::string_view text);
IdeaWrite clean_utf8(const IdeaWrite& write);
core::MediaRecord clean_utf8(const core::MediaRecord& record);

}  // namespace tessary::store
