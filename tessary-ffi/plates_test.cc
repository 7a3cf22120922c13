/*
 * Pins compute_plate_layers to exact results for scroll positions, clamping, plate texts and
 * unknown ids. Doubles are compared with EXPECT_EQ, without tolerance, so reordering a formula can
 * fail a test even where the mathematics is equal. The sign of zero has a test of its own, because
 * equality cannot see it.
 */
#include "tessary-ffi/plates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tessary::ffi {
namespace {

// t_offset is relative to the talk time of the plate, so the expected rows do not depend on which
// plate is used.
struct Row {
  double translate_y, depth_z, stack_z, t_offset;
  uint32_t scale, opacity;
};

// Taking the array by reference makes the compiler insist on exactly four rows. EXPECT_EQ does not
// stop the loop, so one run reports every layer that differs.
void expect_layers(const PlateSpec& plate_spec, const Row (&rows)[4]) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    const PlateLayerPose& l = plate_spec.layers[i];
    EXPECT_EQ(l.translate_y, rows[i].translate_y);
    EXPECT_EQ(l.depth_z, rows[i].depth_z);
    EXPECT_EQ(l.stack_z, rows[i].stack_z);
    EXPECT_EQ(l.t_sec, plate_spec.talk_t_sec + rows[i].t_offset);
    EXPECT_EQ(l.scale_permille, rows[i].scale);
    EXPECT_EQ(l.opacity_permille, rows[i].opacity);
    EXPECT_EQ(l.reduced_motion_step, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(l.id, "L" + std::to_string(i));
  }
}

TEST(PlateLayersTest, WorkedValues) {
  struct Case {
    uint32_t t;
    Row rows[4];
  };
  // The cases cover both ends, rounding ties and truncation. At 0 all four layers sit on the
  // opacity floor of 180. At 1000 layer 2 computes 1.4 - 0.28 = 1.12 and is cut to 1000, while
  // layer 3 computes 0.98 and stays at 980.
  const Case cases[] = {
      {0,
       {{0, 0, 0, 0, 1000, 180},
        {0, 3.5, 5.5, 0, 1000, 180},
        {-0.0, 7, 11, 0, 1000, 180},
        {-0.0, 10.5, 16.5, 0, 1000, 180}}},
      // Halves round away from zero: 4.5 -> 5, -4.5 -> -5, 710.5 -> 711, 1116.5 -> 1117.
      {5,
       {{0.14, 0, 0, 0, 1000, 180},
        {0.05, 3.55, 5.58, 0.0625, 1000, 180},
        {-0.05, 7.11, 11.17, 0.125, 1000, 180},
        {-0.14, 10.66, 16.75, 0.1875, 1000, 180}}},
      {500,
       {{13.5, 0, 0, 0, 1000, 700},
        {4.5, 8.75, 13.75, 6.25, 1009, 560},
        {-4.5, 17.5, 27.5, 12.5, 1018, 420},
        {-13.5, 26.25, 41.25, 18.75, 1027, 280}}},
      // 1 * 555 * 18 = 9990 truncates to 9; 2 * 555 * 18 = 19980 to 19.
      {555,
       {{14.99, 0, 0, 0, 1000, 777},
        {5, 9.33, 14.66, 6.9375, 1009, 637},
        {-5, 18.66, 29.32, 13.875, 1019, 497},
        {-14.99, 27.98, 43.97, 20.8125, 1029, 357}}},
      {1000,
       {{27, 0, 0, 0, 1000, 1000},
        {9, 14, 22, 12.5, 1018, 1000},
        {-9, 28, 44, 25, 1036, 1000},
        {-27, 42, 66, 37.5, 1054, 980}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("t = " + std::to_string(c.t));
    const PlateSpec plate_spec = compute_plate_layers("rram-40nm-landauer", c.t);
    EXPECT_EQ(plate_spec.scroll_permille, c.t);
    expect_layers(plate_spec, c.rows);
  }
}

// At scroll 0 the factor (u - 1.5) * (-18.0) is 27, 9, -9 and -27. Multiplying by 0.0 keeps its
// sign, and so do the rounding and the division by 100, which leaves -0.0 for layers 2 and 3.
TEST(PlateLayersTest, NegativeZeroAtTheStartForTheUpperLayers) {
  const PlateSpec plate_spec = compute_plate_layers("liqb1-ncl-th22", 0);
  EXPECT_FALSE(std::signbit(plate_spec.layers[0].translate_y));
  EXPECT_FALSE(std::signbit(plate_spec.layers[1].translate_y));
  EXPECT_TRUE(std::signbit(plate_spec.layers[2].translate_y));
  EXPECT_TRUE(std::signbit(plate_spec.layers[3].translate_y));
}

TEST(PlateLayersTest, ScrollAboveTheEndActsAsTheEnd) {
  // 1001 is the first value past the end. 4294967295 is the largest uint32_t, where an unclamped i
  // * t * 18 would wrap.
  for (uint32_t t : {1001u, 5000u, 4294967295u}) {
    SCOPED_TRACE(t);
    const PlateSpec plate_spec = compute_plate_layers("crispr-cas9-rloop", t);
    EXPECT_EQ(plate_spec.scroll_permille, 1000u);
    // The defaulted operator== compares the texts and all four layers too.
    EXPECT_EQ(plate_spec, compute_plate_layers("crispr-cas9-rloop", 1000));
  }
}

TEST(PlateLayersTest, FourPlatesWithTheirTexts) {
  struct Case {
    std::string id, title, talk_path, equation, l2_title;
    double talk_t;
  };
  // The escapes must encode to the same bytes as the characters typed directly in kPlates, since
  // the strings are compared bytewise.
  const Case cases[] = {
      {"rram-40nm-landauer", "40 nm RRAM Crossbar & Landauer k_B T ln 2 Dissipation",
       "/watch?v=kCc8FmEb1nY&t=642",
       "Q_erase \u2265 k_B \u00b7 T \u00b7 ln(2) \u2248 2.87 zJ @ 300 K (measured_j \u22a5 est_j)",
       "L2 \u00b7 Electron Hopping & Phonon Thermal Flux Vectors", 642},
      {"liqb1-ncl-th22", "LIQB1 Dual-Rail Null-Convention Logic TH22 ALU",
       "/watch?v=aircAruvnKk&t=418", "Z_out = TH22(DATA1_A, DATA1_B) ; P_complete = AND(valid_i)",
       "L2 \u00b7 Asynchronous NULL -> DATA1 Wavefront Tokens", 418},
      {"crispr-cas9-rloop", "CRISPR-Cas9 PAM Recognition & R-Loop Strand Displacement",
       "/watch?v=2pp17E4E-O8&t=895",
       "5'-NGG-3' PAM -> R-loop(20 bp) -> \u0394G_lock -> HNH/RuvC cleave",
       "L2 \u00b7 sgRNA-DNA R-Loop Hybrid & Displaced Non-Target Strand", 895},
      {"ligo-michelson-phase", "LIGO Michelson-Fabry-Perot Differential Arm Readout",
       "/watch?v=kCc8FmEb1nY&t=240",
       "\u0394\u03c6 = (4\u03c0 / \u03bb) \u00b7 (\u03b4L_x \u2212 \u03b4L_y) \u00b7 "
       "(2\u2131 / \u03c0) ,  h ~ 10\u207b\u00b2\u00b9",
       "L2 \u00b7 Differential Strain Optical Standing Wave & Squeezed Vacuum", 240},
  };
  const char* roles[] = {"substrate", "apparatus", "wavefront", "annotations"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const PlateSpec plate_spec = compute_plate_layers(c.id, 500);
    EXPECT_EQ(plate_spec.schema, "vintral-plate/1");
    EXPECT_EQ(plate_spec.plate_id, c.id);
    EXPECT_EQ(plate_spec.title, c.title);
    EXPECT_EQ(plate_spec.talk_path, c.talk_path);
    EXPECT_EQ(plate_spec.equation, c.equation);
    EXPECT_EQ(plate_spec.talk_t_sec, c.talk_t);
    EXPECT_EQ(plate_spec.layers[2].title, c.l2_title);
    // Layer 3 at scroll 500: 3 * 12.5 * 0.5 = 18.75 seconds after the talk time.
    EXPECT_EQ(plate_spec.layers[3].t_sec, c.talk_t + 18.75);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(plate_spec.layers[i].role, roles[i]);
      // rfind with position 0 can match only at the start, so this is a prefix check that ties
      // each title to its layer index.
      EXPECT_EQ(plate_spec.layers[i].title.rfind("L" + std::to_string(i) + " \u00b7 ", 0), 0u);
    }
  }
}

TEST(PlateLayersTest, UnknownIdsFallBackToTheFirstPlate) {
  const PlateSpec first = compute_plate_layers("rram-40nm-landauer", 300);
  // The near misses show that a lookup does not fold case, trim a trailing space or accept a bare
  // prefix.
  for (const char* id : {"", "unknown", "RRAM-40NM-LANDAUER", "liqb1-ncl-th22 ", "crispr"}) {
    SCOPED_TRACE(id);
    const PlateSpec plate_spec = compute_plate_layers(id, 300);
    EXPECT_EQ(plate_spec.plate_id, "rram-40nm-landauer");
    // Full equality shows that poses and talk times come from the fallback plate as well, not just
    // its id.
    EXPECT_EQ(plate_spec, first);
  }
}

}  // namespace
}  // namespace tessary::ffi
