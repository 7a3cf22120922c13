#pragma once
// The workstation's colours, all opaque but the mark behind matched query terms.

#include "pellum/geometry.h"

namespace tessary::desktop::palette {

inline constexpr pellum::Color kBackground{0.055f, 0.063f, 0.075f, 1.0f};
inline constexpr pellum::Color kPanel{0.090f, 0.102f, 0.122f, 1.0f};
inline constexpr pellum::Color kBorder{0.150f, 0.170f, 0.200f, 1.0f};
inline constexpr pellum::Color kText{0.905f, 0.914f, 0.933f, 1.0f};
inline constexpr pellum::Color kMuted{0.545f, 0.576f, 0.631f, 1.0f};
inline constexpr pellum::Color kAmber{0.812f, 0.667f, 0.357f, 1.0f};
inline constexpr pellum::Color kTeal{0.275f, 0.878f, 0.753f, 1.0f};
inline constexpr pellum::Color kHighlight{0.812f, 0.667f, 0.357f, 0.32f};

}  // namespace tessary::desktop::palette
