#pragma once
// The one version text of the workstation, written into every research document
// ("ffi_version") and returned by the C ABI.

#include <string_view>

namespace tessary::ffi {

inline constexpr std::string_view kFfiVersion = "0.72.0";

}  // namespace tessary::ffi
