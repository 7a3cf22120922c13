/*
 * Turns a plate id and a scroll position into a complete description of a layered diagram. The id
 * selects a row of constant text, and the clamped scroll becomes a fraction that drives the poses.
 * The layer index picks the title and role and also weights each formula, so the order of those
 * lists is part of the result. No state is kept between calls.
 */
#include "tessary-ffi/plates.h"

#include <algorithm>
#include <cmath>

namespace tessary::ffi {

namespace {

// The views point at string literals, which live as long as the program. talk_path and talk_t_sec
// hold the same second twice, as in "&t=642" and 642.0, so change them together.
struct PlateText {
  std::string_view id;
  std::string_view title;
  std::string_view subtitle;
  std::string_view talk_path;
  double talk_t_sec;
  std::string_view equation;
  std::array<std::string_view, 4> layer_titles;
};

// The first plate is also the fallback for unknown ids.
constexpr PlateText kPlates[] = {
    {"rram-40nm-landauer",
     "40 nm RRAM Crossbar & Landauer k_B T ln 2 Dissipation",
     "Filament formation kinetics separated from thermal boundary metrology",
     "/watch?v=kCc8FmEb1nY&t=642",
     642.0,
     "Q_erase ≥ k_B · T · ln(2) ≈ 2.87 zJ @ 300 K (measured_j ⊥ est_j)",
     {"L0 · CMOS Baseline & Bitline Wordline Crossbar Array",
      "L1 · HfO2 Oxide Stack & Conductive Oxygen-Vacancy Filament",
      "L2 · Electron Hopping & Phonon Thermal Flux Vectors",
      "L3 · Kelvin Calibrated Energy Meter & Landauer Floor Callouts"}},
    {"liqb1-ncl-th22",
     "LIQB1 Dual-Rail Null-Convention Logic TH22 ALU",
     "Clockless DATA0 / DATA1 / NULL wavefront propagation and parity completion",
     "/watch?v=aircAruvnKk&t=418",
     418.0,
     "Z_out = TH22(DATA1_A, DATA1_B) ; P_complete = AND(valid_i)",
     {"L0 · Substrate Dielectric Grid & Thermal Ground Plane",
      "L1 · TH22 Hysteresis Threshold Cells & Dual-Rail Traces",
      "L2 · Asynchronous NULL -> DATA1 Wavefront Tokens",
      "L3 · Completion Parity Rail & Delay-Insensitive Callouts"}},
    {"crispr-cas9-rloop",
     "CRISPR-Cas9 PAM Recognition & R-Loop Strand Displacement",
     "Directional guide-RNA heteroduplex propagation and HNH/RuvC lock-in",
     "/watch?v=2pp17E4E-O8&t=895",
     895.0,
     "5'-NGG-3' PAM -> R-loop(20 bp) -> ΔG_lock -> HNH/RuvC cleave",
     {"L0 · Target dsDNA B-Form Helix Coordinates", "L1 · Cas9 REC/NUC Bilobed Protein Envelope",
      "L2 · sgRNA-DNA R-Loop Hybrid & Displaced Non-Target Strand",
      "L3 · PAM Checkpoint Markers & Scissile Phosphate Callouts"}},
    {"ligo-michelson-phase",
     "LIGO Michelson-Fabry-Perot Differential Arm Readout",
     "Shot-noise-limited quadrature squeezing and 4 km optical cavity resonance",
     "/watch?v=kCc8FmEb1nY&t=240",
     240.0,
     "Δφ = (4π / λ) · (δL_x − δL_y) · (2ℱ / π) ,  h ~ 10⁻²¹",
     {"L0 · Seismic Isolation Optical Table & Vacuum Envelope",
      "L1 · Beam Splitter & 4 km Fabry-Perot End Test Masses",
      "L2 · Differential Strain Optical Standing Wave & Squeezed Vacuum",
      "L3 · Homodyne Readout & Strain h(t) Callout Vectors"}},
};

// Indexed by layer, in step with layer_titles.
constexpr std::string_view kRoles[4] = {"substrate", "apparatus", "wavefront", "annotations"};

// Ids are compared byte for byte. The returned reference stays valid because kPlates has static
// storage.
const PlateText& plate_text(std::string_view id) {
  for (const PlateText& plate : kPlates) {
    if (plate.id == id) return plate;
  }
  return kPlates[0];
}

// std::round rounds halves away from zero and keeps the sign of zero.
double hundredths(double x) {
  // The caller has already scaled x by 100: 710.5 rounds to 711 and gives 7.11.
  return std::round(x) / 100;
}

}  // namespace

PlateSpec compute_plate_layers(std::string_view plate_id, uint32_t scroll_permille) {
  // Clamping first also keeps i * t * 18 below at 54000 or less, far from uint32_t overflow.
  const uint32_t t = std::min<uint32_t>(scroll_permille, 1000);
  const double f = t / 1000.0;
  const PlateText& plate = plate_text(plate_id);

  PlateSpec plate_spec;
  plate_spec.schema = "vintral-plate/1";
  plate_spec.plate_id = plate.id;
  plate_spec.title = plate.title;
  plate_spec.subtitle = plate.subtitle;
  plate_spec.talk_path = plate.talk_path;
  plate_spec.equation = plate.equation;
  plate_spec.talk_t_sec = plate.talk_t_sec;
  plate_spec.scroll_permille = t;

  // The poses are fixed to the last bit: each expression keeps its order of operations.
  const double g = 0.75 * f + 0.25;
  for (uint32_t i = 0; i < 4; ++i) {
    const double u = i;
    PlateLayerPose& layer = plate_spec.layers[i];
    layer.id = "L" + std::to_string(i);
    layer.role = kRoles[i];
    layer.title = plate.layer_titles[i];
    // Layers part around the midpoint 1.5: at f = 0.5 they get 13.5, 4.5, -4.5 and -13.5.
    layer.translate_y = hundredths((u - 1.5) * (-18.0) * f * 100.0);
    // g runs from 0.25 to 1, so a quarter of the full depth is already there at scroll 0: layer 1
    // goes from 3.5 to 14.
    layer.depth_z = hundredths(u * 14.0 * g * 100.0);
    layer.stack_z = hundredths(u * 22.0 * g * 100.0);
    layer.t_sec = u * 12.5 * f + plate.talk_t_sec;
    // Integer division drops the remainder: i = 3, t = 555 gives 29970 / 1000 = 29, so 1029.
    layer.scale_permille = 1000 + (i * t * 18) / 1000;
    // Each layer lags the one before by 0.14: at f = 0.5 layer 2 gets 0.7 - 0.28 = 0.42, so 420.
    // The lower clamp also keeps the value positive for the unsigned cast.
    layer.opacity_permille = static_cast<uint32_t>(
        std::round(std::min(std::max(f * 1.4 + u * (-0.14), 0.18), 1.0) * 1000.0));
    layer.reduced_motion_step = i + 1;
  }
  return plate_spec;
}

}  // namespace tessary::ffi
