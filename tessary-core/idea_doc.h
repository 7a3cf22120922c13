#pragma once
// One searchable idea: what the search index takes and the seed corpus is made of.

#include <string>

namespace tessary::core {

struct IdeaDoc {
  std::string id;        // idea key
  std::string media_id;  // "platform:own-id"; the platform is the part before the first ':'
  std::string statement;
  std::string quote;
  std::string speaker;   // empty when none
  double t_start = 0.0;  // seconds into the media

  bool operator==(const IdeaDoc&) const = default;
};

}  // namespace tessary::core
