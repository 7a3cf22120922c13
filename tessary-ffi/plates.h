#pragma once
// Plates: layered explanatory diagrams of a research topic, each tied to a moment of a
// recorded talk. A plate has four strata, L0 (physical substrate) to L3 (annotations), whose
// poses follow one scroll position: scrubbing spreads the layers apart, pushes them back in
// depth, scales them up and fades the deeper ones in. Pure; never fails.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::ffi {

struct PlateLayerPose {
  std::string id;    // "L0" to "L3"
  std::string role;  // "substrate", "apparatus", "wavefront", "annotations"
  std::string title;
  double translate_y = 0;  // pixels, two decimals
  double depth_z = 0;      // millimetres, two decimals
  double stack_z = 0;      // wider-scale depth offset, two decimals
  double t_sec = 0;        // talk time the layer points to
  uint32_t scale_permille = 1000;
  uint32_t opacity_permille = 180;   // 180 to 1000
  uint32_t reduced_motion_step = 0;  // layer index + 1

  bool operator==(const PlateLayerPose&) const = default;
};

struct PlateSpec {
  std::string schema;  // "vintral-plate/1"
  std::string plate_id;
  std::string title;
  std::string subtitle;
  std::string talk_path;  // "/watch?v=" + video id + "&t=" + seconds
  std::string equation;
  std::array<PlateLayerPose, 4> layers;
  double talk_t_sec = 0;
  uint32_t scroll_permille = 0;  // 0 to 1000

  bool operator==(const PlateSpec&) const = default;
};

// The ids of the four plates, in the order the workstation cycles through them.
inline constexpr std::array<std::string_view, 4> kPlateIds = {
    "rram-40nm-landauer", "liqb1-ncl-th22", "crispr-cas9-rloop", "ligo-michelson-phase"};

// The plate with exactly this id at scroll position min(scroll_permille, 1000). Any other
// id gives the "rram-40nm-landauer" plate, which then reports its own id.
PlateSpec compute_plate_layers(std::string_view plate_id, uint32_t scroll_permille);

}  // namespace tessary::ffi
