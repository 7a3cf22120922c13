#pragma once
// Host names of the outside services that addresses name. The code fixes only the paths
// and query keys of such addresses; the hosts are settings, kept here in one place.
// Nothing is ever fetched from them.

#include <string_view>

namespace tessary::core::hosts {

// The video service.
inline constexpr std::string_view kVideoDomain = "youtube.com";
inline constexpr std::string_view kVideoWatchHost = "www.youtube.com";
inline constexpr std::string_view kVideoShortHost = "youtu.be";
inline constexpr std::string_view kVideoEmbedHost = "www.youtube-nocookie.com";
inline constexpr std::string_view kVideoThumbnailHost = "i.ytimg.com";

// The discussion forum whose comments become picks.
inline constexpr std::string_view kForumHost = "news.ycombinator.com";

// The DOI resolver and its legacy sub-host.
inline constexpr std::string_view kDoiResolverHost = "doi.org";
inline constexpr std::string_view kDoiLegacyHost = "dx.doi.org";

// The parliament video site, whose start times carry no unit.
inline constexpr std::string_view kParliamentHost = "parliamentlive.tv";

// The workstation's own web watch page.
inline constexpr std::string_view kOwnWatchHost = "tessary.app";

}  // namespace tessary::core::hosts
