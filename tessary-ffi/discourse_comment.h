#pragma once
// One discussion-forum comment, the input of pick ranking.

#include <optional>
#include <string>

namespace tessary::ffi {

struct DiscourseCommentInput {
  std::string item_id;               // forum item number, decimal digits
  std::string author;                // the commenter's handle
  std::string date;                  // YYYY-MM-DD
  std::string story_title;           // title of the story the comment stands under
  std::string text;                  // comment body, may contain video links
  std::optional<std::string> doi;    // DOI the story is linked to
  std::optional<std::string> topic;  // topic label shown with picks

  bool operator==(const DiscourseCommentInput&) const = default;
};

}  // namespace tessary::ffi
