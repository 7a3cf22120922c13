// The Plates view: the current plate at the current scroll position, one card per layer with
// its pose printed to fixed decimals.
#include <string>

#include "tessary-core/number_format.h"
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"
#include "tessary-ffi/plates.h"

namespace tessary::desktop {

void record_plates(const ViewState& state, pellum::RenderCtx& ctx) {
  using namespace palette;
  using core::format_fixed;
  const ffi::PlateSpec plate = ffi::compute_plate_layers(state.plate_id, state.plate_t);
  // The integer division turns the thousandths in plate_t into whole percent and drops the
  // remainder, so 555 shows as 55% and 1000 as 100%.
  ctx.fill_text({24, 130, 992, 20},
                "vintral-plate/1 \u00b7 " + plate.title + " (Scroll " +
                    std::to_string(state.plate_t / 10) +
                    "% \u00b7 Up/Down scrub \u00b7 F2 cycle plate)",
                kTeal, 14);
  ctx.fill_text({24, 154, 992, 16}, plate.equation, kAmber, 12.5f);
  for (std::size_t k = 0; k < plate.layers.size(); ++k) {
    const ffi::PlateLayerPose& layer = plate.layers[k];
    // Cards are 108 high on a pitch of 120, which leaves 12 between them; four layers start at
    // 186, 306, 426 and 546. The text offsets below hang on y, so a card moves as one piece.
    const float y = 186.0f + 120.0f * static_cast<float>(k);
    const pellum::Rect card{24, y, 992, 108};
    ctx.fill_rect(card, kPanel);
    ctx.stroke_rect(card, kBorder, 1);
    ctx.fill_text({38, y + 12, 964, 18}, layer.title, kText, 14);
    // Dividing by 1000.0 rather than 1000 keeps the fraction, so 1036 prints as 1.036.
    ctx.fill_text({38, y + 38, 964, 16},
                  "role=" + layer.role +
                      " \u00b7 translateY=" + format_fixed(layer.translate_y, 1) +
                      "px \u00b7 depthZ=" + format_fixed(layer.depth_z, 1) +
                      "mm \u00b7 scale=" + format_fixed(layer.scale_permille / 1000.0, 3) +
                      " \u00b7 #t=" + format_fixed(layer.t_sec, 1) + "s",
                  kTeal, 12);
    // The talk path belongs to the plate, so its cards all repeat it; gpu_composited_only is fixed
    // text and is not read from the pose.
    ctx.fill_text({38, y + 64, 964, 15},
                  "reduced_motion_step=" + std::to_string(layer.reduced_motion_step) +
                      " \u00b7 gpu_composited_only=true \u00b7 talk=" + plate.talk_path,
                  kMuted, 11.5f);
  }
}

}  // namespace tessary::desktop
